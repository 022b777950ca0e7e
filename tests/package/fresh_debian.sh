#!/usr/bin/env bash
# Installs the two Debian packages of build-package/ (scripts/package) on a
# fresh Debian 12 and checks, as a user would see them, the program alone,
# then with its window; then removes them. Run by hand, as root; it downloads
# a Debian base system and takes minutes, so neither ctest nor scripts/test
# runs it.
#
#   tests/package/fresh_debian.sh [DIR]
#
# DIR keeps the bootstrapped system (DIR/bookworm) so that a second run skips
# the download; each installation goes into a fresh copy of it (DIR/run, left
# for a look after the run). Without DIR everything goes into a scratch
# folder that is deleted at the end.
#
# Two installations, each on its own fresh copy:
#  1. as most users install: `apt-get install ./torva-convertidor_*.deb`
#     alone, which must bring no Qt: the console modes, among them --preview
#     against the tests' TDS peer (tests/bench bench_tds_peer, run on this
#     machine, whose network the chroot shares), and the window naming the
#     package it lacks; man-db, bash-completion and an es_VE locale for the
#     manual page and the completion; then the window's package, whose module
#     the window loads; then both are purged;
#  2. both packages at once, without the recommended packages, on a system
#     whose administrator answered no to the driver package's question
#     "register FreeTDS as an ODBC driver?": the Depends lines alone must do,
#     and the package then registers the driver itself and takes the
#     registration back on removal.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
project="$(cd "$here/../.." && pwd)"
mirror=http://deb.debian.org/debian

die() { echo "fresh_debian: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || die "run as root (debootstrap and chroot need it)"
# the_deb PACKAGE: the one .deb of PACKAGE in build-package/.
the_deb() {
  local debs=("$project/build-package/$1"_*_amd64.deb)
  [ -f "${debs[0]}" ] || die "no $1 package in build-package/: run scripts/package first"
  [ "${#debs[@]}" -eq 1 ] || die "more than one $1 package in build-package/: ${debs[*]}"
  echo "${debs[0]}"
}
deb=$(the_deb torva-convertidor)
window_deb=$(the_deb torva-convertidor-ventana)
deb_name="$(basename "$deb")"
window_deb_name="$(basename "$window_deb")"
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$window_deb" Version)" = "$version" ] ||
  die "$window_deb_name is not of the version of $deb_name ($version)"
# The program's own version: the package's without its Debian revision.
program_version=${version%-*}

# The TDS peer runs on this machine; it is built where the packages were.
cmake --build "$project/build-package" --target bench_tds_peer >/dev/null ||
  die "cannot build bench_tds_peer in build-package/"
peer_program="$project/build-package/tests/bench/bench_tds_peer"

if ! command -v debootstrap >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null 2>&1 ||
    die "cannot install debootstrap"
fi

if [ $# -ge 1 ]; then
  work="$1"
  mkdir -p "$work"
  work="$(cd "$work" && pwd)"
  scratch=false
else
  work=$(mktemp -d /var/tmp/torva-fresh-debian.XXXXXX)
  scratch=true
fi
pristine="$work/bookworm"
root="$work/run"
# The peer's installation folder (its TORVA.CFG), at the same path in the new
# system, so that the configuration's Tempo folder names it there too.
peer_folder="$work/peer"

# The bind mounts must be gone before anything below the root is deleted, or
# the deletion would reach the host's own /dev.
mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -lR "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
}
peer_pid=
finish() {
  unmount_all
  if [ -n "$peer_pid" ]; then kill "$peer_pid" 2>/dev/null || true; wait "$peer_pid" 2>/dev/null || true; fi
  if $scratch && ! grep -q " $work/" /proc/mounts; then rm -rf "$work"; fi
}
trap finish EXIT
trap 'exit 130' INT TERM

started=$SECONDS
if [ ! -f "$work/bookworm.done" ]; then
  echo "== debootstrap --variant=minbase bookworm $pristine $mirror"
  rm -rf "$pristine"
  debootstrap --variant=minbase bookworm "$pristine" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log" >&2; die "debootstrap failed (log in $work/debootstrap.log)"; }
  touch "$work/bookworm.done"
  echo "   $((SECONDS - started)) s"
else
  echo "== reusing the bootstrapped system in $pristine"
fi

# The TDS peer, with a TORVA.CFG that points at it; it prints its port once
# it listens.
rm -rf "$peer_folder" && mkdir -p "$peer_folder"
"$peer_program" "$peer_folder" >"$work/peer.port" &
peer_pid=$!
for _ in $(seq 600); do [ -s "$work/peer.port" ] && break; sleep 0.05; done
[ -s "$work/peer.port" ] && [ -f "$peer_folder/TORVA.CFG" ] || die "the TDS peer did not start"
echo "== the TDS peer listens on 127.0.0.1:$(head -n 1 "$work/peer.port"), configuration in $peer_folder"

