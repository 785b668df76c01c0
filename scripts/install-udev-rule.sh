#!/usr/bin/env bash
# Installs the udev rule that gives the user at the local desktop access to the pedal's hidraw node
# (resources/udev/70-brumo-pedal.rules -> /etc/udev/rules.d/). Idempotent: nothing happens when the
# installed rule is already this one. It never fails its caller: on a machine without udev (a
# container, a build box) or without a way to become root it says so and returns 0, since Brumo
# runs without the rule and only the firmware update needs it.
#
# BRUMO_UDEV_RULES_DIR and BRUMO_UDEVADM replace /etc/udev/rules.d and udevadm (for the tests).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
src="$here/../resources/udev/70-brumo-pedal.rules"
rules_dir="${BRUMO_UDEV_RULES_DIR:-/etc/udev/rules.d}"
udevadm="${BRUMO_UDEVADM:-udevadm}"
dest="$rules_dir/70-brumo-pedal.rules"

if ! command -v "$udevadm" >/dev/null 2>&1; then
    echo "udev not found: the pedal's udev rule is not installed (only firmware updates need it)." >&2
    exit 0
fi
if cmp -s "$src" "$dest"; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ] && ! [ -w "$rules_dir" ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "Cannot install $dest without root: run  sudo install -m 0644 $src $dest" >&2
        exit 0
    fi
    as_root=(sudo)
fi

echo "Installing the pedal's udev rule as $dest" >&2
if ! "${as_root[@]}" install -D -m 0644 "$src" "$dest"; then
    echo "Could not install $dest; firmware updates will need root until it is." >&2
    exit 0
fi
# Without a running udev daemon (a container) there is nothing to reload; the rule is read when
# udev next starts.
if "${as_root[@]}" "$udevadm" control --reload 2>/dev/null; then
    # Applies the rule to a pedal that is plugged in now; replugging it does the same.
    "${as_root[@]}" "$udevadm" trigger --subsystem-match=hidraw --action=change 2>/dev/null || true
fi
exit 0
