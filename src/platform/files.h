#pragma once
// The user's own files: the per-user data folder and private, all-or-nothing writes.
// Linux: $XDG_DATA_HOME (or ~/.local/share) and POSIX files; macOS: Application Support.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora_desktop::platform {

// The folder where this program keeps the user's data ("<data home>/velmora"); none when the
// system has no such place (no home folder). Not created here.
std::optional<std::filesystem::path> user_data_folder();

// Creates `folder` (and its parents) readable by the user alone. Returns the error.
std::optional<std::string> make_private_folder(const std::filesystem::path& folder);

// Writes `size` bytes to `path` readable by the user alone, all or nothing: a temporary file
// beside it, renamed over `path` once complete. Returns the error; on failure no partial file is
// left under either name. The file outlives this process from then on; that it outlives a
// system crash takes `flush_to_disk`, which waits for the disk.
std::optional<std::string> write_private_file(const std::filesystem::path& path, const std::uint8_t* data,
                                              std::size_t size);

// Waits until `file` and the entry naming it in its folder are on the disk. Returns the error.
std::optional<std::string> flush_to_disk(const std::filesystem::path& file);

}  // namespace velmora_desktop::platform
