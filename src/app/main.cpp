// Velmora's entry point: logging, the shell with its plugins, the shared state, the set-up step
// and the command dispatcher, then the event loop.
#include <QApplication>

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/app_state.h"
#include "app/catalogue.h"
#include "app/credentials.h"
#include "app/restart.h"
#include "app/setup.h"
#include "base/log.h"
#include "build_config.h"
#include "doctor/doctor.h"
#include "platform/process.h"
#include "platform/session.h"
#include "shell/config.h"
#include "shell/shell.h"
#include "shell/start.h"
#include "tray/tray.h"

using namespace velmora_desktop;

namespace {

// Materialises the packed configuration on a thread with an 8 MiB stack.
shell::AppConfig load_config() {
    struct Job {
        shell::AppConfig config;
        bool ok = false;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            try {
                j->config = shell::packed_config();
                j->ok = true;
            } catch (...) {
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(1);
    }
    pthread_join(thread, nullptr);
    if (!job.ok) {
        std::fprintf(stderr, "the generated application configuration failed during creation\n");
        std::exit(101);
    }
    return job.config;
}

// VELMORA_MAX_RECORDING_SECONDS: the longest recording kept (1 s to 24 h); anything else keeps
// the default.
void configure_recording_limit(AppState& state) {
    const char* text = std::getenv("VELMORA_MAX_RECORDING_SECONDS");
    if (!text || !*text) return;
    char* end = nullptr;
    errno = 0;
    const unsigned long seconds = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-' || seconds < 1 || seconds > 24ul * 3600) {
        log::core().warn("VELMORA_MAX_RECORDING_SECONDS must be 1 to 86400 seconds; keeping {} s",
                         state.audio.max_recording_seconds.load());
        return;
    }
    state.audio.max_recording_seconds = static_cast<std::uint32_t>(seconds);
}

}  // namespace

int main(int argc, char** argv) {
    // --doctor, --version and --help answer here, before anything of the app starts. The checks
    // may leave helper threads behind, so the process ends without destroying what they hold.
    if (auto status = doctor::run_command_line(argc, argv)) {
        std::fflush(nullptr);
        std::_Exit(*status);
    }
    platform::prepare_allocator();
    log::init();
    log::core().debug("debug records are enabled");  // never shown: the filter is forced to info
    wait_for_predecessor();
    log::core().info("starting Velmora {} (pid {})", build::kVersion, static_cast<long>(getpid()));

    log::core().info("{}", platform::session::current().line);

    std::vector<std::string> launch_args(argv + 1, argv + argc);
    shell::prepare_process();
    QApplication qt(argc, argv);

    auto state = std::make_unique<AppState>(api_base(build::kServiceOrigin));
    configure_recording_limit(*state);

    shell::Hooks hooks;
    hooks.setup = [&state](const AppHandle& app) -> std::optional<std::string> {
        auto error = setup(app, *state);
        // The tray's own failure is reported as it is; any other set-up failure is logged with its
        // detail and reported with the general start-up failure text.
        if (!error || *error == "tray not found") return error;
        log::core().error("set-up failed: {}", *error);
        return std::string("error while running Velmora");
    };
    hooks.on_second_launch = tray::on_second_launch;
    hooks.on_deep_links = tray::on_deep_links;

    shell::Shell app(load_config(), *state, std::move(hooks));
    int status = 1;
    try {
        // A command name given twice stops the start here.
        app.commands = catalogue(shell::service_commands(app));
        status = shell::run(app, launch_args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running Velmora: %s\n", e.what());
    }
    // Background threads (level emitter, key tap, overlay monitor, transcriptions) may still be
    // running; end the process here instead of destroying state they could still touch.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(nullptr);
    std::_Exit(status);
}