# A fresh copy of the bootstrapped system, with the sources of an installed
# Debian 12 (the release, its updates and its security updates), the packages
# in /root, the peer's folder, and /proc, /sys and /dev mounted.
fresh_root() {
  unmount_all
  grep -q " $root/" /proc/mounts && die "$root still has file systems mounted below it"
  rm -rf "$root"
  cp -a "$pristine" "$root"
  cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  cp "$deb" "$window_deb" "$root/root/"
  mounted+=("$root/proc") && mount -t proc proc "$root/proc" || die "cannot mount $root/proc"
  mounted+=("$root/sys") && mount -t sysfs sysfs "$root/sys" || die "cannot mount $root/sys"
  mounted+=("$root/dev") && mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" ||
    die "cannot mount $root/dev"
  mkdir -p "$root$peer_folder"
  mounted+=("$root$peer_folder") && mount --bind "$peer_folder" "$root$peer_folder" ||
    die "cannot mount $root$peer_folder"
}

# A login-like environment in the new system, with nothing of this machine's.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive bash -c "cd /root && $1"
}

failures=0
# check NAME SCRIPT: runs SCRIPT in the new system; its output shows on a miss.
check() {
  local output
  if output=$(in_root "$2" 2>&1); then
    echo "PASS: $1"
  else
    echo "FAIL: $1"
    printf '%s\n' "$output" | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}
# apt COMMAND: runs apt-get COMMAND, shows its summary, stops the run on failure.
apt() {
  echo "== apt-get $*"
  in_root "apt-get -y $*" >"$work/apt.log" 2>&1 ||
    { tail -n 30 "$work/apt.log" >&2; die "apt-get $* failed (log in $work/apt.log)"; }
  grep -E '^[0-9]+ upgraded|^(Setting up|Removing|Purging configuration files for) torva' "$work/apt.log" || true
}

