#pragma once
// Text insertion into the focused application. Each call creates its own keyboard-synthesis
// instance, uses it for this one text and drops it; nothing is kept between calls. Any thread
// (blocks it while typing); no lock is taken.
#include <optional>
#include <string>

namespace velmora_desktop::typing {

// Enters the whole text exactly as given. Returns the failure text (creating the instance, or
// entering the text; characters already entered stay).
std::optional<std::string> type_text(const std::string& text);

// The same, with a 5 ms pause between creating the instance and entering the text. Used for the
// tokens of a transcription stream.
std::optional<std::string> type_token(const std::string& text);

}  // namespace velmora_desktop::typing
