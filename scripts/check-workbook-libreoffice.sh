#!/usr/bin/env bash
# Opens a workbook download in LibreOffice Calc (headless) and prints it as
# CSV: a check that a second, independent spreadsheet program accepts the
# files we build. Exits non-zero when LibreOffice cannot convert the file.
#
#   scripts/check-workbook-libreoffice.sh Workbook.xlsx
#
# LibreOffice is large and not part of the normal install, so it is installed
# here, only when missing.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 WORKBOOK.xlsx" >&2
  exit 2
fi
book=$(realpath "$1")

if ! command -v libreoffice >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q >&2
  "${sudo[@]}" apt-get install -y -q --no-install-recommends libreoffice-calc >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A private profile, so the check neither touches nor waits on a user's
# running LibreOffice. Filter options 44,34,76: comma, double quote, UTF-8.
if ! libreoffice --headless --norestore "-env:UserInstallation=file://$work/profile" \
    --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir "$work/out" "$book" \
    >"$work/log" 2>&1; then
  cat "$work/log" >&2
  echo "LibreOffice failed on $book" >&2
  exit 1
fi

csv="$work/out/$(basename "${book%.*}").csv"
# LibreOffice reports success even when it could not load the file; the
# missing output tells.
if [ ! -f "$csv" ]; then
  cat "$work/log" >&2
  echo "LibreOffice produced no CSV for $book" >&2
  exit 1
fi
cat "$csv"