# The driver registered under the name the program uses, with a library that
# is there (the driver's package writes a bare file name, which unixODBC
# looks for in its folder of drivers).
registered='odbcinst -q -d | grep -qx "\[FreeTDS\]"'
driver_is_there='driver=$(odbcinst -q -d -n FreeTDS | sed -n "s/^Driver=//p"); echo "Driver=$driver";
  case $driver in /*) [ -f "$driver" ] ;; ?*) [ -n "$(find /usr/lib -name "$driver")" ] ;; *) false ;; esac'
module=/usr/lib/x86_64-linux-gnu/torva-convertidor/torva-convertidor-window.so
# /tmp/out.sql holds the conversion script (whose lines end with CR alone).
is_script='[ "$(head -c 8 /tmp/out.sql)" = "DECLARE " ] && grep -q UPDATE /tmp/out.sql'

console_checks() {
  check "no Qt package got installed" "! dpkg -l | grep -i qt6"
  check "torva-convertidor --version prints $program_version" \
    "[ \"\$(torva-convertidor --version)\" = 'torva-convertidor $program_version' ]"
  check "--script - writes the T-SQL script on standard output, as --script FILE writes it" \
    "cd /tmp && torva-convertidor --script - >/tmp/out.sql && $is_script &&
     torva-convertidor --script /tmp/x.sql && cmp /tmp/out.sql /tmp/x.sql"
  check "the FreeTDS driver is registered with unixODBC" "$registered && $driver_is_there"
  check "the program finds every library, and none of Qt's" \
    "ldd /usr/bin/torva-convertidor >/tmp/ldd.out; status=\$?; cat /tmp/ldd.out;
     [ \$status -eq 0 ] && ! grep -q 'not found' /tmp/ldd.out && ! grep -qi qt /tmp/ldd.out"
  check "--preview against the TDS peer prints the table of what would change" \
    "torva-convertidor -C $peer_folder --preview >/tmp/preview.out 2>/tmp/preview.err; status=\$?;
     cat /tmp/preview.out /tmp/preview.err; [ \$status -eq 0 ] &&
     [ \"\$(head -n 1 /tmp/preview.out)\" = \"\$(printf 'tabla\\tcolumna\\tfilas\\ttotal_actual\\ttotal_despues')\" ] &&
     awk -F'\\t' '\$1 == \"SAFACT\" && \$2 == \"Monto\" { found = 1 } END { exit !found }' /tmp/preview.out"
  check "the window without torva-convertidor-ventana names it and ends with 2" \
    "mkdir -p /tmp/empty && QT_QPA_PLATFORM=offscreen torva-convertidor -C /tmp/empty 2>/tmp/window.err;
     status=\$?; cat /tmp/window.err; echo \"exit \$status\"; [ \$status -eq 2 ] &&
     grep -q '^La ventana necesita el paquete torva-convertidor-ventana, que no está instalado' /tmp/window.err &&
     grep -qx 'Instálelo con: apt-get install torva-convertidor-ventana' /tmp/window.err"
}

window_checks() {
  check "the window module and Qt's xcb platform find every library" \
    "for f in $module /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so; do
       [ -f \$f ] || { echo \"no \$f\"; exit 1; }
       ! ldd \$f | grep 'not found'
     done"
  check "the window loads its module; with no configuration it says so and ends with 0" \
    "mkdir -p /tmp/empty && QT_QPA_PLATFORM=offscreen LD_DEBUG=files torva-convertidor -C /tmp/empty 2>/tmp/window.err;
     status=\$?; grep -v '^ *[0-9]*:' /tmp/window.err; echo \"exit \$status\"; [ \$status -eq 0 ] &&
     grep -q 'No hay parámetros de conexión' /tmp/window.err &&
     grep -q 'file=$module .*dynamically loaded' /tmp/window.err"
}

removed_checks() {
  check "neither package is left, nor any of their files" \
    "! dpkg-query -W -f='\${db:Status-Abbrev} \${Package}\n' torva-convertidor torva-convertidor-ventana 2>/dev/null | grep -v '^un ' &&
     ! command -v torva-convertidor && [ ! -e /usr/lib/x86_64-linux-gnu/torva-convertidor ] &&
     [ ! -e /usr/share/man/man1/torva-convertidor.1.gz ] && [ ! -e /usr/share/man/es/man1/torva-convertidor.1.gz ] &&
     [ ! -e /usr/share/bash-completion/completions/torva-convertidor ] && [ ! -e /var/lib/torva-convertidor ] &&
     [ ! -e /usr/share/doc/torva-convertidor ] && [ ! -e /usr/share/doc/torva-convertidor-ventana ]"
}

echo "== 1. apt-get install ./$deb_name alone, then ./$window_deb_name"
fresh_root
apt update
apt install "./$deb_name"
console_checks
apt install man-db bash-completion locales
in_root "localedef -i es_VE -f UTF-8 es_VE.UTF-8" || die "cannot make the es_VE.UTF-8 locale"
# The page is Spanish: es/man1 for a Spanish-speaking user, man1 for any other.
for case in "es_VE.UTF-8 es/man1" "C.UTF-8 man1"; do
  read -r language folder <<<"$case"
  check "man torva-convertidor for $language: /usr/share/man/$folder, rendered without warnings" \
    "export LANG=$language; [ \"\$(man -w torva-convertidor)\" = /usr/share/man/$folder/torva-convertidor.1.gz ] &&
     man -P cat torva-convertidor >/tmp/man.out 2>/tmp/man.err; status=\$?; cat /tmp/man.err;
     [ \$status -eq 0 ] && [ ! -s /tmp/man.err ] && grep -q '^OPCIONES' /tmp/man.out && grep -q -- '--script' /tmp/man.out"
done
# As Tab does in an interactive shell: the default completion loads the
# program's completion, whose function then answers.
check "completing torva-convertidor --sc offers --script" \
  "source /usr/share/bash-completion/bash_completion
   COMP_WORDS=(torva-convertidor --sc); COMP_CWORD=1; COMP_LINE='torva-convertidor --sc'; COMP_POINT=\${#COMP_LINE}
   \$(complete -p -D | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p') torva-convertidor --sc torva-convertidor
   function=\$(complete -p torva-convertidor | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')
   [ -n \"\$function\" ] || { echo 'no completion for torva-convertidor'; exit 1; }
   COMPREPLY=(); \$function torva-convertidor --sc torva-convertidor
   echo \"COMPREPLY=(\${COMPREPLY[*]})\"; [ \"\${COMPREPLY[*]}\" = --script ]"
apt install "./$window_deb_name"
window_checks
apt purge torva-convertidor torva-convertidor-ventana
removed_checks
# The registration is the driver package's own, which stays installed.
check "the driver package's registration of FreeTDS stays" "$registered"

echo "== 2. apt-get install --no-install-recommends of both, the driver's package told not to register"
fresh_root
in_root "echo 'tdsodbc freetds/addtoodbc boolean false' | debconf-set-selections"
apt update
apt install --no-install-recommends "./$deb_name" "./$window_deb_name"
check "the driver package did not register FreeTDS: the package did" \
  "$registered && [ -e /var/lib/torva-convertidor/registered-freetds ]"
check "--script - writes the T-SQL script on standard output" \
  "torva-convertidor --script - >/tmp/out.sql && $is_script"
check "the FreeTDS driver is registered with unixODBC" "$registered && $driver_is_there"
window_checks
# The window's package goes with the program's, on which it depends.
apt purge torva-convertidor
removed_checks
check "the removal took the package's registration back" "! $registered"

echo "== $((SECONDS - started)) s"
[ "$failures" -eq 0 ] || die "$failures check(s) failed"
echo "fresh Debian 12: $deb_name alone and with $window_deb_name installs, works and is removed"
