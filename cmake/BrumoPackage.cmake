# The Debian package, made by `cpack` in a release build folder (scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brumo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR VARNOK)
set(CPACK_PACKAGE_CONTACT "VARNOK Brumo team <brumo@varnok.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion of the VARNOK Brumo+ looper pedal")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.varnok.com/support/brumo-plus")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from the binaries (dpkg-shlibdeps); Qt's platform and multimedia plugins
# ship inside libqt6gui6 and libqt6multimedia6, which the binaries link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# udisks2 tells Brumo of the pedal's volume; the sound server plays the loops. Without either,
# brumoctl --volume and the demo still work, so they are recommended, not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udisks2, pulseaudio | pipewire-pulse")
# The synopsis comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Brumo+ looper pedal keeps eleven banks, one loop each, on a USB
mass-storage volume. Brumo shows the banks with each track's name,
duration and bank code, plays a bank's loop straight from the pedal,
renames tracks, imports audio files (WAV, AIFF, FLAC, Ogg Vorbis, Opus,
MP3) converted to the pedal's format, and exports loops to files.
.
The same work is scriptable from a terminal with brumoctl. A built-in
simulated pedal (--demo) lets you try both without the hardware.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_SOURCE_DIR}/resources/debian/postinst ${CMAKE_SOURCE_DIR}/resources/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
