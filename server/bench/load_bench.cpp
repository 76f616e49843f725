// 50 concurrent clients on loopback, each: sign-in, then 5 requests for its recent transcriptions.
// Arg 0: e-mail sign-in (one argon2id verification each, which dominates); arg 1: guest sign-in.
// Reports requests per second over the whole round, p50/p99 latency and errors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "fixtures.h"

namespace velmora_server::bench {
namespace {

// Each round sends 50 * (1 + 5) = 300 requests.
constexpr int kClients = 50;
constexpr int kListsPerClient = 5;

std::string email_of(int i) { return "load" + std::to_string(i) + "@example.com"; }

// A server of its own whose rate limits are out of the way: this measures throughput, and 50
// clients from one address are far over the defaults for one client.
test::ServerProcess& load_server() {
    // Built on the first call and kept until exit, so both arguments of the benchmark share one
    // server and its accounts.
    static struct Running {
        std::string dir = test::make_temp_dir();
        test::ServerProcess server = test::start_server(
            dir, {"--client-rate", "10000000", "--auth-rate", "10000000", "--account-rate", "10000000",
                  "--guests-per-hour", "10000000", "--client-codes-per-hour", "10000000"});
        ~Running() {
            test::stop_server(server);
            test::remove_tree(dir);
        }
    } running;
    return running.server;
}

// Verified accounts for the clients, made once per server.
void create_accounts(test::ServerProcess& server) {
    // A plain flag is enough because the benchmark thread calls this before it starts any client
    // thread.
    static bool done = false;
    if (done) return;
    auto cli = test::client_for(server);
    for (int i = 0; i < kClients; ++i) {
        // The sign-in body in the benchmark builds the same e-mail and password from `i`; change
        // both together.
        test::json body = {
            {"email", email_of(i)}, {"password", "password" + std::to_string(i)}, {"name", "Load"}};
        cli.Post("/api/auth/sign-up/email", body.dump(), "application/json");
        // The code is read from the server's outbox, so sign-up has to come first. Each client has
        // its own address, which keeps the codes apart.
        const std::string code = test::latest_code(server.dir + "/outbox", email_of(i), "verify-email");
        cli.Post("/api/auth/email-otp/verify-email", test::json{{"email", email_of(i)}, {"otp", code}}.dump(),
                 "application/json");
    }
    done = true;
}

// Each iteration is one round: 50 threads start, sign in, list and are joined. Latencies and
// errors gather over all rounds and are summarised once at the end.
void BM_FiftyClientsSignInAndList(benchmark::State& state) {
    auto& server = load_server();
    const bool guest = state.range(0) == 1;
    // Done before the rounds, so creating accounts does not count in the measured time.
    if (!guest) create_accounts(server);
    std::vector<double> latencies_ms;
    std::size_t errors = 0, requests = 0;
    std::string first_error;
    double busy_seconds = 0;
    for (auto _ : state) {
        // Guards first_error, latencies_ms and errors, which all client threads write.
        std::mutex mutex;
        std::vector<std::thread> clients;
        const auto round_start = std::chrono::steady_clock::now();
        for (int i = 0; i < kClients; ++i) {
            // `i` is captured by value because the loop changes it while threads run; the
            // references stay valid since every thread is joined within the round.
            clients.emplace_back([&, i] {
                httplib::Client cli("127.0.0.1", server.port);
                cli.set_connection_timeout(10);
                cli.set_read_timeout(120);  // bounded: a stuck request counts as an error, not a hang
                // Each thread collects its own figures and merges them once at the end, so
                // successful requests never wait for the lock between measurements.
                std::vector<double> mine;
                std::size_t failed = 0;
                // Times one call and counts it as failed when there is no response or the status
                // is not `want`. The latency is recorded either way, so failures also weigh in the
                // percentiles.
                auto timed = [&](auto&& call, int want) {
                    const auto t0 = std::chrono::steady_clock::now();
                    auto res = call();
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                            .count());
                    if (!res || res->status != want) {
                        ++failed;
                        std::lock_guard lock(mutex);
                        if (first_error.empty())
                            first_error = res ? "status " + std::to_string(res->status)
                                              : httplib::to_string(res.error());
                        fprintf(stderr, "client %d request %zu: %s after %.0f ms\n", i, mine.size(),
                                res ? std::to_string(res->status).c_str()
                                    : httplib::to_string(res.error()).c_str(),
                                mine.back());
                    }
                    return res;
                };
                test::json body = {{"email", email_of(i)}, {"password", "password" + std::to_string(i)}};
                auto signed_in = timed(
                    [&] {
                        return guest ? cli.Post("/api/auth/sign-in/anonymous", "{}", "application/json")
                                     : cli.Post("/api/auth/sign-in/email", body.dump(), "application/json");
                    },
                    200);
                // After a failed sign-in the token is empty, yet the lists are still sent, so the
                // request count per round stays fixed.
                const std::string token = signed_in ? signed_in->get_header_value("set-auth-token") : "";
                const httplib::Headers auth = {{"Authorization", "Bearer " + token}};
                for (int k = 0; k < kListsPerClient; ++k)
                    timed([&] { return cli.Get("/api/v1/transcriptions?limit=5", auth); }, 200);
                std::lock_guard lock(mutex);
                latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
                errors += failed;
            });
        }
        // Joining first makes it safe to read the shared results without the lock.
        for (auto& t : clients) t.join();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - round_start).count();
        state.SetIterationTime(seconds);
        busy_seconds += seconds;
        // Counts requests sent, failed ones included: 900 after three rounds.
        requests += static_cast<std::size_t>(kClients * (1 + kListsPerClient));
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    auto pct = [&](double p) {
        // Needs sorted, non-empty latencies. With 900 values p50 takes index 449 (449.5 cut down)
        // and p99 index 890.
        return latencies_ms[static_cast<std::size_t>(p * static_cast<double>(latencies_ms.size() - 1))];
    };
    state.counters["req_per_s"] = static_cast<double>(requests) / busy_seconds;
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["errors"] = static_cast<double>(errors);
    // One failed request is enough to mark the whole run as an error, because its figures would no
    // longer describe the intended load.
    if (errors) state.SkipWithError(("some requests failed, first: " + first_error).c_str());
}
// Manual time makes the reported figure the wall clock of a round, from before the first thread
// starts until the last is joined.
BENCHMARK(BM_FiftyClientsSignInAndList)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace velmora_server::bench
