/*
 * Writes the self-check's findings as text and reduces them to an exit status, working only on the
 * Check values passed in.
 */
#include "doctor/report.h"

#include <cstdio>

namespace velmora_desktop::doctor {

const char* verdict_word(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok: return "ok";
    case Verdict::Warning: return "warning";
    case Verdict::Failure: return "failure";
    }
    // Reached only by a value outside the enumerators; it counts as the worst verdict.
    return "failure";
}

std::string format_line(const Check& check) {
    // Holds only the padded columns, 23 characters for a name of up to 13. snprintf would cut a
    // very long name, while detail and advice are appended in full.
    char head[64];
    std::snprintf(head, sizeof head, "%-8s %-13s ", verdict_word(check.verdict), check.name.c_str());
    std::string line = head + check.detail;
    if (check.verdict != Verdict::Ok && !check.advice.empty()) line += " - " + check.advice;
    return line;
}

std::string summary_line(const std::vector<Check>& checks, double seconds) {
    int counts[3] = {0, 0, 0};
    // Uses the enumerator as index, so Verdict must keep the order Ok, Warning, Failure or the
    // totals below get the wrong labels.
    for (const auto& c : checks) ++counts[static_cast<int>(c.verdict)];
    auto plural = [](int n, const char* word, const char* words) { return std::to_string(n) + " " + (n == 1 ? word : words); };
    char took[32];
    std::snprintf(took, sizeof took, " (%.2f s)", seconds);
    return plural(static_cast<int>(checks.size()), "check", "checks") + ": " + std::to_string(counts[0]) + " ok, " +
           plural(counts[1], "warning", "warnings") + ", " + plural(counts[2], "failure", "failures") + took;
}

int exit_status(const std::vector<Check>& checks) {
    for (const auto& c : checks)
        if (c.verdict == Verdict::Failure) return 1;
    return 0;
}

}  // namespace velmora_desktop::doctor
