# Install rules: the programs, the shipped device/ folder, the desktop integration, the manuals,
# the shell completion and the pedal's udev rule.
include(GNUInstallDirs)

set(BRUMO_APP_ID com.varnok.Brumo)
# Folders as a package wants them, whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(BRUMO_RES ${CMAKE_SOURCE_DIR}/resources)

install(TARGETS brumo brumoctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# brumoctl's modules, private to it, where it looks for them (CMakeLists.txt).
install(TARGETS ${BRUMOCTL_MODULE_TARGETS} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/brumo)
# A stripped install (the package's) also drops the compiler's .comment notes, as Debian's strip does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program brumo brumoctl)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

# FirstRun::shippedResourceDir looks for <exe dir>/../share/brumo; the data directory must sit there.
install(DIRECTORY ${BRUMO_RES}/device DESTINATION ${CMAKE_INSTALL_DATADIR}/brumo)

install(FILES ${BRUMO_RES}/${BRUMO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${BRUMO_RES}/${BRUMO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${BRUMO_RES}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

install(FILES ${BRUMO_RES}/completion/brumoctl
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Under the prefix, not /etc: the package's rule is the default that an admin's /etc copy overrides.
install(FILES ${BRUMO_RES}/udev/70-brumo-pedal.rules DESTINATION lib/udev/rules.d)

# Manuals and the changelog go in compressed with -n (no name or time stamp), so that two
# builds of one version give the same package. configure_file makes a change to the source
# re-run this step; it also puts the project's version where a manual says @PROJECT_VERSION@.
find_program(BRUMO_GZIP gzip REQUIRED)
function(brumo_gzip source out)
  get_filename_component(name ${source} NAME)
  configure_file(${source} ${CMAKE_BINARY_DIR}/gz/${name} @ONLY)
  execute_process(COMMAND ${BRUMO_GZIP} -9nkf ${CMAKE_BINARY_DIR}/gz/${name} COMMAND_ERROR_IS_FATAL ANY)
  set(${out} ${CMAKE_BINARY_DIR}/gz/${name}.gz PARENT_SCOPE)
endfunction()

brumo_gzip(${BRUMO_RES}/man/brumo.1 BRUMO_MAN_APP)
brumo_gzip(${BRUMO_RES}/man/brumoctl.1 BRUMO_MAN_CLI)
install(FILES ${BRUMO_MAN_APP} ${BRUMO_MAN_CLI} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

brumo_gzip(${BRUMO_RES}/debian/changelog BRUMO_CHANGELOG)
# Where Debian tools look for them: the package's name, lower case, not the project's.
install(FILES ${BRUMO_CHANGELOG} ${BRUMO_RES}/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/brumo)
install(FILES ${BRUMO_RES}/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME brumo)
