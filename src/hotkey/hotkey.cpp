#include "hotkey/hotkey.h"

namespace velmora_desktop::hotkey {

void init(const AppHandle&) {}

}  // namespace velmora_desktop::hotkey
