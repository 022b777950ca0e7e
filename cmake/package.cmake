# Installation of the Linux program and its Debian package (scripts/package):
# the program, its window module, the manual page and the bash completion.
# Included from src/ once both targets exist.

# Installing (and packaging, whose first step is the install) takes what is
# built and builds nothing more: otherwise CPack would first build every test.
# scripts/package builds the program, then packages it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON CACHE BOOL "install builds nothing first")

install(FILES ${PROJECT_SOURCE_DIR}/man/torva-convertidor.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/torva-convertidor
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME torva-convertidor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TORVA")
set(CPACK_PACKAGE_CONTACT "TORVA Enterprise support <soporte@torva.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "bolivar conversion utility of the TORVA Enterprise suite")
set(CPACK_PACKAGE_DESCRIPTION
  "Converts every money amount of the suite's SQL Server database to the new bolivar, or writes the T-SQL script that does.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
# The shared libraries the program and its module link (Qt 6 widgets,
# unixODBC, the C++ runtime) come from dpkg-shlibdeps; what they load at run
# time by name is listed here: the FreeTDS ODBC driver, and odbcinst for the
# registration. Qt's xcb and offscreen platforms come with libqt6gui6 itself
# (qt6-qpa-plugins holds only VNC and touch input, which the window never uses).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tdsodbc, odbcinst")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-liberation2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
