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
# libqt6gui6 carries Qt's xcb and offscreen platforms.
for needed in libqt6widgets6 libqt6gui6 libodbc2 tdsodbc odbcinst; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
for script in postinst prerm; do
  [ -x "$scratch/control/$script" ] || fail "no executable $script"
done

# The maintainer scripts, run on a unixODBC configuration of their own
# (ODBCSYSINI) and a scratch folder as dpkg's root (DPKG_ROOT, whose dpkg
# database holds this machine's driver package): the postinst registers
# FreeTDS when no driver of that name is registered, and the prerm of the
# removal takes back that registration and no other.
odbc_ini="$scratch/odbc/odbcinst.ini"
registered() { ODBCSYSINI="$scratch/odbc" odbcinst -q -d 2>/dev/null | grep -qx '\[FreeTDS\]'; }
maintainer() { ODBCSYSINI="$scratch/odbc" DPKG_ROOT="$scratch/dpkg-root" "$scratch/control/$1" "$2" >/dev/null; }
for before in none driver-package; do
  rm -rf "$scratch/odbc" "$scratch/dpkg-root" && mkdir -p "$scratch/odbc" "$scratch/dpkg-root/var/lib/dpkg/info"
  dpkg-query -s tdsodbc >"$scratch/dpkg-root/var/lib/dpkg/status"
  cp /var/lib/dpkg/info/format /var/lib/dpkg/info/tdsodbc*.list "$scratch/dpkg-root/var/lib/dpkg/info/"
  if [ "$before" = driver-package ]; then
    printf '[FreeTDS]\nDescription=the driver package\nDriver=libtdsodbc.so\nUsageCount=1\n' >"$odbc_ini"
  fi
  maintainer postinst configure || fail "postinst configure ($before) ended with $?"
  registered || fail "postinst ($before): no FreeTDS registered: $(cat "$odbc_ini" 2>/dev/null)"
  driver=$(ODBCSYSINI="$scratch/odbc" odbcinst -q -d -n FreeTDS | sed -n 's/^Driver=//p' || true)
  if [ "$before" = none ]; then
    [ -f "$driver" ] || fail "postinst registered the driver '$driver', which is not there"
  else
    [ "$driver" = libtdsodbc.so ] || fail "postinst changed the driver package's registration: $(cat "$odbc_ini")"
  fi
  maintainer prerm remove || fail "prerm remove ($before) ended with $?"
  if [ "$before" = none ]; then
    ! registered || fail "the removal left the package's registration: $(cat "$odbc_ini")"
  else
    registered || fail "the removal took away the driver package's registration"
  fi
  [ ! -e "$scratch/dpkg-root/var/lib/torva-convertidor" ] || fail "the removal ($before) left its note of the registration"
done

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
