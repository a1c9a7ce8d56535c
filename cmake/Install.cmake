# What `cmake --install` (and so the Debian package) puts under the prefix.
include(GNUInstallDirs)

install(TARGETS quillora quillora-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry runs the installed program by name.
file(READ ${PROJECT_SOURCE_DIR}/assets/desktop/quillora.desktop QUILLORA_DESKTOP_ENTRY)
string(REPLACE "Exec=@EXEC@ %f" "Exec=quillora %f" QUILLORA_DESKTOP_ENTRY "${QUILLORA_DESKTOP_ENTRY}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/quillora.desktop "${QUILLORA_DESKTOP_ENTRY}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/assets/desktop/quillora.desktop)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillora.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES assets/desktop/quillora-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
  RENAME quillora.xml)
install(FILES assets/desktop/quillora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

install(FILES src/app/quillora.1 src/cli/quillora-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quillora-cli.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillora-cli)
# The package's documentation folder is named after the package, not the project.
install(FILES docs/formats.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillora)
