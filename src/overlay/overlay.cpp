#include "overlay/overlay.h"

namespace velmora_desktop::overlay {

std::pair<double, double> init_overlay(const AppHandle&, AppState&) { return {600.0, 700.0}; }
void start_overlay_monitor(const AppHandle&, double, double) {}

}  // namespace velmora_desktop::overlay
