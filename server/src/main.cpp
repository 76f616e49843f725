// velmora-server: the reference Velmora service. See server/README.md for settings.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

#include "crypto.h"
#include "log.h"
#include "server.h"

using namespace velmora_server;

namespace {

const char* env(const char* name) { return std::getenv(name); }

// The packaged cpp-httplib listens with a backlog of 5, so a burst of clients connecting at once
// overflows the accept queue and some connections fail. Calling listen() again on the bound
// socket raises the backlog; the subclass only exposes the socket for that.
struct HttpServer : httplib::Server {
  bool raise_backlog() { return ::listen(svr_sock_, SOMAXCONN) == 0; }
};

}  // namespace

int main(int argc, char** argv) {
  ParseResult parsed = parse_settings(std::vector<std::string>(argv + 1, argv + argc), env);
  if (std::holds_alternative<ShowHelp>(parsed)) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (auto* error = std::get_if<SettingsError>(&parsed)) {
    std::fprintf(stderr, "velmora-server: %s\n", error->message.c_str());
    return 2;
  }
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

  Services services;
  services.settings = std::get<Settings>(parsed);
  const Settings& settings = services.settings;
  if (std::string error = open_database(services.db, settings.db_path); !error.empty()) {
    log::server().critical("event=start_failed error=\"{}\"", error);
    return 1;
  }
  std::string model_error;
  services.recognizers = make_recognizer_pool(settings.model_dir, settings.decoders, model_error);
  if (!services.recognizers) {
    log::server().critical("event=start_failed error=\"{}\"", model_error);
    return 1;
  }

  HttpServer server;
  const auto threads = static_cast<std::size_t>(settings.threads);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_tcp_nodelay(true);
  server.set_read_timeout(30);
  install_routes(server, services);

  int port = settings.port;
  if (port == 0) {
    port = server.bind_to_any_port(settings.host);
  } else if (!server.bind_to_port(settings.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    log::server().critical("event=start_failed error=\"cannot listen on {}:{}\"", settings.host, settings.port);
    return 1;
  }
  if (!server.raise_backlog()) log::server().warn("event=backlog_unchanged");
  log::server().info("event=started address={}:{} db={} outbox={} threads={} decoders={}", settings.host, port,
                     settings.db_path, settings.outbox_dir, settings.threads, settings.decoders);
  std::printf("velmora-server listening on http://%s:%d\n", settings.host.c_str(), port);
  std::fflush(stdout);

  std::atomic<bool> signalled{false};
  std::thread stopper([&server, &signalled, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    signalled = true;
    log::server().info("event=stopping signal={}", signal);
    server.stop();
  });
  const bool ok = server.listen_after_bind();
  // When listening ended without a signal (a socket error), wake the stopper so it can finish.
  if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  log::server().info("event=stopped");
  return ok ? 0 : 1;
}
