// A city built as the game builds it at start-up, from memory that is not zeroed (city_build
// starts from scratch).
#pragma once

#include <cstring>
#include <memory>

#include "dunmorvale/world/city.h"

inline std::unique_ptr<KsCity> built_city() {
  auto city = std::make_unique<KsCity>();
  std::memset(city.get(), 0xCD, sizeof(KsCity));
  city_build(city.get());
  city_nav_build(city.get());
  return city;
}
