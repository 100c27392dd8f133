# Installation as a Linux desktop expects it, and the Debian package.
# Included at the end of the top CMakeLists.txt.
include(GNUInstallDirs)

set(KELTO_RESOURCES ${CMAKE_CURRENT_SOURCE_DIR}/resources)

if(TARGET kelto-cli)
  install(TARGETS kelto-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# kelto-cli's shell completions, where bash-completion, zsh and fish look.
if(TARGET kelto-cli)
  set(KELTO_COMPLETIONS ${CMAKE_CURRENT_SOURCE_DIR}/resources/completions)
  install(FILES ${KELTO_COMPLETIONS}/kelto-cli.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kelto-cli)
  install(FILES ${KELTO_COMPLETIONS}/_kelto-cli DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES ${KELTO_COMPLETIONS}/kelto-cli.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
endif()
if(TARGET kelto)
  install(TARGETS kelto RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KELTO_RESOURCES}/desktop/kelto.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

# The type of ".cpy" files and the icons of the program and of its files.
# The package declares the type only: making Kelto the default application
# for it stays the user's choice, made in the settings.
install(FILES ${KELTO_RESOURCES}/desktop/kelto-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME kelto.xml)
install(DIRECTORY ${KELTO_RESOURCES}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(DIRECTORY ${KELTO_RESOURCES}/languages/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelto/languages
        FILES_MATCHING PATTERN "*.zen")

# Manual pages, compressed as Debian keeps them. Each names the version as
# the programs show it; a test compares them.
set(KELTO_MAN_PAGES)
foreach(program kelto kelto-cli)
  if(TARGET ${program})
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.1 ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1 COPYONLY)
    add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1.gz
      COMMAND gzip -9nf -k ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1
      DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1
      COMMENT "Compressing the manual page of ${program}")
    list(APPEND KELTO_MAN_PAGES ${CMAKE_CURRENT_BINARY_DIR}/man/${program}.1.gz)
  endif()
endforeach()
if(KELTO_MAN_PAGES)
  add_custom_target(kelto_man_pages ALL DEPENDS ${KELTO_MAN_PAGES})
  install(FILES ${KELTO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# cpack -G DEB
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelto)
set(CPACK_PACKAGE_VENDOR "The Kelto developers")
set(CPACK_PACKAGE_CONTACT "The Kelto developers <developers@kelto.example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file encryption with a password, for the desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelto encrypts files and folders dropped on its window into .cpy files\n"
    "with the CAST-128 cipher, wipes and deletes the originals, and decrypts\n"
    ".cpy files back under the names stored inside them. kelto-cli does the\n"
    "same from the command line.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kelto.example.org/)
# The window needs a Japanese font for its built-in texts: any one of these.
set(KELTO_DEB_DEPENDS
    "libc6 (>= 2.34)"
    "libstdc++6 (>= 12)"
    "libqt6core6 (>= 6.4)"
    "libqt6gui6 (>= 6.4)"
    "libqt6widgets6 (>= 6.4)"
    "libqt6dbus6 (>= 6.4)"
    "libdbus-1-3"
    "qt6-qpa-plugins"
    "libzxcvbn0 (>= 2.5)"
    "fonts-vlgothic | fonts-noto-cjk | fonts-ipafont-gothic | fonts-takao-gothic")
list(JOIN KELTO_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# qt6-wayland: the window's own Wayland platform, in place of XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils, hicolor-icon-theme, xdg-utils, qt6-wayland")
include(CPack)

if(KELTO_BUILD_TESTS)
  # Installs into a scratch prefix, asks the desktop's tools about it, and
  # builds and inspects the Debian package.
  add_test(NAME kelto_install_test
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/install_test.sh
                   ${CMAKE_BINARY_DIR} $<IF:$<TARGET_EXISTS:kelto>,gui,nogui>)
  set_tests_properties(kelto_install_test PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
