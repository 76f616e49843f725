/*
 * Runs a real server process for tests and talks to it from outside. A test makes a temporary
 * folder, starts the server on it, sends requests through the HTTP client or over bare loopback
 * sockets, then stops the server and removes the folder. The folder is the shared state: database,
 * outbox, log and the PostgreSQL marker live there, so a second start on the same folder finds
 * what the first one left. The rest makes synthetic audio to upload and reads back results: codes
 * from the outbox, event streams, and memory and socket queues from /proc.
 */
#include "support.h"

#include <FLAC/stream_encoder.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora_server::test {
namespace {
// The HTTP client writes with plain send(): when the server refuses a body early and closes, the
// test must see an error result, not die of SIGPIPE.
const bool kSigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
}  // namespace

// The caller owns the new folder and removes it with remove_tree. postgres_database_for relies on
// this name pattern to cut out the random suffix.
std::string make_temp_dir() {
    char pattern[] = "/tmp/velmora-server-test.XXXXXX";
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array.
    const char* dir = mkdtemp(pattern);
    if (!dir) throw std::runtime_error("mkdtemp failed");
    return dir;
}

void remove_tree(const std::string& dir) {
    // Taking an error code keeps cleanup from throwing when the folder is already gone or cannot
    // be fully deleted.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

bool on_postgres() {
    const char* store = std::getenv("VELMORA_TEST_STORE");
    return store && std::string(store) == "postgres";
}

// Creates the folder's database on the first call and stores its URL in a marker file. Later calls
// return the stored URL, so a server restarted on the same folder keeps its data.
std::string postgres_database_for(const std::string& dir) {
    const std::string marker = dir + "/postgres-url";
    if (std::ifstream in(marker); in) {
        std::string url;
        std::getline(in, url);
        return url;
    }
    const char* base = std::getenv("VELMORA_TEST_POSTGRES");
    if (!base || !*base)
        throw std::runtime_error(
            "VELMORA_TEST_STORE=postgres needs VELMORA_TEST_POSTGRES (tests/rig/with-postgres.sh)");
    // One database per test folder: the folder's random suffix names it.
    std::string name = "t_";
    // The folder name must start with the 20-character prefix that is cut off here. Folder
    // velmora-server-test.aB3xYz with process id 4242 gives t_ab3xyz4242. PostgreSQL folds
    // unquoted names to lower case, so lowering the letters here keeps the name in the URL equal
    // to the one created.
    for (char c :
         std::filesystem::path(dir).filename().string().substr(std::string("velmora-server-test.").size()))
        name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    // Lowering can make two different suffixes equal; the process id keeps apart those of test
    // processes running at the same time.
    name += std::to_string(::getpid());
    PGconn* conn = PQconnectdb(base);
    if (PQstatus(conn) != CONNECTION_OK) {
        const std::string error = PQerrorMessage(conn);
        PQfinish(conn);
        throw std::runtime_error("cannot reach the test PostgreSQL server: " + error);
    }
    PGresult* made = PQexec(conn, ("CREATE DATABASE " + name).c_str());
    const bool ok = PQresultStatus(made) == PGRES_COMMAND_OK;
    // The message belongs to the connection, so it is copied before PQfinish frees it.
    const std::string error = PQerrorMessage(conn);
    PQclear(made);
    PQfinish(conn);
    if (!ok) throw std::runtime_error("cannot create test database " + name + ": " + error);
    // Swaps the database name after the last slash: a base ending in /postgres becomes one ending
    // in /t_ab3xyz4242.
    const std::string url = std::string(base).substr(0, std::string(base).rfind('/') + 1) + name;
    std::ofstream(marker) << url << "\n";
    return url;
}

// Forks and executes the server with its standard output on a pipe, then learns the port from the
// first line it prints. Returns only once a port is known; otherwise the child is killed and
// reaped, and its log goes into the exception.
ServerProcess start_server(const std::string& dir, const std::vector<std::string>& extra) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {
        VELMORA_SERVER_BINARY, "--port", "0", "--db", dir + "/velmora.db", "--outbox", dir + "/outbox"};
    args.insert(args.end(), extra.begin(), extra.end());
    // A test that passes its own --database keeps it, and no database is created for the folder.
    if (on_postgres() && std::find(extra.begin(), extra.end(), "--database") == extra.end()) {
        args.push_back("--database");
        args.push_back(postgres_database_for(dir));
    }
    const std::string log_path = dir + "/server.log";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        // Append mode keeps the output of earlier runs on the same folder.
        FILE* log = std::fopen(log_path.c_str(), "a");
        if (log) dup2(fileno(log), STDERR_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream flushing that
        // the child inherited from the test process.
        _exit(127);
    }
    // The parent must drop its copy of the write end; otherwise read would never see end of file
    // if the child died before printing.
    close(out[1]);
    // The server prints one line once it is listening; read it (20 s at most).
    std::string line;
    char c;
    pollfd pfd{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&pfd, 1, 20000) > 0 && read(out[0], &c, 1) == 1)
        line += c;
    close(out[0]);
    // The port is the number after the last colon, so a line ending in ":41234" gives 41234. An
    // empty line or one without a colon gives 0, which counts as a failed start.
    const auto colon = line.rfind(':');
    ServerProcess server{pid, colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1), dir};
    if (server.port <= 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        std::ifstream log(log_path);
        throw std::runtime_error("velmora-server did not start: " +
                                 std::string(std::istreambuf_iterator<char>(log), {}));
    }
    return server;
}

