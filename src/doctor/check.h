#pragma once
// One finding of the self-check: a line the user reads, with what to do when it failed.
#include <string>

namespace velmora_desktop::doctor {

enum class Verdict { Ok, Warning, Failure };

struct Check {
    std::string name;    // "microphone", "secret store", ...
    Verdict verdict = Verdict::Ok;
    std::string detail;  // what was found
    std::string advice;  // one sentence telling the user what to do; set for every failure
};

inline Check ok(std::string name, std::string detail) { return {std::move(name), Verdict::Ok, std::move(detail), {}}; }
inline Check warning(std::string name, std::string detail, std::string advice = {}) {
    return {std::move(name), Verdict::Warning, std::move(detail), std::move(advice)};
}
inline Check failure(std::string name, std::string detail, std::string advice) {
    return {std::move(name), Verdict::Failure, std::move(detail), std::move(advice)};
}

}  // namespace velmora_desktop::doctor
