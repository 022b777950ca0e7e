# Installation of the Linux program and its two Debian packages
# (scripts/package), one install component each:
#   console  torva-convertidor: the program and its console modes, the manual
#            page, the bash completion, the registration of the FreeTDS driver;
#            no Qt at all, so that a server without a display needs none.
#   window   torva-convertidor-ventana: the window module, which the program
#            loads only to open the window, and Qt with it.
# Included from src/ once both targets exist.

# Installing (and packaging, whose first step is the install) takes what is
# built and builds nothing more: otherwise CPack would first build every test.
# scripts/package builds the program and the files below, then packages them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON CACHE BOOL "install builds nothing first")
# Whatever the umask of the shell that packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(TORVA_CONSOLE_PACKAGE torva-convertidor)
set(TORVA_WINDOW_PACKAGE torva-convertidor-ventana)
set(TORVA_COMPONENTS console window)
set(TORVA_PACKAGES ${TORVA_CONSOLE_PACKAGE} ${TORVA_WINDOW_PACKAGE})

# The manual page and the changelog compressed as Debian wants them: gzip -9n
# (no name, no time stamp), so the same page gives the same bytes.
set(debian_files ${PROJECT_BINARY_DIR}/debian)
set(manual_page ${debian_files}/torva-convertidor.1.gz)
set(changelog ${debian_files}/changelog.Debian.gz)
function(torva_gzip source compressed)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${debian_files}
    COMMAND sh -c "gzip -9n -c \"$1\" >\"$2\"" gzip ${source} ${compressed}
    DEPENDS ${source} VERBATIM)
endfunction()
torva_gzip(${PROJECT_SOURCE_DIR}/man/torva-convertidor.1 ${manual_page})
torva_gzip(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${changelog})
add_custom_target(torva-package-files ALL DEPENDS ${manual_page} ${changelog})

# The page is Spanish: under es/ for a Spanish-speaking user, and as the
# default page, so that a user of any other language (C among them) finds it.
install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT console)
install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/es/man1 COMPONENT console)
install(FILES ${PROJECT_SOURCE_DIR}/completion/torva-convertidor
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT console)
# Each package carries its copyright and changelog, as Debian asks, and the
# lintian overrides of what does not apply to a package outside Debian.
foreach(component package IN ZIP_LISTS TORVA_COMPONENTS TORVA_PACKAGES)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${changelog}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package} COMPONENT ${component})
endforeach()

# Stripped as dh_strip strips: besides the symbols, the compilers' notes
# (.comment, .note), which nothing reads at run time.
set(binaries ${CMAKE_INSTALL_BINDIR}/torva-convertidor ${TORVA_MODULE_INSTALL_DIR}/torva-convertidor-window.so)
foreach(component file IN ZIP_LISTS TORVA_COMPONENTS binaries)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${TORVA_COMPONENTS})
set(CPACK_PACKAGE_NAME ${TORVA_CONSOLE_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# A Debian revision of its own (cmake/debian/changelog names it): the
# packaging can change without the program's version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_VENDOR "TORVA")
set(CPACK_PACKAGE_CONTACT "TORVA Enterprise support <soporte@torva.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${TORVA_CONSOLE_PACKAGE})
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

# The program: unixODBC comes from dpkg-shlibdeps (libodbc2); what it loads at
# run time by name is listed here: the FreeTDS ODBC driver, and odbcinst for
# the registration its postinst makes.
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME ${TORVA_CONSOLE_PACKAGE})
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "tdsodbc, odbcinst")
set(CPACK_DEBIAN_CONSOLE_PACKAGE_SUGGESTS ${TORVA_WINDOW_PACKAGE})
set(CPACK_DEBIAN_CONSOLE_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/prerm)
set(CPACK_DEBIAN_CONSOLE_DESCRIPTION
"utilidad de conversión de bolívares de la suite TORVA Enterprise
Convierte cada monto de dinero de la base de datos de SQL Server de la suite
TORVA Enterprise del bolívar anterior al nuevo (dividido entre 100000 y
redondeado a dos decimales), en una sola transacción que se comprueba antes
de confirmarse, o escribe el mismo guion T-SQL en un archivo para que un
administrador lo ejecute después.

Este paquete trae el programa con sus modos de consola (--script, --preview,
--rehearse, --execute), que no necesitan pantalla, la página de manual y el
completado de bash, y registra en unixODBC el controlador ODBC de FreeTDS.
La ventana del programa está en el paquete torva-convertidor-ventana.")

# The window: the very version of the program, whose code it uses; the Qt 6
# widgets come from dpkg-shlibdeps (libqt6gui6 holds Qt's xcb and offscreen
# platforms; qt6-qpa-plugins has only VNC and touch input, which the window
# never uses).
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME ${TORVA_WINDOW_PACKAGE})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_WINDOW_DEPENDS console)
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-liberation2")
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
"ventana de la utilidad de conversión de bolívares de TORVA Enterprise
La ventana «CONVERTIDOR DE BOLIVARES» de torva-convertidor, con los botones
Ejecutar, Generar script y Salir, hecha con Qt 6. El programa carga este
módulo solo cuando abre la ventana; sin él, sus modos de consola funcionan
igual y no cargan ninguna biblioteca de Qt.")
include(CPack)
