#pragma once
// The transcription's slice of the program's state: where the service is, the session token it
// is called with (both set by the pages' commands), the generation that tells a stream's
// events from those of a newer one, and where recordings are kept until their words arrive.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/locked.h"
#include "platform/files.h"
#include "transcribe/kept.h"

namespace velmora_desktop::transcribe {

struct LiveRecording;  // live.cpp

struct ServiceState {
    explicit ServiceState(std::string api_base) : api_url(std::move(api_base)) {}

    Locked<std::string> api_url;
    Locked<std::optional<std::string>> auth_token;
    // Shared by reference count: a stream's dispatcher outlives the command that started it.
    std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
    // None where the system has no data folder: dictation then works without keeping.
    Locked<std::optional<std::filesystem::path>> kept_folder{kept_recordings_folder()};
    kept::Limits kept_limits;
    // The live upload of the recording now being made (live.h); the language and level the next
    // live upload asks for (the level as the page sets it, at its start and whenever the user
    // changes it, and both as the last transcription asked for them); and an address whose
    // service has no live route, so the next recordings there are not offered to it.
    Locked<std::shared_ptr<LiveRecording>> live;
    Locked<std::pair<std::optional<std::string>, std::optional<std::string>>> last_asked;
    Locked<std::string> live_missing_at;

    static std::optional<std::filesystem::path> kept_recordings_folder() {
        auto data = platform::user_data_folder();
        if (!data) return std::nullopt;
        return *data / "recordings";
    }
};

}  // namespace velmora_desktop::transcribe
