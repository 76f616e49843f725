#pragma once
// Test support: the real server process on loopback with a fresh store, HTTP helpers, the mail
// outbox, FLAC fixtures and event-stream parsing.
#include <httplib.h>
#include <sys/types.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora_server::test {

using nlohmann::json;

std::string make_temp_dir();  // fresh folder under /tmp, removed by remove_tree
void remove_tree(const std::string& dir);

// True when the tests run against PostgreSQL (VELMORA_TEST_STORE=postgres, inside
// tests/rig/with-postgres.sh): each test folder gets a database of its own on that server.
bool on_postgres();
// The URL of the database of test folder `dir` (made on first use).
std::string postgres_database_for(const std::string& dir);

struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    std::string dir;  // holds velmora.db, outbox/ and server.log
};

// Starts velmora-server on a free loopback port with its store in `dir` (on PostgreSQL, the
// database of `dir`, unless `extra` names a --database) and waits for its "listening" line. Extra
// arguments are appended.
ServerProcess start_server(const std::string& dir, const std::vector<std::string>& extra = {});
// SIGTERM and wait; returns the exit status (0 after an orderly stop).
int stop_server(ServerProcess& server);

httplib::Client client_for(const ServerProcess& server);

// The code of the newest outbox message for `email` and `purpose` ("" when none).
std::string latest_code(const std::string& outbox, const std::string& email, const std::string& purpose);
std::size_t outbox_count(const std::string& outbox);

// 16-bit FLAC in memory (libFLAC encoder).
std::string encode_flac(const std::vector<std::int16_t>& interleaved, unsigned rate, unsigned channels);
std::vector<std::int16_t> tone(double seconds, unsigned rate, unsigned channels);
// Something voice-like at 16 kHz mono: a 150 Hz buzz with harmonics whose loudness rises and
// falls three times a second like syllables (never silent), about -20 dBFS. `dip_at` (seconds)
// adds one deeper dip of 100 ms there. A steady tone, by contrast, is heard as noise, not speech.
std::vector<std::int16_t> voice(double seconds, double dip_at = -1);

std::string multipart_body(const std::string& boundary, const std::string& audio,
                           const std::vector<std::pair<std::string, std::string>>& fields);
// POST /api/v1/<path> with the client's multipart form: "audio" then the given text fields.
httplib::Result post_audio(httplib::Client& cli, const std::string& path, const std::string& token,
                           const std::string& audio,
                           const std::vector<std::pair<std::string, std::string>>& fields);

// Sends `request` as it stands over a fresh connection and returns what comes back until the
// server closes or 10 s pass.
std::string raw_exchange(int port, const std::string& request);

// As raw_exchange, from `source` (another loopback address stands for another client), waiting at
// most `wait_ms` for each read.
std::string raw_exchange_from(int port, const char* source, const std::string& request, int wait_ms = 10000);
// Reads what arrives on `fd` until the peer closes, nothing comes for `wait_ms`, or (when
// `until_head`) a whole response head has come.
std::string read_reply(int fd, int wait_ms, bool until_head = false);
// The status code of the first response in `reply` (0 when none).
int status_of(const std::string& reply);

// A TCP connection to the server on loopback from `source` (another loopback address stands for
// another client). -1 when it cannot be made.
int connect_raw(int port, const char* source = "127.0.0.1");
// Waits until everything sent on the connection `fd` has been read by the program at the other
// end (both sides' queues are empty, as the kernel lists them), or the other end has closed it.
// False when `wait_ms` pass first.
bool wait_until_read_by_peer(int fd, int wait_ms = 10000);
// Resident memory of a process in KiB (VmRSS).
long rss_kib(pid_t pid);

// Splits an event-stream body into its JSON events, skipping comments (heartbeats); fails the
// calling test on bad framing.
std::vector<json> parse_events(const std::string& body);

}  // namespace velmora_server::test
