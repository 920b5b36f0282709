#!/usr/bin/env bash
# The man page and the guide say that the example guide prints one manual
# page to a sheet of 66 lines, with no blank sheet, by
#   enscript -B -L 66 -p guide.ps guide.txt
# This runs that command on the guide's golden manual and compares the
# sheets with the manual's pages (one form feed each).
#
#   print_example.sh SOURCE_DIR SCRATCH_DIR
#
# Exits with 77 (skipped) when enscript is not installed.
set -euo pipefail
source=$1 scratch=$2
manual=$source/tests/golden/examples/guide/expect/files/guide.txt

if ! command -v enscript > /dev/null; then
    echo "enscript is not installed: the printing advice cannot be checked" >&2
    exit 77
fi
rm -rf "$scratch"
mkdir -p "$scratch"
cp "$manual" "$scratch/guide.txt"
(cd "$scratch" && enscript -q -B -L 66 -p guide.ps guide.txt)
sheets=$(sed -n 's/^%%Pages: \([0-9][0-9]*\)$/\1/p' "$scratch/guide.ps" | tail -n 1)
pages=$(tr -cd '\f' < "$manual" | wc -c)
if [[ -z $sheets || $sheets != "$pages" ]]; then
    echo "enscript -B -L 66 prints the example's $pages pages on ${sheets:-no} sheets: a page is too long for a sheet of 66 lines" >&2
    exit 1
fi
echo "enscript -B -L 66: $pages pages on $sheets sheets"
