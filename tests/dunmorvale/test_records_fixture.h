// A game block with a game arena and a profile path inside a private folder, for the saved
// record tests, and small file helpers.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell_fixture.h"

// Gives the record tests a private folder, a blank game and a 4 MB arena that the game allocates
// from. The saved path text lives in that arena, so game->profile_path is valid only while this
// object lives, and profile holds the same path for the file helpers below. With with_path false
// only profile is set and the game gets no path from here.
struct RecordsGame {
  TempDir dir{"ks_records"};
  GamePtr game = blank_game();
  Arena* arena = ARENA_CREATE(QN_MB(4), QN_KB(64));
  std::string profile;
  explicit RecordsGame(bool with_path = true) {
    arena_allocator(&game->game_arena, arena);
    profile = dir / "pilot.sav";
    if (with_path) {
      // The path and its terminator must fit in these 1088 bytes, because strcpy checks no length.
      game->profile_path = (char*)game->game_arena.alloc(game->game_arena.context, 1088, 16, 1);
      std::strcpy(game->profile_path, profile.c_str());
    }
  }
  ~RecordsGame() { arena_destroy(arena); }
  KsGame* operator->() { return game.get(); }
  KsGame* get() { return game.get(); }
};

// A missing file and an empty one both come back as an empty vector; file_exists tells them apart.
inline std::vector<u8> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const void* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write((const char*)data, (std::streamsize)size);
}

inline void write_text(const std::string& path, const std::string& text) { write_bytes(path, text.data(), text.size()); }

inline bool file_exists(const std::string& path) { return std::ifstream(path).good(); }
