#!/usr/bin/env bash
# Converts the CSV files under tests/xlsx/data/ into .xlsx workbooks written
# by LibreOffice Calc, a writer independent of ours, next to the CSVs. The
# reader test compares each workbook with its CSV; rerun this after editing
# a CSV and commit the regenerated .xlsx with it.
#
# Import settings are fixed so the result does not depend on the machine's
# locale: comma-separated, '"' quotes, UTF-8, from line 1, language en-US,
# quoted fields not forced to text, special numbers (ISO dates, exponents)
# detected. Each CSV becomes one workbook whose only sheet is named after
# the file (dates.csv → sheet "dates").
set -euo pipefail
cd "$(dirname "$0")/.."
data=tests/xlsx/data

if ! command -v libreoffice >/dev/null; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y --no-install-recommends libreoffice-calc ||
    { $SUDO apt-get update -qq && $SUDO apt-get install -y --no-install-recommends libreoffice-calc; }
fi

# A profile of its own, so a running LibreOffice or the user's settings do
# not get in the way.
profile=$(mktemp -d /tmp/rationd-lo-XXXXXX)
trap 'rm -rf "$profile"' EXIT

shopt -s nullglob
csvs=("$data"/*.csv)
[ ${#csvs[@]} -gt 0 ] || { echo "no CSV files in $data" >&2; exit 1; }
libreoffice --headless -env:UserInstallation="file://$profile" \
  --infilter="CSV:44,34,76,1,,1033,false,true" --convert-to xlsx --outdir "$data" "${csvs[@]}"
for csv in "${csvs[@]}"; do
  [ -s "${csv%.csv}.xlsx" ] || { echo "LibreOffice wrote no ${csv%.csv}.xlsx" >&2; exit 1; }
done
