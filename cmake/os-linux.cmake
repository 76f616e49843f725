# Linux (X11) implementations of the platform layer.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_sources(velmora_platform PRIVATE
  src/platform/linux/keychain.cpp
  src/platform/linux/process.cpp
  src/platform/linux/desktop_entry.cpp
  src/platform/linux/desktop_integration.cpp
  src/platform/linux/files.cpp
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

# The session backend, chosen at start: X11, or a Wayland compositor (sway IPC bindings for the
# shortcut, the virtual keyboard protocol for typing) and the desktop portals it offers.
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client xkbcommon gio-2.0)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
set(velmora_protocols ${CMAKE_BINARY_DIR}/generated/wayland)
set(velmora_vk_xml ${CMAKE_SOURCE_DIR}/src/platform/linux/wayland/protocols/virtual-keyboard-unstable-v1.xml)
set(velmora_dc_xml ${CMAKE_SOURCE_DIR}/src/platform/linux/wayland/protocols/wlr-data-control-unstable-v1.xml)
add_custom_command(
  OUTPUT ${velmora_protocols}/virtual-keyboard-unstable-v1-client-protocol.h
         ${velmora_protocols}/virtual-keyboard-unstable-v1-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${velmora_protocols}
  COMMAND ${WAYLAND_SCANNER} client-header ${velmora_vk_xml} ${velmora_protocols}/virtual-keyboard-unstable-v1-client-protocol.h
  COMMAND ${WAYLAND_SCANNER} private-code ${velmora_vk_xml} ${velmora_protocols}/virtual-keyboard-unstable-v1-protocol.c
  DEPENDS ${velmora_vk_xml}
  VERBATIM)
add_custom_command(
  OUTPUT ${velmora_protocols}/wlr-data-control-unstable-v1-client-protocol.h
         ${velmora_protocols}/wlr-data-control-unstable-v1-protocol.c
  COMMAND ${CMAKE_COMMAND} -E make_directory ${velmora_protocols}
  COMMAND ${WAYLAND_SCANNER} client-header ${velmora_dc_xml} ${velmora_protocols}/wlr-data-control-unstable-v1-client-protocol.h
  COMMAND ${WAYLAND_SCANNER} private-code ${velmora_dc_xml} ${velmora_protocols}/wlr-data-control-unstable-v1-protocol.c
  DEPENDS ${velmora_dc_xml}
  VERBATIM)
target_sources(velmora_platform PRIVATE
  src/platform/linux/session.cpp
  src/platform/linux/session_choice.cpp
  src/platform/linux/session_facts.cpp
  src/platform/linux/global_keys_choice.cpp
  src/platform/linux/wayland/clipboard_control.cpp
  src/platform/linux/wayland/clipboard_wayland.cpp
  src/platform/linux/wayland/compositor_keymap.cpp
  src/platform/linux/wayland/keymap_plan.cpp
  src/platform/linux/wayland/kwin_focus.cpp
  src/platform/linux/wayland/layout_keys.cpp
  src/platform/linux/wayland/portal.cpp
  src/platform/linux/wayland/portal_keys.cpp
  src/platform/linux/wayland/portal_shortcuts.cpp
  src/platform/linux/wayland/paste_plan.cpp
  src/platform/linux/wayland/remote_desktop.cpp
  src/platform/linux/wayland/sway_ipc.cpp
  src/platform/linux/wayland/sway_keys.cpp
  src/platform/linux/wayland/typing_paste.cpp
  src/platform/linux/wayland/typing_wayland.cpp
  ${velmora_protocols}/virtual-keyboard-unstable-v1-client-protocol.h
  ${velmora_protocols}/wlr-data-control-unstable-v1-client-protocol.h
  ${velmora_protocols}/wlr-data-control-unstable-v1-protocol.c
  ${velmora_protocols}/virtual-keyboard-unstable-v1-protocol.c
)
target_include_directories(velmora_platform PRIVATE ${velmora_protocols})
target_link_libraries(velmora_platform PRIVATE PkgConfig::WAYLAND)
