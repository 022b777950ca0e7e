#!/usr/bin/env bash
# Unpacks the Windows delivery zip the way a user does and checks what is
# inside: exactly torva-convertidor.exe and LEEME.txt; LEEME.txt in UTF-8
# with a byte-order mark and CR LF line ends, naming the driver to install;
# the program's version resource (the version, tagged Spanish (Venezuela))
# and its manifest (the version in its assembly identity), read from the
# .exe with windres; and the unpacked program runs under Wine.
# Arguments: the zip, the version, windres, wine64.
set -euo pipefail
zip_file="$1" version="$2" windres="$3" wine="$4"
failures=0
fail() { echo "delivery test: FAILED: $*"; failures=$((failures + 1)); }

[ "$(basename "$zip_file")" = "torva-convertidor-$version-windows-x64.zip" ] ||
  fail "the zip is named $(basename "$zip_file")"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unzip -q "$zip_file" -d "$scratch"
listed=$(cd "$scratch" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
[ "$listed" = "LEEME.txt torva-convertidor.exe " ] || fail "the zip holds: $listed"

readme="$scratch/LEEME.txt"
if [ -f "$readme" ]; then
  [ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "LEEME.txt has no UTF-8 byte-order mark"
  tail -c +4 "$readme" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 || fail "LEEME.txt is not UTF-8"
  lines=$(tr -cd '\n' <"$readme" | wc -c)
  crlf=$(grep -c $'\r$' "$readme" || true)
  [ "$lines" -gt 0 ] && [ "$lines" -eq "$crlf" ] || fail "LEEME.txt: $crlf of $lines lines end with CR LF"
  [ "$(tail -c 2 "$readme" | od -An -tx1 | tr -d ' ')" = 0d0a ] || fail "LEEME.txt does not end with CR LF"
  [ "$(tr -cd '\r' <"$readme" | wc -c)" -eq "$crlf" ] || fail "LEEME.txt has a CR that ends no line"
  text=$(tr -d '\r' <"$readme")
  for part in "torva-convertidor $version" '.\torva-convertidor.exe' 'torva-convertidor --preview' \
              '"ODBC Driver 18 for SQL Server"' 'TORVA_ODBC_DRIVER' 'Códigos de salida' '--execute' \
              '--script' '--small-values'; do
    grep -qF -- "$part" <<<"$text" || fail "LEEME.txt does not say: $part"
  done
  if grep -q '@VERSION@' <<<"$text"; then fail "LEEME.txt keeps a placeholder"; fi
fi

program="$scratch/torva-convertidor.exe"
if [ -f "$program" ]; then
  resources=$("$windres" -i "$program" -O rc 2>/dev/null) || fail "windres cannot read the program's resources"
  comma_version=$(sed 's/\./, /g' <<<"$version")
  # The version block and the language it is tagged with (the LANGUAGE line
  # before it): LANG_SPANISH 10, SUBLANG_SPANISH_VENEZUELA 8.
  version_block=$(awk '/^LANGUAGE /{language=$0} /VERSIONINFO/{print language; found=1} found' <<<"$resources")
  [ "$(head -n 1 <<<"$version_block")" = "LANGUAGE 10, 8" ] ||
    fail "the version resource is tagged $(head -n 1 <<<"$version_block")"
  for part in "FILEVERSION $comma_version" "PRODUCTVERSION $comma_version" "\"FileVersion\", \"$version\"" \
              '"OriginalFilename", "torva-convertidor.exe"' '"Translation", 0x200a'; do
    grep -qF -- "$part" <<<"$version_block" || fail "the version resource lacks: $part"
  done
  grep -qF "name=\"\"TORVA.Convertidor\"\" version=\"\"$version\"\"" <<<"$resources" ||
    fail "the manifest's assembly identity does not carry version $version"
  grep -qF 'requestedExecutionLevel level=""asInvoker""' <<<"$resources" || fail "the manifest asks for elevation"
  shown=$(cd "$scratch" && WINEDEBUG=-all "$wine" ./torva-convertidor.exe --version 2>&1 | tr -d '\r') ||
    fail "the unpacked program does not run: $shown"
  [ "$shown" = "torva-convertidor $version" ] || fail "the unpacked program says: $shown"
fi

if [ $failures -gt 0 ]; then exit 1; fi
echo "delivery test: passed"
