# What the Debian package installs, and how CPack makes it (scripts/package).
include(GNUInstallDirs)

install(TARGETS tambo_daisy daisy-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program looks for the fiscal-memory plug-in in ../lib/tambo-daisy beside its own folder.
install(TARGETS CpdExtendedCom LIBRARY DESTINATION lib/tambo-daisy)
install(FILES ${CMAKE_SOURCE_DIR}/src/gui/resources/tambo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME tambo-daisy.svg)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tambo-daisy.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# A template a user copies to ~/.config/autostart; the program's own check box writes the same.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tambo-daisy-autostart.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tambo-daisy RENAME tambo-daisy.desktop)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tambo-daisy.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/docs/openapi.yaml ${CMAKE_SOURCE_DIR}/docs/job-files.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)

# The man page is made from --help and --version, so the two never disagree.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(TAMBO_MAN_PAGE ${CMAKE_BINARY_DIR}/tambo_daisy.1)
  add_custom_command(
    OUTPUT ${TAMBO_MAN_PAGE}.gz
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${HELP2MAN} --no-info --section=1 --name=driver\ for\ Daisy\ fiscal\ cash\ registers
            --output=${TAMBO_MAN_PAGE} $<TARGET_FILE:tambo_daisy>
    COMMAND gzip -9nf ${TAMBO_MAN_PAGE}
    DEPENDS tambo_daisy
    COMMENT "Making the man page from tambo_daisy --help")
  add_custom_target(tambo_man_page ALL DEPENDS ${TAMBO_MAN_PAGE}.gz)
  install(FILES ${TAMBO_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# cpack builds only what it installs, not every test and benchmark.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tambo-daisy)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tambo Daisy <contact@tambo.ro>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "driver for Daisy fiscal cash registers")
set(CPACK_PACKAGE_DESCRIPTION
    "Prints the receipts that sales programs drop into a scan folder or post to a local HTTP API on
Daisy fiscal cash registers, checks every answer and files an answer for every job. Includes the
desktop program, a headless systemd service, a register emulator and the fiscal-memory export plug-in.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts call these; the shared libraries are found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qpdf")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/postinst ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
