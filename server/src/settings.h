#pragma once
// Server settings: defaults, then environment variables, then command-line options.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace velmora_server {

struct Settings {
    std::string host = "127.0.0.1";
    int port = 8787;                       // 0 picks a free port (printed on standard output)
    std::string data_dir;                  // default: $XDG_DATA_HOME/velmora-server
    std::string db_path;                   // SQLite file or postgres:// URL; default: <data dir>/velmora.db
    std::string outbox_dir;                // default: <data dir>/outbox
    std::string latest_version = "0.1.9";  // answered by GET /api/v1/desktop/latest
    std::size_t max_upload_bytes = 10u * 1024 * 1024;
    int max_audio_seconds = 300;      // longest recording accepted for transcription
    std::string model_dir;            // pocketsphinx en-us model folder
    int threads = 16;                 // HTTP threads (each serves many connections)
    int decoders = 2;                 // speech decoders kept in memory (one per parallel recognition)
    int queue_seconds = 600;          // audio that may wait for a decoder; more is refused (503)
    int account_queue_seconds = 300;  // audio one account may have waiting for a decoder
    int client_queue_seconds = 300;   // audio one client address may have waiting for a decoder
    int hash_queue = 64;              // password hashes that may wait for a core; more answer 503
    std::size_t body_memory_bytes = 256u * 1024 * 1024;        // request bodies held in all
    std::size_t client_body_memory_bytes = 32u * 1024 * 1024;  // request bodies held per client address
    int max_piece_seconds = 6;              // speech without a pause is cut into pieces this long
    std::string decoder_args;               // extra pocketsphinx arguments ("-name value ...")
    int session_days = 30;                  // lifetime of a session token
    int max_connections = 512;              // open connections in all
    int max_client_connections = 64;        // open connections from one client address
    int request_timeout_seconds = 60;       // a request's head and body must arrive within this
    int live_deadline_seconds = 0;          // a live recording's request (0: max_audio_seconds + 30)
    int idle_timeout_seconds = 15;          // a connection with no traffic for this long is closed
    std::vector<std::string> public_hosts;  // host names accepted in Host besides the loopback names
    // Limits per client address (a.k.a. the peer's IP) and per account.
    int client_rate = 600;           // requests per minute per client address
    int auth_rate = 60;              // account requests (/api/auth) per minute per client address
    int account_rate = 300;          // requests per minute per signed-in account
    int guests_per_hour = 100;       // new guest accounts per hour per client address
    int codes_per_hour = 5;          // codes mailed per hour per e-mail address
    int client_codes_per_hour = 20;  // codes mailed per hour per client address
    // Minutes of audio one account may have recognised per UTC day (0: no quota).
    int daily_audio_minutes = 480;
    int database_connections = 8;  // PostgreSQL: connections each instance keeps (units side by side)
    // Proxies whose X-Forwarded-For names the real client address (others' is ignored).
    std::vector<std::string> trusted_proxies;
};

struct ShowHelp {};
struct SettingsError {
    std::string message;
};
using ParseResult = std::variant<Settings, ShowHelp, SettingsError>;

// Reads the environment through `getenv_fn` (so tests can pass their own) and then `args`
// (argv without the program name).
ParseResult parse_settings(const std::vector<std::string>& args, const char* (*getenv_fn)(const char*));

// "$XDG_DATA_HOME/velmora-server", else "$HOME/.local/share/velmora-server".
std::string default_data_dir(const char* (*getenv_fn)(const char*));

std::string help_text();

}  // namespace velmora_server
