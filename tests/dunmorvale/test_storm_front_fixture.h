// Shared by the front and front-boss tests: a log capture that keeps the source name of each
// line, a zeroed city, and a small table of hunters in an encounter list.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dunmorvale/combat/combat.h"
#include "lib/log.h"
#include "dunmorvale/game/ks_game.h"

inline std::vector<std::string>& front_log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

// Lines read "<source> <text>", e.g. "ecology KS breach volley tick 600".
inline void front_log_capture(i32, const char*, const char* fmt, FormatArgs args, const char* file, i32) {
  char text[256];
  format_buffer(text, sizeof text, fmt, &args);
  front_log_lines().push_back(std::string(file) + " " + text);
}

struct FrontLog {
  i32 saved = log_min_level();
  LogSinkFn saved_sink = log_sink();
  FrontLog() {
    front_log_lines().clear();
    log_set_min_level(LOG_INFO);
    log_set_sink(front_log_capture);
  }
  ~FrontLog() {
    log_set_sink(saved_sink);
    log_set_min_level(saved);
  }
  u32 count(const std::string& line) const {
    u32 n = 0;
    for (const std::string& l : front_log_lines()) n += l == line;
    return n;
  }
};

inline std::unique_ptr<KsCity> open_city() {
  auto city = std::make_unique<KsCity>();
  std::memset(city.get(), 0, sizeof(KsCity));
  return city;
}

// Hunter records (zeroed, slot = index) and the list over them.
struct HunterTable {
  std::vector<KsEnemy> rows;
  EncounterList list{};
  explicit HunterTable(u32 n) : rows(n) {
    std::memset(rows.data(), 0, sizeof(KsEnemy) * n);
    for (u32 i = 0; i < n; i++) rows[i].slot = i;
    encounter_list_build(&list, rows.data(), n);
  }
  KsEnemy& live(u32 i, vec3 at, u32 kind = HUNTER_RIPPER, f32 hp = 100.0f) {
    rows[i].position = at;
    rows[i].kind = kind;
    rows[i].hit_points = hp;
    return rows[i];
  }
};
