# Linux (X11) implementations of the platform layer.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_sources(velmora_platform PRIVATE
  src/platform/linux/keychain.cpp
  src/platform/linux/process.cpp
  src/platform/linux/desktop_entry.cpp
  src/platform/linux/desktop_integration.cpp
)
target_link_libraries(velmora_platform PRIVATE PkgConfig::LIBSECRET)

# Typing text and the accessibility stand-in: raw XTest on the X display.
pkg_check_modules(XTYPING REQUIRED IMPORTED_TARGET x11 xtst)
target_sources(velmora_platform PRIVATE
  src/platform/linux/accessibility.cpp
  src/platform/linux/typing.cpp
  src/platform/linux/typing_plan.cpp
)
target_link_libraries(velmora_platform PRIVATE PkgConfig::XTYPING)

# Microphone capture: libpulse with its threaded main loop (also serves PipeWire).
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
target_sources(velmora_platform PRIVATE
  src/platform/linux/audio_input_host.cpp
  src/platform/linux/audio_input_stream.cpp
)
target_link_libraries(velmora_platform PRIVATE PkgConfig::LIBPULSE)

# Taskbar entry (activation policy stand-in) and the focused window, through XCB (errors as values).
pkg_check_modules(XDESKTOP REQUIRED IMPORTED_TARGET xcb)
target_sources(velmora_platform PRIVATE src/platform/linux/desktop_windows.cpp)
target_link_libraries(velmora_platform PRIVATE PkgConfig::XDESKTOP)

# The hotkey tap's key source (XInput2 raw keys + XKB state), global key grabs, settings tools.
pkg_check_modules(XKEYS REQUIRED IMPORTED_TARGET x11 x11-xcb xcb xi)
target_sources(velmora_platform PRIVATE
  src/platform/linux/global_keys.cpp
  src/platform/linux/key_codes.cpp
  src/platform/linux/key_source.cpp
  src/platform/linux/settings_tools.cpp
)
target_link_libraries(velmora_platform PRIVATE PkgConfig::XKEYS)

# The self-check's questions about the session: display extensions, a keystroke to our own
# window, the secret store's state, a running instance.
pkg_check_modules(XPROBES REQUIRED IMPORTED_TARGET x11 x11-xcb xcb xtst xi)
target_sources(velmora_platform PRIVATE
  src/platform/linux/probe_display.cpp
  src/platform/linux/probe_instance.cpp
  src/platform/linux/probe_secrets.cpp
)
target_link_libraries(velmora_platform PRIVATE PkgConfig::XPROBES)
