/*
 * Turns environment variables and command-line arguments into one Settings value, with a single
 * table of options driving both the parsing and the help text. Each table entry carries its own
 * setter, so parse_settings only finds the entry and hands it the text. The environment is applied
 * first and the arguments over it, and paths still empty at the end are derived from the data
 * folder. Parsing stops at the first bad value and returns an error instead of half-filled
 * settings.
 */
#include "settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>

namespace velmora_server {
namespace {

// One row of the table. The same `apply` serves the flag and the environment variable, so both
// accept exactly the same values.
struct Option {
    const char* flag;
    const char* env;
    const char* help;
    // Returns false when it refuses the text. A setter may already have changed the Settings by
    // then, as the list options do, so the caller must drop that object after a refusal.
    std::function<bool(Settings&, const std::string&)> apply;
};

// The whole text must be one decimal number within [min, max], both ends included. std::from_chars
// skips no spaces and takes no leading plus, so " 5" and "+5" are refused, as are an empty text
// and a number too big for long long.
bool to_int(const std::string& text, long long min, long long max, long long& out) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The pointer test catches trailing text: for "8787x" the parse succeeds but stops at the x,
    // short of the end.
    return ec == std::errc{} && ptr == text.data() + text.size() && out >= min && out <= max;
}

// Makes a setter for a numeric field. The range applies to the number as typed, before `scale`:
// with a range of 1 to 1024 and a scale of 1024 * 1024, "10" passes and stores 10485760. When
// raising a maximum, check that the scaled result still fits the field's type, since the cast does
// not check it.
template <typename T>
std::function<bool(Settings&, const std::string&)> int_field(T Settings::*field, long long min, long long max,
                                                             long long scale = 1) {
    // Captures by copy, because the setter lives on in the table long after int_field has
    // returned.
    return [=](Settings& s, const std::string& v) {
        long long n = 0;
        if (!to_int(v, min, max, n)) return false;
        s.*field = static_cast<T>(n * scale);
        return true;
    };
}

// Makes a setter that refuses empty text. parse_settings relies on this: an empty path there means
// that nobody chose one, never that someone chose an empty one.
std::function<bool(Settings&, const std::string&)> text_field(std::string Settings::*field) {
    return [=](Settings& s, const std::string& v) {
        if (v.empty()) return false;
        s.*field = v;
        return true;
    };
}

// Built once, at the first call, and kept until the program ends, so pointers to its entries stay
// valid. The order matters in two ways: the help lists options in it, and where two entries set
// the same field (--db and --database both set db_path) the later one wins among environment
// variables. On the command line the one given last wins.
const std::vector<Option>& options() {
    static const std::vector<Option> list = {
        {"--host", "VELMORA_SERVER_HOST", "address to listen on (default 127.0.0.1)",
         text_field(&Settings::host)},
        {"--port", "VELMORA_SERVER_PORT", "TCP port (default 8787; 0 = any free port)",
         int_field(&Settings::port, 0, 65535)},
        {"--data-dir", "VELMORA_SERVER_DATA_DIR",
         "folder for the database and the outbox (default $XDG_DATA_HOME/velmora-server)",
         text_field(&Settings::data_dir)},
        {"--db", "VELMORA_SERVER_DB", "SQLite database file (default <data dir>/velmora.db)",
         text_field(&Settings::db_path)},
        {"--database", "VELMORA_SERVER_DATABASE",
         "the store: a SQLite file, or a PostgreSQL URL postgres://user@host/db (default <data "
         "dir>/velmora.db)",
         text_field(&Settings::db_path)},
        {"--outbox", "VELMORA_SERVER_OUTBOX", "folder for e-mailed codes (default <data dir>/outbox)",
         text_field(&Settings::outbox_dir)},
        {"--latest-version", "VELMORA_SERVER_LATEST_VERSION",
         "desktop version announced as the latest (default 0.1.9)", text_field(&Settings::latest_version)},
        {"--max-upload-mb", "VELMORA_SERVER_MAX_UPLOAD_MB", "largest accepted upload in MiB (default 10)",
         int_field(&Settings::max_upload_bytes, 1, 1024, 1024 * 1024)},
        {"--max-audio-seconds", "VELMORA_SERVER_MAX_AUDIO_SECONDS",
         "longest accepted recording in seconds (default 300)",
         int_field(&Settings::max_audio_seconds, 1, 3600)},
        {"--model-dir", "VELMORA_SERVER_MODEL_DIR", "pocketsphinx en-us model folder",
         text_field(&Settings::model_dir)},
        {"--threads", "VELMORA_SERVER_THREADS", "HTTP threads, each serving many connections (default 16)",
         int_field(&Settings::threads, 1, 512)},
        {"--decoders", "VELMORA_SERVER_DECODERS", "speech decoders, i.e. parallel recognitions (default 2)",
         int_field(&Settings::decoders, 1, 64)},
        {"--queue-seconds", "VELMORA_SERVER_QUEUE_SECONDS",
         "seconds of audio that may wait for a decoder; beyond it answers 503 (default 600)",
         int_field(&Settings::queue_seconds, 1, 86400)},
        {"--account-queue-seconds", "VELMORA_SERVER_ACCOUNT_QUEUE_SECONDS",
         "seconds of audio one account may have waiting for a decoder (default 300)",
         int_field(&Settings::account_queue_seconds, 1, 86400)},
        {"--client-queue-seconds", "VELMORA_SERVER_CLIENT_QUEUE_SECONDS",
         "seconds of audio one client address may have waiting for a decoder (default 300)",
         int_field(&Settings::client_queue_seconds, 1, 86400)},
        {"--hash-queue", "VELMORA_SERVER_HASH_QUEUE",
         "password checks that may wait for a core; beyond it answers 503 (default 64)",
         int_field(&Settings::hash_queue, 1, 100000)},
        {"--body-memory-mb", "VELMORA_SERVER_BODY_MEMORY_MB",
         "MiB of request bodies held while they arrive, in all (default 256)",
         int_field(&Settings::body_memory_bytes, 1, 1 << 20, 1024 * 1024)},
        {"--client-body-memory-mb", "VELMORA_SERVER_CLIENT_BODY_MEMORY_MB",
         "MiB of request bodies held while they arrive, per client address (default 32)",
         int_field(&Settings::client_body_memory_bytes, 1, 1 << 20, 1024 * 1024)},
        {"--max-piece-seconds", "VELMORA_SERVER_MAX_PIECE_SECONDS",
         "longest piece of speech recognised as one (default 6)",
         int_field(&Settings::max_piece_seconds, 2, 60)},
        {"--decoder-args", "VELMORA_SERVER_DECODER_ARGS",
         "extra pocketsphinx arguments, e.g. \"-beam 1e-45\" (default: none beyond the tuned set)",
         text_field(&Settings::decoder_args)},
        {"--session-days", "VELMORA_SERVER_SESSION_DAYS", "session lifetime in days (default 30)",
         int_field(&Settings::session_days, 1, 3650)},
        {"--max-connections", "VELMORA_SERVER_MAX_CONNECTIONS", "open connections in all (default 512)",
         int_field(&Settings::max_connections, 1, 100000)},
        {"--max-client-connections", "VELMORA_SERVER_MAX_CLIENT_CONNECTIONS",
         "open connections from one client address (default 64)",
         int_field(&Settings::max_client_connections, 1, 100000)},
        {"--live-deadline", "VELMORA_SERVER_LIVE_DEADLINE",
         "seconds a live recording may keep its request open (default: --max-audio-seconds + 30)",
         int_field(&Settings::live_deadline_seconds, 1, 86400)},
        {"--request-timeout", "VELMORA_SERVER_REQUEST_TIMEOUT",
         "seconds in which a request's headers and body must arrive (default 60)",
         int_field(&Settings::request_timeout_seconds, 1, 3600)},
        {"--public-host", "VELMORA_SERVER_PUBLIC_HOST",
         "host names clients may use besides 127.0.0.1, localhost and [::1], comma-separated (default none)",
         [](Settings& s, const std::string& v) {
             // A new list replaces the earlier one, so hosts given as an option are not added to
             // those from the environment.
             s.public_hosts.clear();
             // `<=` rather than `<` lets a trailing comma be noticed: "a.org," has 6 characters,
             // the second round starts at 6, finds an empty name and refuses the value. After the
             // last name `start` is size + 1, which ends the loop.
             for (std::size_t start = 0; start <= v.size();) {
                 std::size_t end = v.find(',', start);
                 if (end == std::string::npos) end = v.size();
                 std::string name = v.substr(start, end - start);
                 // std::tolower is undefined for negative values, which a plain char can hold for
                 // non-ASCII bytes, hence the cast to unsigned char.
                 for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                 if (name.empty() || name.find_first_of(" /:@") != std::string::npos) return false;
                 s.public_hosts.push_back(name);
                 start = end + 1;
             }
             return true;
         }},
        {"--client-rate", "VELMORA_SERVER_CLIENT_RATE",
         "requests per minute per client address (default 600)",
         int_field(&Settings::client_rate, 1, 10000000)},
        {"--auth-rate", "VELMORA_SERVER_AUTH_RATE",
         "account requests (/api/auth) per minute per client address (default 60)",
         int_field(&Settings::auth_rate, 1, 10000000)},
        {"--account-rate", "VELMORA_SERVER_ACCOUNT_RATE",
         "requests per minute per signed-in account (default 300)",
         int_field(&Settings::account_rate, 1, 10000000)},
        {"--guests-per-hour", "VELMORA_SERVER_GUESTS_PER_HOUR",
         "new guest accounts per hour per client address (default 100)",
         int_field(&Settings::guests_per_hour, 1, 10000000)},
        {"--codes-per-hour", "VELMORA_SERVER_CODES_PER_HOUR",
         "codes mailed per hour per e-mail address (default 5)",
         int_field(&Settings::codes_per_hour, 1, 10000000)},
        {"--client-codes-per-hour", "VELMORA_SERVER_CLIENT_CODES_PER_HOUR",
         "codes mailed per hour per client address (default 20)",
         int_field(&Settings::client_codes_per_hour, 1, 10000000)},
        {"--daily-audio-minutes", "VELMORA_SERVER_DAILY_AUDIO_MINUTES",
         "minutes of audio one account may have recognised per UTC day; 0 = no quota (default 480)",
         int_field(&Settings::daily_audio_minutes, 0, 1440 * 100)},
        {"--database-connections", "VELMORA_SERVER_DATABASE_CONNECTIONS",
         "PostgreSQL connections this instance keeps (default 8)",
         int_field(&Settings::database_connections, 1, 1000)},
        {"--trusted-proxy", "VELMORA_SERVER_TRUSTED_PROXY",
         "addresses of reverse proxies whose X-Forwarded-For is believed, comma-separated (default none)",
         [](Settings& s, const std::string& v) {
             // Replaces any earlier list and splits it as --public-host does, so an empty entry or
             // a trailing comma refuses the whole value.
             s.trusted_proxies.clear();
             for (std::size_t start = 0; start <= v.size();) {
                 std::size_t end = v.find(',', start);
                 if (end == std::string::npos) end = v.size();
                 std::string address = v.substr(start, end - start);
                 if (address.empty() ||
                     address.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos)
                     return false;
                 s.trusted_proxies.push_back(address);
                 start = end + 1;
             }
             return true;
         }},
        {"--idle-timeout", "VELMORA_SERVER_IDLE_TIMEOUT",
         "seconds after which a silent connection is closed (default 15)",
         int_field(&Settings::idle_timeout_seconds, 1, 3600)},
    };
    return list;
}

}  // namespace

