#!/usr/bin/env bash
# Checks scripts/setup where it touches the system, with stand-ins for
# dpkg-query and odbcinst first in PATH (nothing is installed or registered):
# - without root and without sudo it asks to be run as root, for packages and
#   for the driver registration alike;
# - as root, the driver template it hands to odbcinst is a private file of
#   its own, removed afterwards, not a fixed name in /tmp;
# - as root, with the es_VE.UTF-8 and tr_TR.UTF-8 locales there, it makes no
#   locale again (stand-ins for locale and locale-gen: the machine's locales
#   stay as they are).
# Needs root (to become nobody); prints "skipped" otherwise. Runs from a
# clone in a folder only root can enter, too.
set -euo pipefail
setup="$(cd "$(dirname "$0")/../../scripts" && pwd)/setup"
if [ "$(id -u)" -ne 0 ]; then echo "setup test: skipped (needs root)"; exit 0; fi

# Everything nobody runs or reads lives here, in /tmp, which every user can
# enter: the clone's own folders may be private to root.
scratch=$(mktemp -d -p /tmp)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
cp "$setup" "$scratch/setup"
failures=0
fail() { echo "setup test: FAILED: $*"; failures=$((failures + 1)); }

# A PATH with the tools the script and the stand-ins use, the stand-ins,
# and no sudo.
make_bin() {  # folder, "missing" or "installed"
  mkdir -p "$1"
  for name in bash sh env id grep head dpkg mktemp rm cat stat dirname apt-get; do
    ln -s "$(command -v "$name")" "$1/$name"
  done
  # Answers the status question ("-W") as told; dpkg -L asks the real one.
  if [ "$2" = missing ]; then answer='exit 1'; else answer='printf "install ok installed"; exit 0'; fi
  printf '#!/bin/sh\nif [ "$1" = -W ]; then %s; fi\nexec %s "$@"\n' "$answer" "$(command -v dpkg-query)" >"$1/dpkg-query"
  # Knows no driver; "-i -f FILE" notes the file's name, mode and content.
  cat >"$1/odbcinst" <<'STANDIN'
#!/bin/sh
if [ "$1" = "-q" ]; then exit 0; fi
shift 3
printf '%s\n%s\n' "$1" "$(stat -c %a "$1")" >"$(dirname "$0")/registered"
cat "$1" >>"$(dirname "$0")/registered"
STANDIN
  # Lists es_VE.utf8 and tr_TR.utf8 once the folder holds "made"; locale-gen
  # notes that it ran.
  printf '#!/bin/sh\nprintf "C\\nC.utf8\\nPOSIX\\n"\n[ -e "$(dirname "$0")/made" ] && printf "es_VE.utf8\\ntr_TR.utf8\\n"\nexit 0\n' >"$1/locale"
  printf '#!/bin/sh\necho "$@" >"$(dirname "$0")/generated"\n: >"$(dirname "$0")/made"\n' >"$1/locale-gen"
  chmod 755 "$1/dpkg-query" "$1/odbcinst" "$1/locale" "$1/locale-gen"
}

make_bin "$scratch/missing" missing
make_bin "$scratch/installed" installed
chmod -R a+rX "$scratch"

for case in missing installed; do
  status=0
  output=$(cd / && setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i PATH="$scratch/$case" HOME=/nonexistent bash "$scratch/setup" 2>&1) || status=$?
  [ $status -ne 0 ] || fail "as nobody with packages $case: exit code 0"
  grep -q 'run scripts/setup as root' <<<"$output" || fail "as nobody with packages $case: no advice to run as root: $output"
  if grep -q 'command not found' <<<"$output"; then fail "as nobody with packages $case: $output"; fi
done

status=0
: >"$scratch/installed/made"
output=$(env PATH="$scratch/installed" TMPDIR="$scratch" bash "$setup" 2>&1) || status=$?
[ $status -eq 0 ] || fail "as root: exit code $status: $output"
registered="$scratch/installed/registered"
if [ ! -f "$registered" ]; then
  fail "as root: odbcinst was not asked to register the driver"
else
  template=$(sed -n 1p "$registered")
  [ "$template" != /tmp/torva-freetds.ini ] || fail "as root: the template has the fixed name $template"
  [ "$(sed -n 2p "$registered")" = 600 ] || fail "as root: the template is not private: mode $(sed -n 2p "$registered")"
  grep -qx '\[FreeTDS\]' "$registered" || fail "as root: the template does not name the driver"
  [ ! -e "$template" ] || fail "as root: the template $template is left behind"
fi
[ ! -e "$scratch/installed/generated" ] || fail "as root: locales were made again though es_VE.UTF-8 and tr_TR.UTF-8 were there"

if [ $failures -gt 0 ]; then exit 1; fi
echo "setup test: passed"
