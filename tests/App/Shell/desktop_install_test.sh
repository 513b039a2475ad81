#!/usr/bin/env bash
# cmake --install into a temporary prefix with fresh XDG folders: the desktop
# entry validates, names the installed program and becomes the handler of
# the types that had none; a type with another handler keeps it.
# Usage: desktop_install_test.sh <cmake> <build dir>
set -euo pipefail
cmake=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_DIRS="$scratch/none" XDG_CONFIG_DIRS="$scratch/none"
unset KESTRIN_SKIP_DESKTOP_INTEGRATION XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Another program already handles .torrent files.
cat > "$XDG_DATA_HOME/applications/other-client.desktop" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Other
Exec=/bin/true %f
MimeType=application/x-bittorrent;
ENTRY
xdg-mime default other-client.desktop application/x-bittorrent

prefix="$scratch/opt/Kestrin"
"$cmake" --install "$build" --prefix "$prefix" > "$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; fail "cmake --install"; }

entry="$XDG_DATA_HOME/applications/com.tarrow.Kestrin.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate"
grep -qx "Exec=$prefix/bin/kestrin %U" "$entry" || fail "Exec line: $(grep ^Exec "$entry")"
grep -qx "MimeType=application/x-bittorrent;x-scheme-handler/magnet;" "$entry" || fail "MimeType line"
[ -f "$XDG_DATA_HOME/icons/hicolor/scalable/apps/com.tarrow.Kestrin.svg" ] || fail "no icon"
[ -x "$prefix/bin/kestrin" ] || fail "no program"

magnet=$(xdg-mime query default x-scheme-handler/magnet)
[ "$magnet" = "com.tarrow.Kestrin.desktop" ] || fail "magnet handler is '$magnet'"
torrent=$(xdg-mime query default application/x-bittorrent)
[ "$torrent" = "other-client.desktop" ] || fail "the other .torrent handler was replaced by '$torrent'"

# A second install changes no handler and keeps the entry valid.
"$cmake" --install "$build" --prefix "$prefix" > "$scratch/install2.log" 2>&1 || fail "second install"
[ "$(xdg-mime query default application/x-bittorrent)" = "other-client.desktop" ] || fail "second install replaced a handler"
echo "desktop integration: ok"
