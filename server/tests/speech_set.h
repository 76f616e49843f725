#pragma once
// The service's speech set: sentences spoken by flite (voice kal16) as 16 kHz mono FLAC, and the
// word error rate against them. Needs VELMORA_FLITE and VELMORA_SOX (paths of the programs).
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace velmora_server::test {

inline const std::vector<std::string>& speech_sentences() {
    static const std::vector<std::string> sentences = {
        "please send the report to the finance team before friday",
        "the weather today is sunny with a light breeze",
        "i would like to schedule a meeting for next tuesday",
        "can you remind me to call my mother tonight",
        "the train leaves the station at seven in the morning",
        "we need to buy milk bread and eggs from the store",
        "my favorite color is blue and my brother likes green",
        "the children played in the park after school",
        "thank you for your help with the project",
        "she opened the window to let in some fresh air",
        "the doctor said i should drink more water every day",
        "our team finished the new design last week",
    };
    return sentences;
}

inline std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

inline std::size_t edit_distance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// `text` spoken into <dir>/<name>.flac by the flite voice `voice`; the FLAC bytes, or "" when
// flite or sox failed. Text with full stops between sentences gets the speaker's pauses between them.
inline std::string speak(const std::string& dir, const std::string& name, const std::string& text,
                         const std::string& sox_effects = "", const std::string& voice = "kal16") {
    const std::string base = dir + "/" + name;
    std::ofstream(base + ".txt") << text << "\n";
    const std::string cmd = std::string(VELMORA_FLITE) + " -voice " + voice + " -f '" + base + ".txt' -o '" +
                            base + ".wav' && " + VELMORA_SOX + " '" + base + ".wav' -r 16000 -c 1 -b 16 '" +
                            base + ".flac' " + sox_effects;
    if (std::system(cmd.c_str()) != 0) return "";
    std::ifstream in(base + ".flac", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace velmora_server::test
