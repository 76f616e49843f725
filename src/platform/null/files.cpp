/*
 * Touches no disk: there is no data folder, and making a folder, writing or flushing fails with
 * the shared text, so a caller is never told that its data was kept.
 */
#include "platform/files.h"

#include "platform/null/unavailable.h"

namespace velmora_desktop::platform {

std::optional<std::filesystem::path> user_data_folder() { return std::nullopt; }

std::optional<std::string> make_private_folder(const std::filesystem::path&) { return null::kUnavailable; }

std::optional<std::string> write_private_file(const std::filesystem::path&, const std::uint8_t*,
                                              std::size_t) {
    return null::kUnavailable;
}

std::optional<std::string> flush_to_disk(const std::filesystem::path&) { return null::kUnavailable; }

}  // namespace velmora_desktop::platform
