/*
 * Returns the error text at once, without calling the filter or the callback.
 */
#include "platform/key_source.h"

#include "platform/null/unavailable.h"

namespace velmora_desktop::platform {

std::string run_key_source(KeyFilter, const std::function<void()>&) { return null::kUnavailable; }

}  // namespace velmora_desktop::platform
