#pragma once
// Every command the pages can invoke, in one registry: the application's own and its features'
// (catalogue.cpp), and the services the window shell offers (its tables, handed in).
#include <vector>

#include "base/command_dispatcher.h"

namespace velmora_desktop {

// Throws std::invalid_argument when two commands share a name: the program does not start.
Catalogue catalogue(const std::vector<CommandSpec>& services = {});

}  // namespace velmora_desktop