// Asks for a normal shutdown and waits, without a time limit, until the process ends. Returns its
// exit code, or 128 plus the signal number if a signal ended it: SIGKILL (9) gives 137.
int stop_server(ServerProcess& server) {
    if (server.pid <= 0) return -1;
    kill(server.pid, SIGTERM);
    int status = 0;
    waitpid(server.pid, &status, 0);
    // Makes a second call return -1 at the guard above. The guard matters because kill with pid 0
    // or -1 would signal a whole group of processes.
    server.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

httplib::Client client_for(const ServerProcess& server) {
    httplib::Client cli("127.0.0.1", server.port);
    cli.set_read_timeout(60);
    return cli;
}

// Picks the matching file whose name sorts last, so "newest" holds as long as the part before the
// suffix sorts by time. A missing folder, no matching file or no "code: " line all give an empty
// string.
std::string latest_code(const std::string& outbox, const std::string& email, const std::string& purpose) {
    std::string newest;
    std::error_code ec;
    const std::string suffix = "-" + email + "-" + purpose + ".txt";
    for (const auto& entry : std::filesystem::directory_iterator(outbox, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 && name > newest)
            newest = name;
    }
    if (newest.empty()) return "";
    std::ifstream in(outbox + "/" + newest);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("code: ", 0) == 0) return line.substr(6);
    return "";
}

// A folder that does not exist counts as 0, so this can be called before anything has been
// written.
std::size_t outbox_count(const std::string& outbox) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(outbox, ec);
         !ec && it != std::filesystem::directory_iterator(); ++it)
        ++n;
    return n;
}

// Encodes 16-bit samples in memory. The callback appends each encoded piece to the result string,
// passed as client data. No seek callback is given, so the encoder cannot go back and fill in the
// total length in the header.
std::string encode_flac(const std::vector<std::int16_t>& interleaved, unsigned rate, unsigned channels) {
    std::string out;
    FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(enc, channels);
    FLAC__stream_encoder_set_bits_per_sample(enc, 16);
    FLAC__stream_encoder_set_sample_rate(enc, rate);
    auto write = [](const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, uint32_t, uint32_t,
                    void* data) {
        static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), bytes);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };
    FLAC__stream_encoder_init_stream(enc, write, nullptr, nullptr, nullptr, &out);
    std::vector<FLAC__int32> wide(interleaved.begin(), interleaved.end());
    // The encoder takes 32-bit samples and a count per channel: 32000 interleaved stereo values
    // are 16000 frames.
    FLAC__stream_encoder_process_interleaved(enc, wide.data(), static_cast<uint32_t>(wide.size() / channels));
    // Finishing flushes the last partial block through the callback, so the output is complete
    // only after this call.
    FLAC__stream_encoder_finish(enc);
    FLAC__stream_encoder_delete(enc);
    return out;
}

// A 440 Hz sine with the same value in each channel. Half a second at 16000 Hz in stereo is 8000
// frames, or 16000 samples.
std::vector<std::int16_t> tone(double seconds, unsigned rate, unsigned channels) {
    std::vector<std::int16_t> samples;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    for (std::size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            samples.push_back(
                static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate)));
    return samples;
}

// Speech-like mono sound at 16 kHz: a 150 Hz buzz with two overtones, swelling three times a
// second. A negative dip_at leaves out the dip.
std::vector<std::int16_t> voice(double seconds, double dip_at) {
    std::vector<std::int16_t> s(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / 16000;
        // Swings between 0.1 and 1.0. The three sines stay below 1.8 in sum, so the peak is under
        // 6000 * 1.8 = 10800 and fits 16 bits.
        double envelope = 0.55 - 0.45 * std::cos(2 * M_PI * 3 * t);
        // Cuts the level to a tenth for 50 ms on either side of dip_at.
        if (dip_at >= 0 && std::abs(t - dip_at) < 0.05) envelope *= 0.1;
        const double buzz = std::sin(2 * M_PI * 150 * t) + 0.5 * std::sin(2 * M_PI * 450 * t) +
                            0.3 * std::sin(2 * M_PI * 900 * t);
        s[i] = static_cast<std::int16_t>(6000 * envelope * buzz);
    }
    return s;
}

