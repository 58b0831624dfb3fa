# Where `cmake --install` puts the program and what a desktop and a shell pick up beside it: the
# manual pages in English and Spanish, the menu entry with its icon, bash completion, the licence.
include(GNUInstallDirs)

set(CALC_DIST ${CMAKE_CURRENT_SOURCE_DIR}/dist)

# The pages carry the project's version in their footer.
configure_file(${CALC_DIST}/man/calculadora.1.in man/calculadora.1 @ONLY)
configure_file(${CALC_DIST}/man/es/calculadora.1.in man/es/calculadora.1 @ONLY)

install(TARGETS calculadora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/calculadora.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/es/calculadora.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/es/man1)
install(FILES ${CALC_DIST}/calculadora.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CALC_DIST}/calculadora.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CALC_DIST}/calculadora.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME calculadora)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
