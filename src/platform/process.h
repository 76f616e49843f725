#pragma once
// Programs and processes.
#include <optional>
#include <string>
#include <vector>

namespace velmora_desktop::platform {

// The build's target system: "macos" on macOS, "linux" on Linux.
const char* os_name();

// Absolute path of the running program.
std::optional<std::string> current_exe();

// Starts a program with an argument vector (no shell), inheriting the standard streams and
// adding `env` ("NAME=value") to this process's environment. Does not wait. Returns the error.
std::optional<std::string> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                          const std::vector<std::string>& env = {});

// Sets the allocator up for a process that runs for weeks and starts short-lived threads all the
// time (a few per dictation): their heaps share a small number of arenas instead of each new
// thread spreading what it keeps over one more. Call first thing in main, before any thread.
void prepare_allocator();

// Hands the heap memory this process has freed back to the system. Freed memory otherwise stays
// with the allocator, spread over the per-thread heaps of threads long gone; call it when a burst
// of work (a dictation) is over, on a thread nobody waits for.
void return_free_memory();

// From this call on, a request to end the program (SIGTERM from a session that logs out or a
// service manager, SIGINT, SIGHUP) no longer ends it on the spot: each request writes a byte to a
// pipe, whose read end is returned, so the event loop can end the program as its Quit does, with
// the pages' storage written out. -1 when requests cannot be watched (the program then ends at
// once, as before).
int watch_end_requests();

}  // namespace velmora_desktop::platform
