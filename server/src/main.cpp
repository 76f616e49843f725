// velmora-server: the reference Velmora service. See server/README.md for settings.
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "crypto.h"
#include "http_server.h"
#include "log.h"
#include "migrate.h"
#include "server.h"
#include "store_connector.h"

using namespace velmora_server;

namespace {

const char* env(const char* name) { return std::getenv(name); }

// Stores made by earlier versions were readable by every user: the database (with its journal
// files) becomes 0600 and the data folder, when it holds the database, 0700.
void restrict_store(const Settings& settings) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"})
        if (fs::exists(settings.db_path + suffix, ec))
            fs::permissions(settings.db_path + suffix, fs::perms::owner_read | fs::perms::owner_write, ec);
    const fs::path folder = fs::path(settings.db_path).parent_path();
    if (!folder.empty() && fs::equivalent(folder, settings.data_dir, ec))
        fs::permissions(folder, fs::perms::owner_all, ec);
}

// Removes expired sessions, codes and sign-ups and unreachable guests once the store is ready
// (at start, or when a database that was down first answers) and then hourly.
void maintain(Database& db, std::mutex& mutex, std::condition_variable& wake, const bool& stopping) {
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return stopping || db.ready.load(); });
    while (!stopping) {
        lock.unlock();
        try {
            const int guests = remove_expired(db, unix_now());
            log::server().info("event=cleanup guests_removed={}", guests);
        } catch (const std::exception& e) {
            log::server().error("event=cleanup_failed error=\"{}\"", e.what());
        }
        lock.lock();
        wake.wait_for(lock, std::chrono::hours(1), [&stopping] { return stopping; });
    }
}

