# Debian packages made by CPack from the normal build: `cmake --build <dir> --target package`
# writes velmora_<version>_<arch>.deb (the app) and velmora-server_<version>_<arch>.deb (the
# reference service, with a systemd user unit) into the build folder.
include(GNUInstallDirs)

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
# The entry is velmora.desktop rather than the app's identifier: the running app keeps a hidden
# per-user entry named after its identifier for the velmora: scheme, which would hide this one
# from the menus if the names were the same.
install(FILES packaging/linux/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
install(DIRECTORY icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT app)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT app)

set(CPACK_COMPONENTS_ALL app)
if(TARGET velmora-server)
  list(APPEND CPACK_COMPONENTS_ALL server)
  install(FILES packaging/linux/velmora-server.service DESTINATION lib/systemd/user COMPONENT server)
  install(FILES server/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora-server COMPONENT server)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Velmora)
# Each package's description below starts with its own synopsis; CPack would put the project's
# summary in front unless the summary is left at CPack's placeholder value.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_CONTACT "Velmora developers <dev@velmora.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies come from the shared libraries the programs link (dpkg-shlibdeps); only what they
# use without linking is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_APP_PACKAGE_NAME velmora)
set(CPACK_DEBIAN_APP_PACKAGE_SECTION utils)
# (Qt WebEngine's helper process, libqt6webenginecore6-bin, comes with its library's shlibs.)
# The session services dictation uses: a sound server and a Secret Service for the session token.
set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "pipewire-pulse | pulseaudio, gnome-keyring")
set(CPACK_DEBIAN_APP_DESCRIPTION "push-to-talk voice dictation for the desktop
Hold a shortcut anywhere, speak and let go: Velmora records the microphone,
sends the recording to the Velmora transcription service and types the text
into the program you are working in (or puts it on the clipboard). It lives in
the tray, keeps the session token in the Secret Service and runs on X11.

velmora --doctor checks the microphone, secret store, display, global
shortcut, service and typing, and says what to do about anything that would
make a dictation fail.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME velmora-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
# The speech model is data, not a linked library.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "pocketsphinx-en-us")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "reference account and transcription service for Velmora
A small self-hostable service with exactly the account, data and transcription
API the Velmora app uses: one SQLite file, offline speech recognition
(pocketsphinx, English), codes written to an outbox folder instead of mailed.
It listens on 127.0.0.1:8787, where the app looks by default. Start it for your
user with: systemctl --user enable --now velmora-server")

include(CPack)
