#!/usr/bin/env bash
# Builds the Debian package from scratch: a release build of its own in build/package (removed
# first, so nothing of an earlier build gets in), then CPack. With --install, installs it too.
#   scripts/package.sh [--install]
set -euo pipefail
cd "$(dirname "$0")/.."
install=0
case "${1:-}" in
    "") ;;
    --install) install=1 ;;
    *) echo "usage: scripts/package.sh [--install]" >&2; exit 2 ;;
esac

. scripts/deps.sh
brumo_install_packages "${BRUMO_BUILD_PACKAGES[@]}" "${BRUMO_PACKAGE_PACKAGES[@]}"

# Debian's hardening and optimisation flags, as a Debian build would use them, all hardening on.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS

rm -rf build/package
cmake --preset package >/dev/null
cmake --build --preset package
(cd build/package && cpack -G DEB)

deb=$(find build/package -maxdepth 1 -name 'brumo_*.deb' | head -n 1)
[ -n "$deb" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }
echo "Package: $deb"

if [ "$install" = 1 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    # A path, not a name: apt-get installs the file and what it depends on.
    $SUDO apt-get install -y "$PWD/$deb"
fi
