#include "doctor/doctor.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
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
    // The checks run side by side, each on its own thread.
    platform::probes::prepare_for_threads();
    const Session session = current_session();
    // Xlib keeps one record per extension (XTEST, XInput) for all of a process's displays; two
    // threads closing their displays at once can free the same entry twice. The checks that talk
    // to the X server therefore take turns on one thread.
    auto x_server = std::async(std::launch::async, [&] {
        Check display = check_display(session);
        Check shortcut = check_shortcut(session, options.shortcut);
        if (!options.shortcut_given) shortcut.detail += "; it is Velmora's default, --shortcut checks the one you chose";
        Check typing = check_typing(session);
        return std::vector<Check>{display, shortcut, typing};
    });
    auto microphone = std::async(std::launch::async, check_microphone);
    auto secret_store = std::async(std::launch::async, check_secret_store);
    auto service = std::async(std::launch::async, [&] { return check_service(options.service, kReleaseBuild); });
    std::vector<Check> x = x_server.get();
    return {microphone.get(), secret_store.get(), x[0], x[1], service.get(), x[2]};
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
