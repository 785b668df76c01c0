#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR with prefix /usr and checks the installed tree on
# its own: the programs run and find their shipped resources there, and the desktop entry,
# AppStream data, icons, manuals, completion and udev rule are what the desktop tools accept.
# Usage: installed_tree_test.sh BUILD_DIR VERSION
set -euo pipefail

build=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() { # check DESCRIPTION COMMAND...: runs COMMAND, reports and remembers a failure
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what" >&2
        fail=1
    fi
}
check_eq() { # check_eq DESCRIPTION EXPECTED ACTUAL
    check "$1" test "$2" = "$3"
    [ "$2" = "$3" ] || printf '  expected: %s\n  actual:   %s\n' "$2" "$3" >&2
}
skip() { echo "skipped: $*"; }

DESTDIR=$tmp/root cmake --install "$build" --prefix /usr >"$tmp/install.log" ||
    { cat "$tmp/install.log" >&2; exit 1; }
root=$tmp/root/usr
app_id=com.varnok.Brumo

# A user of its own, so nothing comes from the caller's settings, caches or resource override.
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
export XDG_CACHE_HOME=$tmp/home/.cache XDG_RUNTIME_DIR=$tmp/run QT_QPA_PLATFORM=offscreen
unset BRUMO_RESOURCE_DIR QT_LOGGING_RULES
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"

for f in bin/brumo bin/brumoctl share/brumo/device/AllImageLogo.png share/brumo/device/Brumo+/Logo.png \
    share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$app_id.svg share/man/man1/brumo.1.gz share/man/man1/brumoctl.1.gz \
    share/bash-completion/completions/brumoctl share/doc/brumo/copyright share/doc/brumo/changelog.gz; do
    check "installed $f" test -s "$root/$f"
done

# The version: both programs print the project's.
check_eq "brumoctl --version prints $version" "$version" "$("$root/bin/brumoctl" --version)"
app_version=$("$root/bin/brumo" --version 2>/dev/null) || true
check_eq "brumo --version ($app_version) prints $version" "$version" "${app_version##* }"

# The shipped resources come from <prefix>/share/brumo, not from the source tree the build knows:
# a file found only in the installed copy must reach the user's resource folder on first start.
echo installed >"$root/share/brumo/device/installed-only" || true
"$root/bin/brumo" --demo >"$tmp/brumo.log" 2>&1 &
app=$!
seeded=$XDG_DATA_HOME/VARNOK/Brumo/device/installed-only
for _ in $(seq 150); do # up to 30 s: a sanitizer build on a busy machine starts slowly
    [ -e "$seeded" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.2
done
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
check "brumo seeds its resources from $root/share/brumo" test -e "$seeded"
[ -e "$seeded" ] || cat "$tmp/brumo.log" >&2
check "brumoctl --demo list runs from the installed tree" \
    bash -c '"$1" --demo list | grep -q "^10	BANK10	"' _ "$root/bin/brumoctl"

# Every icon size of the hicolor theme, each PNG as big as its folder says.
for size in 16 22 24 32 48 64 128 256; do
    png=$root/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    check "icon ${size}x${size}" bash -c 'file -b "$1" | grep -q "^PNG image data, $2 x $2,"' _ "$png" "$size"
done

# The desktop entry: valid, launching an installed program, naming an installed icon.
desktop=$root/share/applications/$app_id.desktop
check "desktop-file-validate" desktop-file-validate "$desktop"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
check "Exec=$exec_name is installed" test -x "$root/bin/$exec_name"
check "Icon=$icon_name is installed" test -e "$root/share/icons/hicolor/256x256/apps/$icon_name.png"
check "categories Audio and AudioVideo" grep -qE '^Categories=(.*;)?AudioVideo;(.*;)?Audio;|^Categories=(.*;)?Audio;(.*;)?AudioVideo;' "$desktop"
check "xmllint scalable icon" xmllint --noout "$root/share/icons/hicolor/scalable/apps/$app_id.svg"

metainfo=$root/share/metainfo/$app_id.metainfo.xml
check "appstreamcli validate --no-net" appstreamcli validate --no-net "$metainfo"
check "metainfo launches the desktop entry" grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo"
check "metainfo has the release $version" grep -q "<release version=\"$version\"" "$metainfo"

for page in brumo brumoctl; do
    out=$(MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$root/share/man/man1/$page.1.gz" 2>"$tmp/man.err") || true
    check "man -l $page.1.gz renders" grep -q "^NAME" <<<"$out"
    check "man -l $page.1.gz gives no warnings" test ! -s "$tmp/man.err"
    check "man -l $page.1.gz names Brumo $version" grep -q "Brumo $version" <<<"$out"
    [ -s "$tmp/man.err" ] && cat "$tmp/man.err" >&2
done

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
for rule in "$source_dir"/resources/udev/*.rules; do
    if [ -e "$rule" ]; then
        check "installed lib/udev/rules.d/${rule##*/}" test -s "$root/lib/udev/rules.d/${rule##*/}"
    fi
done
rules=$(find "$tmp/root" -path '*/udev/rules.d/*.rules' 2>/dev/null)
if [ -z "$rules" ]; then
    skip "udev rule: none in this build"
elif udevadm verify --help >/dev/null 2>&1; then
    check "udevadm verify" udevadm verify $rules
else
    skip "udevadm verify: this udev ($(udevadm --version 2>/dev/null || echo absent)) has no verify"
fi

# The completion, run as bash-completion runs it, with the installed brumoctl first on PATH.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    files=$tmp/files
    mkdir -p "$files"
    touch "$files/a.wav" "$files/b.FLAC" "$files/c.txt" "$files/fw.bin" "$files/d.rf64"
    complete_words() { # complete_words WORD...: the candidates for the last word
        PATH=$root/bin:$PATH bash -c '
            source /usr/share/bash-completion/bash_completion
            source "$1"
            shift
            COMP_WORDS=("$@")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            COMP_LINE="${COMP_WORDS[*]}"
            COMP_POINT=${#COMP_LINE}
            _brumoctl
            printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$root/share/bash-completion/completions/brumoctl" "$@"
    }
    # Commands come and go with versions: these must be there, each once.
    commands=$(complete_words brumoctl "")
    for c in backup convert copy devices export firmware import inspect list rename restore swap update-check; do
        check_eq "completion: command $c" 1 "$(grep -cx "$c" <<<"$commands")"
    done
    check_eq "completion: command by prefix" "list " "$(complete_words brumoctl --json li | tr '\n' ' ')"
    check_eq "completion: firmware subcommands" "check info update " \
        "$(complete_words brumoctl firmware "" | tr '\n' ' ')"
    check_eq "completion: bank codes of the demo pedal" "BANK1 BANK10 " \
        "$(complete_words brumoctl --demo rename BANK1 | tr '\n' ' ')"
    check_eq "completion: audio files for import" "$files/a.wav $files/b.FLAC $files/d.rf64 " \
        "$(complete_words brumoctl --demo import BANK3 "$files/" | tr '\n' ' ')"
    check_eq "completion: firmware images" "$files/fw.bin " \
        "$(complete_words brumoctl firmware update "$files/" | tr '\n' ' ')"
else
    skip "completion: bash-completion is not installed"
fi

exit $fail
