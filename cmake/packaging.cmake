# Debian packages made by CPack from the normal build: `cmake --build <dir> --target package`
# writes velmora_<version>_<arch>.deb (the app) and velmora-server_<version>_<arch>.deb (the
# reference service, with a systemd user unit) into the build folder.
include(GNUInstallDirs)

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
# The entry is velmora.desktop rather than the app's identifier: a copy of the app outside a
# package keeps a hidden per-user entry named after its identifier for the velmora: scheme, which
# would hide this one from the menus if the names were the same. The installed app finds this
# entry by that name (its program's name + .desktop) and makes it the scheme's handler.
install(FILES packaging/linux/velmora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
install(DIRECTORY icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons COMPONENT app)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT app)

# What Debian asks of every package: a copyright file, the changelog (gzipped, as it is a native
# package) and a manual page for each program, made from its --help text when the program is
# built (help2man), so the page says what the program does.
set(velmora_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
add_custom_command(OUTPUT ${velmora_pkg_dir}/changelog.gz
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${velmora_pkg_dir}
                   COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/linux/changelog > ${velmora_pkg_dir}/changelog.gz
                   DEPENDS packaging/linux/changelog VERBATIM)
set(velmora_pkg_outputs ${velmora_pkg_dir}/changelog.gz)
find_program(VELMORA_HELP2MAN help2man)
if(NOT VELMORA_HELP2MAN)
  message(WARNING "help2man not found: the packages get no manual pages (scripts/deps.sh installs it)")
endif()
function(velmora_man_page target summary)
  if(VELMORA_HELP2MAN)
    add_custom_command(OUTPUT ${velmora_pkg_dir}/${target}.1.gz
                       COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${VELMORA_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${target}>
                               -DNAME=${summary} -DVERSION=${PROJECT_VERSION} -DOUTPUT=${velmora_pkg_dir}/${target}.1.gz
                               -P ${PROJECT_SOURCE_DIR}/packaging/linux/man_page.cmake
                       DEPENDS ${target} packaging/linux/man_page.cmake VERBATIM)
    set(velmora_pkg_outputs ${velmora_pkg_outputs} ${velmora_pkg_dir}/${target}.1.gz PARENT_SCOPE)
  endif()
endfunction()
function(velmora_package_docs component package)
  install(FILES ${velmora_pkg_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
  install(FILES packaging/linux/copyright.${package} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          RENAME copyright COMPONENT ${component})
  if(VELMORA_HELP2MAN)
    install(FILES ${velmora_pkg_dir}/${package}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  endif()
endfunction()

set(CPACK_COMPONENTS_ALL app)
velmora_man_page(velmora "push-to-talk voice dictation for the desktop")
velmora_package_docs(app velmora)
if(TARGET velmora-server)
  list(APPEND CPACK_COMPONENTS_ALL server)
  install(FILES packaging/linux/velmora-server.service DESTINATION lib/systemd/user COMPONENT server)
  install(FILES server/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora-server COMPONENT server)
  velmora_man_page(velmora-server "reference account and transcription service for Velmora")
  velmora_package_docs(server velmora-server)
endif()
add_custom_target(velmora_package_docs ALL DEPENDS ${velmora_pkg_outputs})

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
# Debian files its speech tools (recognisers, synthesisers) under sound; the service is a network
# daemon. Neither is needed for a working system: optional, like nearly every package.
set(CPACK_DEBIAN_APP_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_APP_PACKAGE_PRIORITY optional)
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
set(CPACK_DEBIAN_SERVER_PACKAGE_PRIORITY optional)
# The speech model is data, not a linked library.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "pocketsphinx-en-us")
set(CPACK_DEBIAN_SERVER_DESCRIPTION "reference account and transcription service for Velmora
A small self-hostable service with exactly the account, data and transcription
API the Velmora app uses: one SQLite file, offline speech recognition
(pocketsphinx, English), codes written to an outbox folder instead of mailed.
It listens on 127.0.0.1:8787, where the app looks by default. Start it for your
user with: systemctl --user enable --now velmora-server")

include(CPack)

if(VELMORA_BUILD_TESTS)
  # The packages as Debian's tools judge them (lintian, about a minute); needs the whole build.
  add_test(NAME packages_lintian COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/lintian_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(packages_lintian PROPERTIES LABELS packaging TIMEOUT 300)
endif()
