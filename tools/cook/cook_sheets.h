// The interface sheets the cooker draws.
#pragma once

#include "base/base.h"
#include "cook/canvas.h"

namespace cook {

struct InterfaceSheet {
  const char* name;  // the source path without its ".png"
  Canvas (*draw)();
};
// The four sheets: directive cards, crew, boss pictures, module art.
const InterfaceSheet* interface_sheets(u32* count);

}  // namespace cook
