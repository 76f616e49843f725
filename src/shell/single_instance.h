#pragma once
#include <QLocalServer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora_desktop::shell {

using SecondLaunch = std::function<void(std::vector<std::string> args, std::string cwd)>;

// Becomes the one running instance (returns its server) or, when another instance already runs,
// hands it this launch's arguments and working directory and returns null.
std::unique_ptr<QLocalServer> claim_single_instance(const std::string& identifier,
                                                    const std::vector<std::string>& args,
                                                    SecondLaunch on_second_launch);

}  // namespace velmora_desktop::shell
