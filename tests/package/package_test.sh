#!/usr/bin/env bash
# Builds the .deb of the build tree given as $1 with CPack, unpacks it with
# dpkg-deb -x and checks it from there: its control fields, the files it
# installs, the console modes, the window loading its module from the
# unpacked library folder, and the bash completion.
set -euo pipefail
build="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; exit 1; }
deb=$(ls "$scratch"/out/*.deb)
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$scratch/control"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libodbc2 tdsodbc odbcinst qt6-qpa-plugins; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[ -x "$scratch/control/postinst" ] || fail "no executable postinst"
grep -q 'odbcinst -i -d' "$scratch/control/postinst" || fail "postinst registers no driver"

program="$root/usr/bin/torva-convertidor"
module=$(find "$root/usr/lib" -name torva-convertidor-window.so)
[ -x "$program" ] || fail "no program in /usr/bin"
[ -n "$module" ] || fail "no window module below /usr/lib"
[ -f "$root/usr/share/man/man1/torva-convertidor.1" ] || fail "no manual page"
completion="$root/usr/share/bash-completion/completions/torva-convertidor"
[ -f "$completion" ] || fail "no bash completion"

# From a folder of its own, with nothing of this machine's configuration.
work="$scratch/work"
mkdir -p "$work/prefix"
cd "$work"
export WINEPREFIX="$work/prefix" TMPDIR="$scratch"
unset TORVA_REGISTRY DISPLAY WAYLAND_DISPLAY

version=$("$program" --version)
[[ "$version" == "torva-convertidor "* ]] || fail "--version printed '$version'"

"$program" --script "$work/out.sql" || fail "--script ended with $?"
[ "$(head -c 4 "$work/out.sql")" != "" ] || fail "--script wrote nothing"
"$program" -C "$work" --script - | cmp -s - "$work/out.sql" || fail "--script - differs from --script FILE"

# The window: no configuration here, so it starts, says so and ends with 0.
status=0
QT_QPA_PLATFORM=offscreen LD_DEBUG=files "$program" >"$scratch/window.out" 2>"$scratch/window.err" || status=$?
[ "$status" -eq 0 ] || fail "the window ended with $status: $(grep -v '^ *[0-9]*:' "$scratch/window.err")"
grep -q "No hay parámetros de conexión" "$scratch/window.err" || fail "the window did not say that the configuration is missing"
grep -q "file=$module .*dynamically loaded" "$scratch/window.err" ||
  fail "the window module was not loaded from the unpacked $module"

# The completion completes the options.
words=$(bash -c 'source "$1"; COMP_WORDS=(torva-convertidor --sc); COMP_CWORD=1; _torva_convertidor; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$words" = "--script" ] || fail "completion of --sc gave '$words'"
words=$(bash -c 'source "$1"; COMP_WORDS=(torva-convertidor --e); COMP_CWORD=1; _torva_convertidor; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$words" = "--execute" ] || fail "completion of --e gave '$words'"

[ "$failures" -eq 0 ] || exit 1
echo "package test: $(basename "$deb") passed"
