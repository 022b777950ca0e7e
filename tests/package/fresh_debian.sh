#!/usr/bin/env bash
# Installs the Debian package of build-package/ (scripts/package) on a fresh
# Debian 12 and checks, as a user would see them, the program, the driver's
# registration, the manual page, the completion and the window module; then
# removes the package. Run by hand, as root; it downloads a Debian base
# system and takes minutes, so neither ctest nor scripts/test runs it.
#
#   tests/package/fresh_debian.sh [DIR]
#
# DIR keeps the bootstrapped system (DIR/bookworm) so that a second run skips
# the download; each installation goes into a fresh copy of it (DIR/run, left
# for a look after the run). Without DIR everything goes into a scratch
# folder that is deleted at the end.
#
# Two installations, each on its own fresh copy:
#  1. as most users install: `apt-get install ./torva-convertidor_*.deb`,
#     then man-db and bash-completion (a minimal system has neither);
#  2. without the recommended packages, on a system whose administrator
#     answered no to the driver package's question "register FreeTDS as an
#     ODBC driver?": the Depends line alone must do, and the package then
#     registers the driver itself and takes the registration back on removal.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
project="$(cd "$here/../.." && pwd)"
mirror=http://deb.debian.org/debian

die() { echo "fresh_debian: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || die "run as root (debootstrap and chroot need it)"
debs=("$project"/build-package/torva-convertidor_*_amd64.deb)
[ -f "${debs[0]}" ] || die "no package in build-package/: run scripts/package first"
[ "${#debs[@]}" -eq 1 ] || die "more than one package in build-package/: ${debs[*]}"
deb="${debs[0]}"
deb_name="$(basename "$deb")"
version=$(dpkg-deb -f "$deb" Version)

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

# The bind mount of /dev must be gone before anything below the root is
# deleted, or the deletion would reach the host's own /dev.
mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -lR "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
}
finish() {
  unmount_all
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

# A fresh copy of the bootstrapped system, with the sources of an installed
# Debian 12 (the release, its updates and its security updates), the package
# in /root, and /proc, /sys and /dev mounted.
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
  cp "$deb" "$root/root/"
  mounted+=("$root/proc") && mount -t proc proc "$root/proc" || die "cannot mount $root/proc"
  mounted+=("$root/sys") && mount -t sysfs sysfs "$root/sys" || die "cannot mount $root/sys"
  mounted+=("$root/dev") && mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" ||
    die "cannot mount $root/dev"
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
  grep -E '^[0-9]+ upgraded|^(Setting up|Removing) torva' "$work/apt.log" || true
}

# The driver registered under the name the program uses, with a library that
# is there (the driver's package writes a bare file name, which unixODBC
# looks for in its folder of drivers).
registered='odbcinst -q -d | grep -qx "\[FreeTDS\]"'
driver_is_there='driver=$(odbcinst -q -d -n FreeTDS | sed -n "s/^Driver=//p"); echo "Driver=$driver";
  case $driver in /*) [ -f "$driver" ] ;; ?*) [ -n "$(find /usr/lib -name "$driver")" ] ;; *) false ;; esac'

installed_checks() {
  check "torva-convertidor --version prints $version" \
    "[ \"\$(torva-convertidor --version)\" = 'torva-convertidor $version' ]"
  check "--script writes the script" \
    "cd /tmp && torva-convertidor --script /tmp/x.sql && [ -s /tmp/x.sql ] && grep -q UPDATE /tmp/x.sql"
  check "the FreeTDS driver is registered with unixODBC" "$registered && $driver_is_there"
  check "the program, its window module and Qt's xcb platform find every library" \
    "for f in /usr/bin/torva-convertidor /usr/lib/x86_64-linux-gnu/torva-convertidor/torva-convertidor-window.so \
              /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so; do
       [ -f \$f ] || { echo \"no \$f\"; exit 1; }
       ! ldd \$f | grep 'not found'
     done"
  check "the window, with no configuration, says so and ends with 0" \
    "mkdir -p /tmp/empty && QT_QPA_PLATFORM=offscreen torva-convertidor -C /tmp/empty 2>/tmp/window.err;
     status=\$?; cat /tmp/window.err; [ \$status -eq 0 ] && grep -q 'No hay parámetros de conexión' /tmp/window.err"
}

removed_checks() {
  check "the program, its module, page and completion are gone" \
    "! command -v torva-convertidor && [ ! -e /usr/lib/x86_64-linux-gnu/torva-convertidor ] &&
     [ ! -e /usr/share/man/man1/torva-convertidor.1 ] && [ ! -e /usr/share/man/man1/torva-convertidor.1.gz ] &&
     [ ! -e /usr/share/bash-completion/completions/torva-convertidor ] && [ ! -e /var/lib/torva-convertidor ]"
}

echo "== 1. apt-get install ./$deb_name"
fresh_root
apt update
apt install "./$deb_name"
installed_checks
apt install man-db bash-completion
check "man torva-convertidor renders the page, without warnings" \
  "man -P cat torva-convertidor >/tmp/man.out 2>/tmp/man.err; status=\$?; cat /tmp/man.err;
   [ \$status -eq 0 ] && [ ! -s /tmp/man.err ] && grep -q '^OPTIONS' /tmp/man.out && grep -q -- '--script' /tmp/man.out"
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
apt remove torva-convertidor
removed_checks
# The registration is the driver package's own, which stays installed.
check "the driver package's registration of FreeTDS stays" "$registered"

echo "== 2. apt-get install --no-install-recommends ./$deb_name, the driver's package told not to register"
fresh_root
in_root "echo 'tdsodbc freetds/addtoodbc boolean false' | debconf-set-selections"
apt update
apt install --no-install-recommends "./$deb_name"
installed_checks
apt remove torva-convertidor
removed_checks
check "the removal took the package's registration back" "! $registered"

echo "== $((SECONDS - started)) s"
[ "$failures" -eq 0 ] || die "$failures check(s) failed"
echo "fresh Debian 12: $deb_name installs, works and is removed"
