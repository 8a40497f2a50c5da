#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what a desktop finds
# there: both programs, an application-menu entry that names an installed
# program and icon, and AppStream metadata, each passing its format's own
# validator. Skips (exit 77) when desktop-file-utils or appstream is missing.
set -euo pipefail
build=$(realpath "$1")
for tool in desktop-file-validate appstreamcli python3; do command -v $tool >/dev/null || exit 77; done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

fail() { echo "FAILED: $*"; exit 1; }
id=dev.vesk.app
desktop="$prefix/share/applications/$id.desktop"
icon="$prefix/share/icons/hicolor/scalable/apps/$id.svg"
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
for f in "$prefix/bin/vesk-chat" "$prefix/bin/vesk-chat-ctl"; do
  [[ -x "$f" ]] || fail "$f is not installed as a program"
done
"$prefix/bin/vesk-chat" --version | grep -q "$id" || fail "the installed vesk-chat does not run"
"$prefix/bin/vesk-chat-ctl" --help >/dev/null || fail "the installed vesk-chat-ctl does not run"
for f in "$desktop" "$icon" "$metainfo"; do [[ -s "$f" ]] || fail "$f is missing"; done

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $desktop"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli rejects $metainfo"

# The entry must start what was installed and show the icon installed beside it.
key() { sed -n "s/^$1=//p" "$desktop" | head -1; }
exec_word=$(key Exec | cut -d' ' -f1)
[[ -x "$prefix/bin/$exec_word" ]] || fail "Exec=$exec_word names no installed program"
[[ "$(key Icon)" == "$id" ]] || fail "Icon= is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $id.desktop"
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"

# A well-formed SVG drawn in the theme's accent colour.
python3 - "$icon" <<'PY' || fail "the icon is not a usable SVG"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg", root.tag
assert root.get("viewBox"), "no viewBox: the icon would not scale"
fills = {e.get("fill") for e in root.iter()} | {e.get("stroke") for e in root.iter()}
assert "#5b7cfa" in fills, fills
PY
echo "installed files validate"