// velmora-server migrate --from FILE --to postgres://...: copies a SQLite store into PostgreSQL.
int migrate(const std::vector<std::string>& args) {
    std::string from, to;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--from")
            from = args[i + 1];
        else if (args[i] == "--to")
            to = args[i + 1];
        else
            from.clear(), to.clear(), i = args.size();
    }
    if (from.empty() || to.empty() || args.size() != 4) {
        std::fputs(
            "Usage: velmora-server migrate --from STORE.db --to postgres://user@host/db\n"
            "Copies every row of a SQLite store into a PostgreSQL one; run it again to finish an\n"
            "interrupted copy (rows already there are kept, none doubled).\n",
            stderr);
        return 2;
    }
    std::string error;
    const std::vector<TableCopy> counts = copy_store(from, to, error);
    std::int64_t read = 0, copied = 0;
    for (const TableCopy& c : counts) {
        std::printf("%-16s %8lld read %8lld copied\n", c.table.c_str(), static_cast<long long>(c.read),
                    static_cast<long long>(c.copied));
        read += c.read;
        copied += c.copied;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "velmora-server migrate: %s\n", error.c_str());
        return 1;
    }
    std::printf("%-16s %8lld read %8lld copied\n", "all", static_cast<long long>(read),
                static_cast<long long>(copied));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "migrate") {
        ::umask(077);
        log::init();
        return migrate(std::vector<std::string>(argv + 2, argv + argc));
    }
    ParseResult parsed = parse_settings(std::vector<std::string>(argv + 1, argv + argc), env);
    if (std::holds_alternative<ShowHelp>(parsed)) {
        std::fputs(help_text().c_str(), stdout);
        return 0;
    }
    if (auto* error = std::get_if<SettingsError>(&parsed)) {
        std::fprintf(stderr, "velmora-server: %s\n", error->message.c_str());
        return 2;
    }
    // Request bodies (up to --max-upload-mb each) are allocated on the HTTP threads, each of which
    // has a heap of its own. With glibc's moving threshold, a freed large body raised the size below
    // which memory comes from those heaps, and each heap then kept up to twice that unused: after a
    // burst of uploads tens of megabytes stayed in use, which returning freed memory could not
    // reach. A fixed threshold gives each large block its own mapping, returned when it is freed.
    ::mallopt(M_MMAP_THRESHOLD, 512 * 1024);
    log::init();
    if (!init_crypto()) {
        log::server().critical("event=start_failed error=\"libsodium could not initialise\"");
        return 1;
    }

    // SIGINT/SIGTERM are taken by one thread that stops the server, so shutdown is orderly.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The store holds account data: everything the server creates is for its own user only.
    ::umask(077);
    Services services;
    services.settings = std::get<Settings>(parsed);
    const Settings& settings = services.settings;
    // A PostgreSQL server that does not answer yet (started after this service, or restarting) is
    // waited for: the service runs meanwhile and answers 503 where it needs the store. A SQLite
    // file that cannot be opened is a mistake in the settings.
    bool store_pending = false;
    if (is_postgres_url(settings.db_path)) {
        if (std::string error =
                configure_postgres(services.db, settings.db_path, settings.database_connections);
            !error.empty()) {
            log::server().critical("event=start_failed error=\"{}\"", error);
            return 1;
        }
        const StoreAttempt attempt = connect_postgres(services.db);
        if (attempt.outcome == StoreAttempt::Unusable) {
            log::server().critical("event=start_failed error=\"{}\"", attempt.error);
            return 1;
        }
        store_pending = attempt.outcome == StoreAttempt::Unreachable;
        if (store_pending)
            log::server().error(
                "event=database_unreachable attempt=1 retry_in_s={} error=\"{}\" serving=\"503 until the "
                "database answers\"",
                retry_pause(1).count(), attempt.error);
    } else if (std::string error = open_database(services.db, settings.db_path); !error.empty()) {
        log::server().critical("event=start_failed error=\"{}\"", error);
        return 1;
    }
    if (services.db.backend == Backend::SQLite) restrict_store(settings);
    // On a shared (PostgreSQL) store the counting limits are counted there too, so they hold across
    // every instance on it.
    services.limits = std::make_unique<Limits>(
        settings, services.db.backend == Backend::PostgreSQL ? &services.db : nullptr);
    std::string model_error;
    services.recognizers = make_recognizer_pool(settings.model_dir, settings.decoders, model_error,
                                                split_decoder_args(settings.decoder_args));
    if (!services.recognizers) {
        log::server().critical("event=start_failed error=\"{}\"", model_error);
        return 1;
    }
    services.transcriptions = std::make_unique<TranscriptionQueue>(
        [pool = services.recognizers.get()](const std::int16_t* samples, std::size_t count) {
            return recognize(*pool, samples, count);
        },
        settings.decoders,
        QueueBounds{static_cast<double>(settings.queue_seconds),
                    static_cast<double>(settings.account_queue_seconds),
                    static_cast<double>(settings.client_queue_seconds)});
    // Hashing yields to the HTTP threads: a burst of sign-ins waits its turn instead of slowing
    // every other answer.
    constexpr int kHashingNiceness = 5;
    services.hashing =
        std::make_unique<WorkPool>(static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 64u)),
                                   static_cast<std::size_t>(settings.hash_queue), kHashingNiceness);

    Router router;
    install_routes(router, services);
    HttpServer server(router, services);
    const int port = server.listen(settings.host, settings.port);
    if (port <= 0) {
        log::server().critical("event=start_failed error=\"cannot listen on {}:{}\"", settings.host,
                               settings.port);
        return 1;
    }
    log::server().info("event=started address={}:{} db={} outbox={} threads={} decoders={}", settings.host,
                       port, describe_location(settings.db_path), settings.outbox_dir, settings.threads,
                       settings.decoders);
    std::printf("velmora-server listening on http://%s:%d\n", settings.host.c_str(), port);
    std::fflush(stdout);

    std::mutex maintenance_mutex;
    std::condition_variable maintenance_wake;
    bool maintenance_stopping = false;
    std::thread maintenance(
        [&] { maintain(services.db, maintenance_mutex, maintenance_wake, maintenance_stopping); });

    std::atomic<bool> store_unusable{false};
    std::unique_ptr<StoreConnector> connector;
    if (store_pending)
        connector = std::make_unique<StoreConnector>(
            services.db, 1,
            [&] {
                { std::lock_guard lock(maintenance_mutex); }
                maintenance_wake.notify_all();
            },
            [&](const std::string& error) {
                log::server().critical("event=stopping error=\"{}\"", error);
                store_unusable = true;
                server.stop();
            });

    std::atomic<bool> signalled{false};
    std::thread stopper([&server, &signalled, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        signalled = true;
        log::server().info("event=stopping signal={}", signal);
        server.stop();
    });
    const bool ok = server.run();
    // When listening ended without a signal (a socket error), wake the stopper so it can finish.
    if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    connector.reset();
    services.background.wait();
    {
        std::lock_guard lock(maintenance_mutex);
        maintenance_stopping = true;
    }
    maintenance_wake.notify_all();
    maintenance.join();
    log::server().info("event=stopped");
    return ok && !store_unusable ? 0 : 1;
}
