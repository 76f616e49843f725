/*
 * Supplies the benchmarks with a running server, spoken test audio and readings of CPU time and
 * machine load. The server starts on first use and lives until exit; the audio is synthesised
 * inside its directory, so asking for a recording also starts the server. Finished recordings stay
 * in memory by length, and the load figures come from /proc.
 */
#include "fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace velmora_server::bench {
namespace {

// Members initialise in order, so `dir` exists before the server starts in it; the destructor
// stops the server before removing that directory.
struct Running {
    std::string dir = test::make_temp_dir();
    test::ServerProcess server = test::start_server(dir);
    ~Running() {
        test::stop_server(server);
        test::remove_tree(dir);
    }
};

}  // namespace

test::ServerProcess& shared_server() {
    static Running running;
    return running.server;
}

std::string recording(int seconds) {
    static std::mutex mutex;
    static std::map<int, std::string> made;
    // Held during synthesis too, so two callers never write the same files at once.
    std::lock_guard lock(mutex);
    if (auto it = made.find(seconds); it != made.end()) return it->second;
    const std::string dir = shared_server().dir;
    const std::string base = dir + "/speech" + std::to_string(seconds);
    {
        // The inner scope closes the file, which flushes the text before flite reads it.
        std::ofstream text(base + ".txt");
        // About 10.8 s per round; the cut lands wherever the length falls.
        for (int spoken = 0; spoken < seconds + 11; spoken += 11)
            text << "please send the report to the finance team before friday. the weather today is sunny "
                    "with a light "
                    "breeze. i would like to schedule a meeting for next tuesday. thank you for your help. ";
        text << "\n";
    }
    const std::string cmd = std::string(VELMORA_FLITE) + " -voice kal16 -f '" + base + ".txt' -o '" + base +
                            ".wav' && " + VELMORA_SOX + " '" + base + ".wav' -r 16000 -c 1 -b 16 '" + base +
                            ".flac' trim 0 " + std::to_string(seconds);
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("flite/sox failed");
    std::ifstream in(base + ".flac", std::ios::binary);
    // Stored only after success, so a call that threw is tried afresh next time.
    return made[seconds] = std::string(std::istreambuf_iterator<char>(in), {});
}

double process_cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Fields after the command name (which may hold spaces) start at its closing parenthesis.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Skipping the parenthesis and the space lands on field 3, which is why the loop below counts
    // from 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stod(field);
        if (i == 15) stime = std::stod(field);
    }
    // Both values are in clock ticks: 250 ticks at 100 per second give 2.5 s.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

}  // namespace velmora_server::bench
