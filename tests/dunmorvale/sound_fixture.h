// A zeroed game state block with its mixer (no sound device: SDL is given a driver it does not
// know) and PCM sources made from plain sample lists, for the game's sound tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "dunmorvale/game/ks_game.h"
#include "shell_fixture.h"
#include "dunmorvale/game/owners6_reads.h"

struct SoundRig {
  MainLane lane;
  GamePtr game = blank_game();
  Arena* arena = nullptr;
  Allocator alloc{};
  KsSound* s = nullptr;
  AudioSystem* mixer = nullptr;
  std::vector<std::vector<i16>> keep;

  void start() {
    setenv("SDL_AUDIODRIVER", "qn-no-such-driver", 1);
    arena = ARENA_CREATE(QN_MB(512), QN_MB(1));
    arena_allocator(&alloc, arena);
    sound_system_init(&game->sound, &alloc, &alloc, nullptr);
    s = &game->sound;
    mixer = &s->mixer;
    s->clock = 1.0f;
  }
  void stop() { arena_destroy(arena); }

  // The driver's sound calls on this game, the reads filled from it at each call.
  SoundReads reads() const { return sound_reads(game.get()); }
  void director(f32 dt) {
    const u32 heard = sound_director(&game->sound, &game->director, &game->run.cues, sound_words(game.get()), reads(), dt);
    sound_heard_clear(game.get(), heard);
  }
  void director_frame(f32 dt) {
    const u32 heard =
        sound_director_frame(&game->sound, &game->director, &game->run.cues, sound_words(game.get()), reads(), dt);
    sound_heard_clear(game.get(), heard);
  }
  void gather() {
    sound_cues_gather(game.get());
  }
  void music_start() { music_init(&game->sound, &game->director, &game->game_arena, game->profile_path); }
  void radio(f32 dt) {
    radio_step(&game->sound, &game->director, game->run.cues, reads(), game->radio_sources, game->radio_source_count, dt);
  }
  void captions() { sound_captions(&game->director, game->run.cues, reads()); }

  AudioSource pcm(u32 frames, i16 value = 1000, u32 channels = 1) {
    keep.emplace_back((size_t)frames * channels, value);
    WavInfo w{};
    w.channels = (u16)channels;
    w.sample_rate = 44100;
    w.bits_per_sample = 16;
    w.data = (const u8*)keep.back().data();
    w.frames = frames;
    w.valid = 1;
    return audio_source_from_pcm(mixer, &w, &alloc);
  }
  // Live voices the budget does not track, straight through the mixer.
  void fill(u32 count) {
    AudioSource src = pcm(64);
    AudioPlayDesc d{};
    d.loop = 1;
    for (u32 i = 0; i < count; i++) audio_play(mixer, src, &d);
  }
  AudioVoice request(AudioSource sound, f32 volume, u32 bus = AUDIO_BUS_SFX, u32 loop = 0) {
    AudioPlayDesc d{};
    d.volume = volume;
    d.bus = bus;
    d.loop = loop;
    return voice_play(&game->sound, sound, &d);
  }
};

struct SoundGame : ::testing::Test, SoundRig {
  void SetUp() override { start(); }
  void TearDown() override { stop(); }
};
