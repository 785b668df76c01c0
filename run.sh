#!/usr/bin/env bash
# Builds the release version of Brumo and starts it. Arguments go to brumo (./run.sh --demo).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
brumo_install_packages "${BRUMO_BUILD_PACKAGES[@]}" "${BRUMO_RUN_PACKAGES[@]}"
scripts/install-udev-rule.sh
cmake --preset release >/dev/null
cmake --build --preset release --target brumo brumoctl
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: brumo needs a desktop session." >&2
    echo "From a terminal use build/release/brumoctl (try: build/release/brumoctl --demo list)." >&2
    exit 1
fi
exec build/release/brumo "$@"
