#!/usr/bin/env bash
# Builds the two .deb files of the build tree given as $1 with CPack (the
# sources are $2) and checks them: their control fields, the files each
# installs, lintian, the maintainer scripts; then, unpacked with dpkg-deb -x,
# the console package alone (its console modes, the window naming the package
# it lacks) and both together (the window loading its module from the
# unpacked library folder), the manual page as man finds it and the bash
# completion.
# Under pipefail a pipe's writer killed by SIGPIPE fails the pipe: a first
# line is taken with sed -n 1p, which reads all, not with head; what grep -q
# looks at is read in full first, into a file or a variable.
set -euo pipefail
build="$1"
source="$2"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; exit 1; }
console=$(ls "$scratch"/out/torva-convertidor_*.deb)
window=$(ls "$scratch"/out/torva-convertidor-ventana_*.deb)
[ "$(ls "$scratch"/out/*.deb | wc -l)" -eq 2 ] || fail "CPack made other packages: $(ls "$scratch"/out/*.deb)"
field() { dpkg-deb -f "$1" "$2"; }
version=$(field "$console" Version)

# --- Control fields.
# The names of the packages a field lists, one a line, without versions.
names() { tr ',|' '\n\n' <<<"$1" | sed 's/[[:space:]]*(.*//; s/^[[:space:]]*//; /^$/d'; }
for deb in "$console" "$window"; do
  name=$(field "$deb" Package)
  [ "$(field "$deb" Version)" = "$version" ] || fail "$name has the version $(field "$deb" Version), not $version"
  [ "$(field "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "$name: Architecture $(field "$deb" Architecture)"
  # Spanish, Debian style: a synopsis that neither starts with the package's
  # name nor ends with a period, then a long description.
  synopsis=$(field "$deb" Description | sed -n 1p)
  [[ "$synopsis" == *bolívares* ]] || fail "$name: the synopsis does not say bolívares: $synopsis"
  [[ "$synopsis" != torva* && "$synopsis" != *. ]] || fail "$name: synopsis not in Debian style: $synopsis"
  [ "$(field "$deb" Description | wc -l)" -ge 4 ] || fail "$name: no long description"
done
[ "$(field "$console" Package)" = torva-convertidor ] || fail "console package named $(field "$console" Package)"
[ "$(field "$window" Package)" = torva-convertidor-ventana ] || fail "window package named $(field "$window" Package)"

console_depends=$(names "$(field "$console" Depends)")
for needed in libodbc2 tdsodbc odbcinst; do
  grep -qx "$needed" <<<"$console_depends" || fail "torva-convertidor does not depend on $needed: $console_depends"
done
# No Qt, neither named nor through the libraries the program links.
qt=$(grep -i qt <<<"$console_depends" || true)
[ -z "$qt" ] || fail "torva-convertidor depends on Qt: $(tr "\n" " " <<<"$qt")"
window_depends=$(field "$window" Depends)
[[ ", $window_depends," == *", torva-convertidor (= $version),"* ]] ||
  fail "torva-convertidor-ventana does not depend on torva-convertidor (= $version): $window_depends"
# libqt6gui6 carries Qt's xcb and offscreen platforms.
for needed in libqt6widgets6 libqt6gui6; do
  grep -qx "$needed" <<<"$(names "$window_depends")" || fail "torva-convertidor-ventana does not depend on $needed"
done
for recommended in qt6-translations-l10n fonts-liberation2; do
  grep -qx "$recommended" <<<"$(names "$(field "$window" Recommends)")" ||
    fail "torva-convertidor-ventana does not recommend $recommended"
done

# --- The files of each package: the module only in the window's package, the
# manual page gzipped (gzip -9n: the same bytes from the same page) under
# man1 and es/man1, copyright and changelog in each.
listing() { dpkg-deb -c "$1" | awk '{print $NF}' | sed 's|^\./||; /\/$/d' | sort; }
lib="usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/torva-convertidor"
expected_console="usr/bin/torva-convertidor
usr/share/bash-completion/completions/torva-convertidor
usr/share/doc/torva-convertidor/changelog.Debian.gz
usr/share/doc/torva-convertidor/copyright
usr/share/lintian/overrides/torva-convertidor
usr/share/man/es/man1/torva-convertidor.1.gz
usr/share/man/man1/torva-convertidor.1.gz"
expected_window="$lib/torva-convertidor-window.so
usr/share/doc/torva-convertidor-ventana/changelog.Debian.gz
usr/share/doc/torva-convertidor-ventana/copyright
usr/share/lintian/overrides/torva-convertidor-ventana"
[ "$(listing "$console")" = "$expected_console" ] ||
  fail "torva-convertidor holds: $(listing "$console" | tr '\n' ' ')"
[ "$(listing "$window")" = "$expected_window" ] ||
  fail "torva-convertidor-ventana holds: $(listing "$window" | tr '\n' ' ')"

both="$scratch/both"
alone="$scratch/console-alone"
dpkg-deb -x "$console" "$alone"
dpkg-deb -x "$console" "$both"
dpkg-deb -x "$window" "$both"
gzip -9n -c "$source/man/torva-convertidor.1" >"$scratch/page.gz"
gzip -9n -c "$source/cmake/debian/changelog" >"$scratch/changelog.gz"
for page in usr/share/man/man1 usr/share/man/es/man1; do
  cmp -s "$scratch/page.gz" "$both/$page/torva-convertidor.1.gz" || fail "$page/torva-convertidor.1.gz is not the page, gzip -9n"
done
for name in torva-convertidor torva-convertidor-ventana; do
  cmp -s "$scratch/changelog.gz" "$both/usr/share/doc/$name/changelog.Debian.gz" ||
    fail "$name: changelog.Debian.gz is not cmake/debian/changelog, gzip -9n"
  [ "$(sed -n 1p "$both/usr/share/doc/$name/copyright")" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
    fail "$name: the copyright file is not machine-readable"
done
# The changelog's latest entry is this version.
latest=$(zcat "$scratch/changelog.gz" | sed -n 1p)
[[ "$latest" == "torva-convertidor ($version) "* ]] || fail "the changelog's latest entry is not $version: $latest"

# --- lintian, pedantic: no error, no warning (it ends with 2 on either).
status=0
lintian --pedantic --display-info --display-experimental --fail-on error,warning "$console" "$window" \
  >"$scratch/lintian.out" 2>&1 || status=$?
tags=$(grep '^[EW]:' "$scratch/lintian.out" || true)
[ "$status" -eq 0 ] && [ -z "$tags" ] ||
  fail "lintian ended with $status: $(grep -v 'running with root privileges' "$scratch/lintian.out")"

# --- The maintainer scripts: the console package's postinst and prerm; the
# window's package has none (no ldconfig: the module is nobody's library).
dpkg-deb -e "$console" "$scratch/control"
dpkg-deb -e "$window" "$scratch/window-control"
for script in postinst prerm; do
  [ -x "$scratch/control/$script" ] || fail "no executable $script"
done
window_scripts=$(ls "$scratch/window-control" | grep -vx 'control\|md5sums' || true)
[ -z "$window_scripts" ] || fail "torva-convertidor-ventana has maintainer scripts: $window_scripts"

# Run on a unixODBC configuration of their own (ODBCSYSINI) and a scratch
# folder as dpkg's root (DPKG_ROOT, whose dpkg database holds this machine's
# driver package): the postinst registers FreeTDS when no driver of that name
# is registered, and the prerm of the removal takes back that registration and
# no other.
odbc_ini="$scratch/odbc/odbcinst.ini"
registered() {
  local drivers
  drivers=$(ODBCSYSINI="$scratch/odbc" odbcinst -q -d 2>/dev/null || true)
  grep -qx '\[FreeTDS\]' <<<"$drivers"
}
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

# --- The unpacked programs, from a folder of their own, with nothing of this
# machine's configuration.
module="$both/$lib/torva-convertidor-window.so"
work="$scratch/work"
mkdir -p "$work/prefix"
cd "$work"
export WINEPREFIX="$work/prefix" TMPDIR="$scratch"
unset TORVA_REGISTRY DISPLAY WAYLAND_DISPLAY

for root in "$alone" "$both"; do
  program="$root/usr/bin/torva-convertidor"
  version_line=$("$program" --version)
  [ "$version_line" = "torva-convertidor ${version%-*}" ] || fail "$root: --version printed '$version_line'"
  rm -f "$work/out.sql"
  "$program" --script "$work/out.sql" || fail "$root: --script ended with $?"
  [ -s "$work/out.sql" ] || fail "$root: --script wrote nothing"
  "$program" -C "$work" --script - | cmp -s - "$work/out.sql" || fail "$root: --script - differs from --script FILE"
done

# The window without its package: the Spanish message naming it, exit code 2.
status=0
QT_QPA_PLATFORM=offscreen "$alone/usr/bin/torva-convertidor" >"$scratch/alone.out" 2>"$scratch/alone.err" || status=$?
[ "$status" -eq 2 ] || fail "the window without torva-convertidor-ventana ended with $status: $(cat "$scratch/alone.err")"
grep -qF "apt-get install torva-convertidor-ventana" "$scratch/alone.err" ||
  fail "the window without its package did not name it: $(cat "$scratch/alone.err")"

# With it: no configuration here, so it starts, says so and ends with 0.
status=0
QT_QPA_PLATFORM=offscreen LD_DEBUG=files "$both/usr/bin/torva-convertidor" >"$scratch/window.out" 2>"$scratch/window.err" || status=$?
[ "$status" -eq 0 ] || fail "the window ended with $status: $(grep -v '^ *[0-9]*:' "$scratch/window.err")"
grep -q "No hay parámetros de conexión" "$scratch/window.err" || fail "the window did not say that the configuration is missing"
grep -q "file=$module .*dynamically loaded" "$scratch/window.err" ||
  fail "the window module was not loaded from the unpacked $module"

# --- The manual page as man finds it: the Spanish one for an es_VE user, the
# default one for a C user (both the same page). The es_VE locale is made
# here, so that this machine needs none.
mkdir -p "$scratch/locales"
localedef -i es_VE -f UTF-8 "$scratch/locales/es_VE.UTF-8" 2>/dev/null || fail "cannot make the es_VE.UTF-8 locale"
for case in "es_VE.UTF-8 es/man1" "C.UTF-8 man1"; do
  read -r language folder <<<"$case"
  found=$(LOCPATH="$scratch/locales" LANG=$language LC_ALL= MANPATH="$alone/usr/share/man" man -w torva-convertidor 2>&1)
  [ "$found" = "$alone/usr/share/man/$folder/torva-convertidor.1.gz" ] || fail "man -w for $language found '$found'"
  LOCPATH="$scratch/locales" LANG=$language LC_ALL= MANPATH="$alone/usr/share/man" man -P cat torva-convertidor \
    >"$scratch/man.out" 2>&1 || true
  grep -q '^SINOPSIS' "$scratch/man.out" || fail "man torva-convertidor for $language does not show the page"
done

# The completion completes the options.
completion="$alone/usr/share/bash-completion/completions/torva-convertidor"
words=$(bash -c 'source "$1"; COMP_WORDS=(torva-convertidor --sc); COMP_CWORD=1; _torva_convertidor; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$words" = "--script" ] || fail "completion of --sc gave '$words'"
words=$(bash -c 'source "$1"; COMP_WORDS=(torva-convertidor --e); COMP_CWORD=1; _torva_convertidor; echo "${COMPREPLY[*]}"' _ "$completion")
[ "$words" = "--execute" ] || fail "completion of --e gave '$words'"

[ "$failures" -eq 0 ] || exit 1
echo "package test: $(basename "$console") and $(basename "$window") passed"
