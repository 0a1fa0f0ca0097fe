#!/usr/bin/env bash
# Installs the build folder $1 under a prefix of its own and checks what a desktop finds there.
set -euo pipefail
build=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/quindle-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
prefix=$root/usr
id=com.tarnwick.dictation
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

cmake --install "$build" --prefix "$prefix" >"$root/install.log" 2>&1 || {
  cat "$root/install.log" >&2
  exit 1
}

for file in bin/quindle libexec/quindle/quindle libexec/quindle/quindle-application.so \
  share/applications/$id.desktop share/icons/hicolor/scalable/apps/$id.svg share/metainfo/$id.metainfo.xml \
  lib/udev/rules.d/70-quindle-uinput.rules share/quindle/resources; do
  [[ -e $prefix/$file ]] || fail "$file is not installed"
done
[[ $(readlink "$prefix/bin/quindle") == ../libexec/quindle/quindle ]] ||
  fail "bin/quindle does not link to the program in libexec: $(readlink "$prefix/bin/quindle")"

desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "desktop-file-validate refuses the entry"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$id.metainfo.xml" >"$root/appstream.log" 2>&1 ||
  fail "appstreamcli refuses the metainfo: $(cat "$root/appstream.log")"
# The entry names what was installed: the program on the PATH of the prefix and the theme's icon.
entry=$prefix/share/applications/$id.desktop
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon_name=$(sed -n 's/^Icon=//p' "$entry")
[[ -x $prefix/bin/$exec_name ]] || fail "Exec=$exec_name is not in bin/"
[[ -f $prefix/share/icons/hicolor/scalable/apps/$icon_name.svg ]] || fail "Icon=$icon_name has no icon"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$prefix/share/metainfo/$id.metainfo.xml" ||
  fail "the metainfo does not launch the entry"

# udev applies uaccess in 73-seat-late.rules: a rule adding the tag must sort before it.
rule=$prefix/lib/udev/rules.d/70-quindle-uinput.rules
grep -qx 'KERNEL=="uinput", SUBSYSTEM=="misc", TAG+="uaccess", OPTIONS+="static_node=uinput"' "$rule" ||
  fail "the udev rule does not give the seat's user /dev/uinput"

# The installed program, started through its link, finds its application module beside itself in
# libexec: asked to hand a key to a running instance where none runs, it says so.
mkdir -m 700 "$root/runtime"
set +e
out=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$root/runtime" QT_QPA_PLATFORM=offscreen \
  "$prefix/bin/quindle" --key hold-press 2>&1)
status=$?
set -e
[[ $status == 1 && $out == *"no running instance took the key hold-press"* ]] ||
  fail "the installed program did not run (status $status): $out"

exit $failed
