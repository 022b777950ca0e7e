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
echo "man_page_test: the page renders cleanly and names every option"
