# Linux (X11) implementations of the platform layer.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_sources(velmora_platform PRIVATE
  src/platform/linux/keychain.cpp
  src/platform/linux/process.cpp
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

# Taskbar entry (activation policy stand-in) and the focused window, through Xlib.
pkg_check_modules(XDESKTOP REQUIRED IMPORTED_TARGET x11)
target_sources(velmora_platform PRIVATE src/platform/linux/desktop_windows.cpp)
target_link_libraries(velmora_platform PRIVATE PkgConfig::XDESKTOP)
