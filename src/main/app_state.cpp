/*
 * Defines construction and destruction where recorder.h is included, since deleting the recorder
 * needs its full type.
 */
#include "main/app_state.h"

#include "audio/recorder.h"

namespace velmora_desktop {

AppState::AppState(std::string api_base) : api_url(std::move(api_base)) {}
AppState::~AppState() = default;

}  // namespace velmora_desktop
