#pragma once
// Turns a raw transcript into the polished text for an enhancement level. Plain deterministic
// rules over words; pure functions, callable from any thread.
#include <optional>
#include <string>
#include <vector>

namespace velmora_server {

enum class Enhancement { None, Light, Standard, Heavy };

// "NONE", "LIGHT", "STANDARD", "HEAVY" (case-sensitive, as the app sends them).
std::optional<Enhancement> parse_enhancement(const std::string& text);
const char* enhancement_name(Enhancement level);

bool is_writing_style(const std::string& style);  // "AUTO", "FORMAL", "INFORMAL", "CHEEKY"

// NONE: the raw text unchanged.
// LIGHT: capitals ("I", first word) and closing punctuation ("?" after a question opener).
// STANDARD: LIGHT after dropping filler words (uh, um, ...) and immediately repeated words.
// HEAVY: STANDARD with the writing style applied: FORMAL expands contractions and casual words,
//        INFORMAL contracts, CHEEKY contracts and ends with "!"; AUTO leaves the words alone.
std::string polish(const std::string& raw, Enhancement level, const std::string& writing_style);

// Polishes a transcript that arrives in parts (the recognised pieces of one recording, in order)
// and hands out each word as soon as no later word can change it: the tokens of `add` and
// `finish` put back to back are exactly polish(all parts joined by spaces, level, style). A word
// is held back while a later one could still drop it, merge with it, or end the sentence after it.
class PolishStream {
public:
    PolishStream(Enhancement level, std::string writing_style);
    std::vector<std::string> add(const std::string& raw_part);
    std::vector<std::string> finish();

private:
    void take(std::vector<std::string>& tokens, bool last);
    std::string emit(std::string word);

    Enhancement level_;
    std::string style_;
    std::vector<std::string> kept_;  // after fillers and repeats, waiting for the style rules
    std::string last_kept_;          // for dropping a word repeated across parts
    std::string held_;               // the newest finished word, not yet sent
    std::string first_;              // the sentence's first word, lower case ("" before it)
    bool any_ = false;               // a word has been sent
};

// The text as the stream's "token" pieces: each word with its leading space (none before the
// first), so that the pieces put back to back give exactly `text`.
std::vector<std::string> split_tokens(const std::string& text);

}  // namespace velmora_server
