#include "fixtures.h"

#include <cstdlib>
#include <fstream>
#include <memory>

namespace velmora_server::bench {
namespace {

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

std::string ten_second_recording() {
  static const std::string flac = [] {
    const std::string dir = shared_server().dir;
    std::ofstream(dir + "/speech.txt")
        << "please send the report to the finance team before friday. the weather today is sunny with a light "
           "breeze. i would like to schedule a meeting for next tuesday. thank you for your help.\n";
    const std::string cmd = std::string(VELMORA_FLITE) + " -voice kal16 -f '" + dir + "/speech.txt' -o '" + dir +
                            "/speech.wav' && " + VELMORA_SOX + " '" + dir + "/speech.wav' -r 16000 -c 1 -b 16 '" + dir +
                            "/speech.flac' trim 0 10";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("flite/sox failed");
    std::ifstream in(dir + "/speech.flac", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return flac;
}

}  // namespace velmora_server::bench
