#include "platform/accessibility.h"

namespace velmora_desktop::platform {

// Nothing can be typed here, so there is nothing to be trusted with.
bool accessibility_trusted() { return false; }
bool request_accessibility() { return false; }

}  // namespace velmora_desktop::platform
