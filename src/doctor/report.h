#pragma once
// How the self-check's findings are written and what its exit status is.
#include <string>
#include <vector>

#include "doctor/check.h"

namespace velmora_desktop::doctor {

const char* verdict_word(Verdict verdict);  // "ok", "warning", "failure"

// One line, without the line break: verdict, check name, what was found, and for a warning or a
// failure with advice, "- what to do".
std::string format_line(const Check& check);

// "6 checks: 4 ok, 1 warning, 1 failure (0.42 s)"
std::string summary_line(const std::vector<Check>& checks, double seconds);

// 0 when nothing failed (warnings included), 1 otherwise.
int exit_status(const std::vector<Check>& checks);

}  // namespace velmora_desktop::doctor
