// The sound director's view of the game state: the parts of KsGame its steps read and write.
#include "dunmorvale/game/ks_game.h"

SoundFrame sound_frame(KsGame* game) {
  return SoundFrame{game->sound,       game->director,     game->run,
                    game->camera,      game->controls,     game->frame_dt,
                    game->frame_steps, game->assets_ready, game->game_arena,
                    game->profile_path, game->radio_source_count, game->radio_sources};
}