// Puts the audio part first, then the fields in the given order. The line break before each
// boundary belongs to the delimiter, not to the content, so the audio bytes arrive unchanged. The
// boundary must not occur in the content.
std::string multipart_body(const std::string& boundary, const std::string& audio,
                           const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"recording.flac\"\r\n"
                       "Content-Type: audio/flac\r\n\r\n" +
                       audio + "\r\n";
    for (const auto& [name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                value + "\r\n";
    return body + "--" + boundary + "--\r\n";
}

httplib::Result post_audio(httplib::Client& cli, const std::string& path, const std::string& token,
                           const std::string& audio,
                           const std::vector<std::pair<std::string, std::string>>& fields) {
    const std::string boundary = "velmoraTestBoundary7MA4YWxkTrZu0gW";
    httplib::Headers headers;
    // An empty token sends no Authorization header at all, which lets a test act as a caller who
    // is not signed in.
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return cli.Post(("/api/v1" + path).c_str(), headers, multipart_body(boundary, audio, fields),
                    ("multipart/form-data; boundary=" + boundary).c_str());
}

// Sends the bytes exactly as given and collects the reply until the server closes or stays silent
// for 10 seconds. A connection kept open therefore costs that whole wait.
std::string raw_exchange(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        pollfd pfd{fd, POLLIN, 0};
        while (poll(&pfd, 1, 10000) > 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return reply;
}

int connect_raw(int port, const char* source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    // The source port stays 0, so the system picks a free one.
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {
// How /proc/net/tcp names an IPv4 endpoint.
std::string proc_endpoint(const sockaddr_in& a) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", a.sin_addr.s_addr, ntohs(a.sin_port));
    return text;
}
}  // namespace

// Waits until the peer has taken in everything sent on fd, or no longer has an established
// connection. False means bytes were still queued at the deadline, or fd has no local address.
// Both ends must be on this machine, because the peer's own row in the table is read too.
bool wait_until_read_by_peer(int fd, int wait_ms) {
    sockaddr_in mine{}, theirs{};
    socklen_t length = sizeof mine;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return false;
    length = sizeof theirs;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return true;
    const std::string here = proc_endpoint(mine), there = proc_endpoint(theirs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    do {
        // Lines read "sl local remote st tx_queue:rx_queue ...".
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        // Reset for each pass: if the peer's row has vanished, peer_open stays false and the wait
        // ends.
        bool unsent = false, unread = false, peer_open = false;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto colon = queues.find(':');
            if (colon == std::string::npos) continue;
            // Our row shows bytes the peer has not yet acknowledged; the peer's row shows bytes
            // received but not yet read by its program. Both must be zero, since data can sit in
            // either place.
            if (local == here && remote == there)
                unsent = std::stoul(queues.substr(0, colon), nullptr, 16) > 0;
            if (local == there && remote == here) {
                peer_open = state == "01";  // ESTABLISHED
                unread = std::stoul(queues.substr(colon + 1), nullptr, 16) > 0;
            }
        }
        if (!peer_open || (!unsent && !unread)) return true;
        // Polling no descriptors is a 2 ms sleep between passes.
        poll(nullptr, 0, 2);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// The time limit applies to each wait for more data, not to the whole reply. With until_head it
// stops once the empty line after the headers has arrived, though part of the body may have come
// along.
std::string read_reply(int fd, int wait_ms, bool until_head) {
    std::string reply;
    char buffer[4096];
    pollfd pfd{fd, POLLIN, 0};
    while (poll(&pfd, 1, wait_ms) > 0) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
        if (until_head && reply.find("\r\n\r\n") != std::string::npos) break;
    }
    return reply;
}

int status_of(const std::string& reply) {
    // The prefix takes 9 characters and the code 3, hence 12. "HTTP/1.1 404 Not Found" gives 404;
    // an empty or cut-off reply gives 0.
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
    return std::atoi(reply.c_str() + 9);
}

// An empty result can mean a failed connection, a failed send or a server that sent nothing within
// the wait.
std::string raw_exchange_from(int port, const char* source, const std::string& request, int wait_ms) {
    const int fd = connect_raw(port, source);
    if (fd < 0) return "";
    std::string reply;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) reply = read_reply(fd, wait_ms);
    close(fd);
    return reply;
}

// Resident memory in KiB as the kernel reports it; -1 when the process is gone or has no such
// line, as with a zombie.
long rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Splits an event stream at its empty lines and parses each event's JSON. Format errors are
// recorded as test failures without stopping, so the events found so far are still returned.
std::vector<json> parse_events(const std::string& body) {
    std::vector<json> events;
    EXPECT_EQ(body.find('\r'), std::string::npos) << "the stream uses LF only";
    std::size_t pos = 0;
    while (pos < body.size()) {
        const auto end = body.find("\n\n", pos);
        if (end == std::string::npos) {
            ADD_FAILURE() << "event without its closing empty line: " << body.substr(pos);
            break;
        }
        const std::string event = body.substr(pos, end - pos);
        // Steps over both line feeds: an event of 13 characters at position 0 puts the next one at
        // 15.
        pos = end + 2;
        if (event.rfind(':', 0) == 0) {  // a comment (the heartbeat while recognition runs): no event
            EXPECT_EQ(event.find('\n'), std::string::npos) << event;
            continue;
        }
        EXPECT_EQ(event.rfind("data: ", 0), 0u) << event;
        EXPECT_EQ(event.find('\n'), std::string::npos) << "one data line per event: " << event;
        // With exceptions turned off, invalid JSON becomes a discarded value in the list, so the
        // count still matches the events received.
        events.push_back(json::parse(event.substr(6), nullptr, false));
    }
    return events;
}

}  // namespace velmora_server::test
