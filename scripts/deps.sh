# Sourced by run.sh and test.sh: installs the Debian packages that are missing, and nothing
# when all are present (checked with dpkg-query first).
brumo_install_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    local SUDO=""
    if [ "$(id -u)" -ne 0 ]; then
        SUDO="sudo"
    fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BRUMO_BUILD_PACKAGES=(
    g++ lld cmake ninja-build pkg-config ccache
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev
    libsndfile1-dev libmpg123-dev libsoxr-dev libhidapi-dev libudev-dev libplist-dev libpulse-dev libpng-dev
    libebur128-dev libsoundtouch-dev librubberband-dev libarchive-dev libssl-dev
    fonts-dejavu-core
)
# dbus-daemon: the detection tests run their own private bus; pulseaudio: the playback tests
# play through a silent server; umockdev: the hidraw tests run against a stand-in sysfs and node;
# clang and its runtime (libFuzzer, sanitizers): the fuzz harnesses;
# openssl: the download tests make a certificate for an https server on loopback; the rest check
# the installed tree (desktop entry, AppStream data, manuals, icons, completion).
BRUMO_TEST_PACKAGES=(
    libgtest-dev libgmock-dev
    dbus pulseaudio pulseaudio-utils
    umockdev libumockdev-dev
    openssl
    clang libclang-rt-dev
    desktop-file-utils appstream man-db file libxml2-utils bash-completion
)
# scripts/package.sh: dpkg-shlibdeps (dpkg-dev, which runs file) computes the dependencies.
BRUMO_PACKAGE_PACKAGES=(
    dpkg-dev file
)
# librubberband2: the time stretch of a shaped import (the build's librubberband-dev pulls it in
# too; named here for an installed tree without the build packages).
BRUMO_RUN_PACKAGES=(
    udisks2 pulseaudio-utils librubberband2
)
