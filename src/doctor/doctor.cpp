#include "doctor/doctor.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>

#include "build_config.h"
#include "doctor/checks.h"
#include "doctor/report.h"
#include "platform/session_probes.h"

namespace velmora_desktop::doctor {
namespace {
constexpr bool kReleaseBuild = VELMORA_DOCTOR_RELEASE;
}  // namespace

std::vector<Check> run_checks(const Options& options) {
    // The checks open their own display connections side by side.
    platform::probes::prepare_for_threads();
    const Session session = current_session();
    std::vector<std::function<Check()>> checks = {
        check_microphone,
        check_secret_store,
        [&] { return check_display(session); },
        [&] {
            Check c = check_shortcut(session, options.shortcut);
            if (!options.shortcut_given) c.detail += "; it is Velmora's default, --shortcut checks the one you chose";
            return c;
        },
        [&] { return check_service(options.service, kReleaseBuild); },
        [&] { return check_typing(session); },
    };
    std::vector<std::future<Check>> running;
    for (auto& check : checks) running.push_back(std::async(std::launch::async, check));
    std::vector<Check> found;
    for (auto& r : running) found.push_back(r.get());
    return found;
}

std::optional<int> run_command_line(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const Options options = parse_options(args, kDefaultShortcut, build::kServiceOrigin);
    switch (options.mode) {
    case Mode::Start: return std::nullopt;
    case Mode::Usage:
        std::fprintf(stderr, "velmora: %s\nTry 'velmora --help'.\n", options.error.c_str());
        return 2;
    case Mode::Help:
        std::fputs(help_text(kDefaultShortcut, build::kServiceOrigin).c_str(), stdout);
        return 0;
    case Mode::Version:
        std::printf("Velmora %s\n", build::kVersion);
        return 0;
    case Mode::Doctor: break;
    }
    // The checks' own progress records would only clutter the report.
    spdlog::set_level(spdlog::level::warn);
    std::printf("Velmora %s: checking what dictation needs\n", build::kVersion);
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const auto found = run_checks(options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& c : found) std::printf("%s\n", format_line(c).c_str());
    std::printf("%s\n", summary_line(found, seconds).c_str());
    std::fflush(stdout);
    return exit_status(found);
}

}  // namespace velmora_desktop::doctor
