# Linux (X11) implementations of the platform layer.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_sources(velmora_platform PRIVATE
  src/platform/linux/keychain.cpp
  src/platform/linux/process.cpp
  src/platform/linux/desktop_integration.cpp
)
target_link_libraries(velmora_platform PRIVATE PkgConfig::LIBSECRET)