// The lookup function is a parameter, so the result depends only on what the caller supplies. A
// variable set to nothing counts as unset, and without either variable the path is relative to the
// working directory: "./.local/share/velmora-server".
std::string default_data_dir(const char* (*getenv_fn)(const char*)) {
    const char* xdg = getenv_fn("XDG_DATA_HOME");
    if (xdg && *xdg) return std::string(xdg) + "/velmora-server";
    const char* home = getenv_fn("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/velmora-server";
}

std::string help_text() {
    std::string text =
        "Usage: velmora-server [options]\n"
        "Velmora reference service: accounts, user data and offline transcription over HTTP.\n\n"
        "Each option can also be given as the environment variable shown; options win.\n\n";
    for (const auto& o : options()) {
        std::string left = "  " + std::string(o.flag) + " VALUE";
        // Pads to column 28 but always leaves at least one space: "  --port VALUE" grows from 14
        // to 28 characters, while "  --client-body-memory-mb VALUE", at 31, becomes 32 and pushes
        // its description right.
        left.resize(std::max<std::size_t>(left.size() + 1, 28), ' ');
        text += left;
        text += std::string(o.help) + "  [" + o.env + "]\n";
    }
    text +=
        "  --help                    show this text\n\n"
        "The default data dir is $XDG_DATA_HOME/velmora-server or ~/.local/share/velmora-server.\n";
    return text;
}

// Returns settings, an error or a request for help. The sources must keep this order, since each
// setter simply overwrites: environment, then arguments, then derived defaults.
ParseResult parse_settings(const std::vector<std::string>& args, const char* (*getenv_fn)(const char*)) {
    Settings s;
    for (const auto& o : options()) {
        const char* value = getenv_fn(o.env);
        // An empty variable is skipped as if unset, whereas an empty value on the command line
        // reaches the setter, so "--host=" is an error.
        if (value && *value && !o.apply(s, value))
            return SettingsError{std::string("Invalid value for ") + o.env + ": " + value};
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "--help" || arg == "-h") return ShowHelp{};
        std::string value;
        bool has_value = false;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const Option* match = nullptr;
        for (const auto& o : options())
            if (arg == o.flag) match = &o;
        if (!match) return SettingsError{"Unknown option: " + arg + " (see --help)"};
        if (!has_value) {
            if (i + 1 >= args.size()) return SettingsError{"Missing value for " + arg};
            // Moves `i` past the value so that the loop does not read it as an option. The next
            // argument is taken even when it starts with a dash, which lets --decoder-args receive
            // "-beam 1e-45".
            value = args[++i];
        }
        if (!match->apply(s, value)) return SettingsError{"Invalid value for " + arg + ": " + value};
    }
    // The data folder must be settled first, because the two paths below are built from it: with
    // "--data-dir /srv/v" alone, the database becomes /srv/v/velmora.db and the outbox
    // /srv/v/outbox.
    if (s.data_dir.empty()) s.data_dir = default_data_dir(getenv_fn);
    if (s.db_path.empty()) s.db_path = s.data_dir + "/velmora.db";
    if (s.outbox_dir.empty()) s.outbox_dir = s.data_dir + "/outbox";
    if (s.model_dir.empty()) s.model_dir = VELMORA_SERVER_MODEL_DIR;
    return s;
}

}  // namespace velmora_server
