#!/usr/bin/env bash
# The manual page renders without a single groff warning, in Spanish, and its
# synopsis and options name every option the program takes.
set -euo pipefail
page="$1"
fail() { echo "man_page_test: $*" >&2; exit 1; }

warnings=$(LC_ALL=C.UTF-8 preconv -e UTF-8 "$page" | groff -man -Tutf8 -ww -z 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff warns: $warnings"
text=$(LC_ALL=C.UTF-8 preconv -e UTF-8 "$page" | groff -man -Tutf8 -P-cbou 2>/dev/null)

for heading in NOMBRE SINOPSIS DESCRIPCIÓN OPCIONES ENTORNO ARCHIVOS "ESTADO DE SALIDA" EJEMPLOS; do
  grep -q "^$heading" <<<"$text" || fail "no section $heading"
done
synopsis=$(sed -n '/^SINOPSIS/,/^DESCRIPCIÓN/p' <<<"$text" | tr -s ' \n' ' ')
for option in --script --execute --rehearse --preview --yes --again --small-values --database --no-header \
              -C --help --version SQLOLEDB; do
  grep -q -- "$option" <<<"$synopsis" || fail "the synopsis lacks $option"
done
options=$(sed -n '/^OPCIONES/,/^ENTORNO/p' <<<"$text")
for option in --script --execute --rehearse --preview --yes --again --small-values --database --no-header \
              --directory --help --version; do
  grep -qE -- "(^ *|, )$option" <<<"$options" || fail "no entry for $option under OPCIONES"
done
# What an administrator looks for: the checks, the progress line, where
# --preview writes what, and every exit status.
flat=$(tr -s ' \n' ' ' <<<"$text")
for said in "RIESGO:" "Sin riesgo:" "Convirtiendo SAFACT.Monto: columna 312 de 1500" \
            "El destino y las comprobaciones van a la salida de errores" "tabla columna filas total_actual"; do
  grep -qF -- "$said" <<<"$flat" || fail "the page does not say: $said"
done
for status in 0 1 2 3 4 5 6 7 8 9 130; do
  sed -n '/^ESTADO DE SALIDA/,/^EJEMPLOS/p' <<<"$text" | grep -q "^ *$status\b" || fail "no exit status $status"
done

# What a reader sees is what the source means, at every width a terminal may
# have (the widest puts each paragraph on one line, unadjusted):
# - no doubled backslash or punctuation (an escape written twice, a literal
#   that brings its own colon followed by one more);
# - no name or option broken at one of its hyphens at a line's end: copied
#   from the page, it would not be the name;
# - in the synopsis, every bracket closes on its line: an option keeps its
#   argument;
# - the registry key whole, with one backslash between its parts and single
#   spaces in its words, broken (where it must be) only after a backslash;
# - no sentence's end made up: an ellipsis inside a sentence followed by a
#   sentence's wider space (seen where the widest leaves it unadjusted).
key='HKEY_LOCAL_MACHINE\Software\Microsoft\QOLM Script Language provider\_SECn'
for width in 60 70 80 100 2000; do
  shown=$(LC_ALL=C.UTF-8 preconv -e UTF-8 "$page" | groff -man -Tutf8 -rLL=${width}n -P-cbou 2>/dev/null)
  found=$(grep -nF '\\' <<<"$shown") && fail "at $width columns, a doubled backslash: $found"
  found=$(grep -nE '([:;,])\1' <<<"$shown") && fail "at $width columns, doubled punctuation: $found"
  found=$(grep -nE '[[:alnum:]]-$' <<<"$shown") && fail "at $width columns, a name broken at a hyphen: $found"
  found=$(sed -n '/^SINOPSIS/,/^DESCRIPCIÓN/p' <<<"$shown" | awk '{ o = gsub(/\[/, "["); c = gsub(/\]/, "]"); if (o != c) print }')
  [ -z "$found" ] || fail "at $width columns, an option parted from its argument in the synopsis: $found"
  joined=$(sed -e ':a' -e '/\\$/{N;s/\\\n */\\/;ba' -e '}' <<<"$shown")
  grep -qF -- "$key" <<<"$joined" ||
    fail "at $width columns, the registry key is not shown as $key: $(grep -A2 HKEY_LOCAL_MACHINE.S <<<"$shown")"
done
# Only a line that is not adjusted shows a sentence's wider space as it is.
found=$(grep -nE '\.\.\.  [[:lower:]]' <<<"$shown") && fail "a sentence's space after an ellipsis: $found"
echo "man_page_test: the page renders cleanly and names every option"
