#pragma once
// The clipboard through the compositor's clipboard-control protocol (zwlr_data_control_v1: KWin,
// wlroots compositors): read every type of the current selection, offer contents of our own, see
// when a program reads them, and give the user's contents back. One connection for the process,
// served by a thread of its own, so that what we offer stays readable after the call returns.
// Any thread; the calls are short and bounded.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora_desktop::platform::clipboard_control {

struct Item {
    std::string type;  // MIME type, e.g. "text/plain;charset=utf-8", "image/png"
    std::string data;
};

struct Contents {
    bool present = false;     // false: the clipboard was empty
    std::vector<Item> items;  // every type it offered, with its bytes
};

// Connects, or finds the connection working; the failure text otherwise.
std::optional<std::string> open();

// The clipboard's current contents, every type read (each bounded in size and time; a type
// that cannot be read is left out). `error` says why nothing could be read.
Contents snapshot(std::string& error);

// Makes `contents` the clipboard (or empties it when !present), served from this process until
// another program takes the clipboard. Returns the source's number for the calls below, 0 on
// failure (with `error`).
uint64_t offer(const Contents& contents, std::string& error);

// How many times programs have asked our source for its data so far.
unsigned reads(uint64_t source);

// Waits until the source was asked for its data more than `after` times and those answers were
// written, up to `timeout`; false when no program read it in time.
bool wait_for_read(uint64_t source, unsigned after, std::chrono::milliseconds timeout);

// Whether our source is still the clipboard (no other program took it since).
bool still_selected(uint64_t source);

}  // namespace velmora_desktop::platform::clipboard_control
