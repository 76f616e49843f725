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

// The text as the stream's "token" pieces: each word with its leading space (none before the
// first), so that the pieces put back to back give exactly `text`.
std::vector<std::string> split_tokens(const std::string& text);

}  // namespace velmora_server
