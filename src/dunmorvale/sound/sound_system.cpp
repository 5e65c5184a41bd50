// The game's mixer: made once at start-up with the game's allocators, its clips polled each frame.
#include "dunmorvale/sound/sound_state.h"

void sound_system_init(KsSound* s, Allocator* mixer_allocator, Allocator* sound_data, AssetSystem* assets) {
  AudioSystemDesc desc{128, 32, 192};
  audio_system_init(&s->mixer, mixer_allocator, &desc);
  s->sound_data = sound_data;
  s->assets = assets;
}

void sound_system_shutdown(KsSound* s) {
  audio_system_shutdown(&s->mixer);
  s->sound_data = nullptr;
  s->assets = nullptr;
}

void sound_poll_assets(KsSound* s) {
  if (s->mixer.allocator && s->assets) audio_system_poll_assets(&s->mixer, s->assets);
}
