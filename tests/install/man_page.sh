#!/usr/bin/env bash
# The man page must format without a single groff warning, and it must list
# the directives exactly as the compiler's keyword table has them, in the
# same order.
#
#   man_page.sh SOURCE_DIR
set -euo pipefail
source=$1
page=$source/docs/folio.1

if ! command -v groff > /dev/null; then
    echo "groff is not installed: the man page cannot be checked" >&2
    exit 77
fi
warnings=$(groff -man -ww -z "$page" 2>&1)
if [[ -n $warnings ]]; then
    printf 'groff -man -ww -z docs/folio.1 says:\n%s\n' "$warnings" >&2
    exit 1
fi

# Keyword table rows look like {"manualfile", &folio::do_manualfile}.
table=$(sed -n 's/^ *{"\([a-z]*\)", &folio::do_[a-z]*},$/\1/p' "$source/compiler/directives.cpp")
# Directive entries are ".BI #keyword ..." or ".B #keyword" right after ".TP".
listed=$(awk 'prev == ".TP" && /^\.BI? #[a-z]+/ { sub(/^\.BI? #/, ""); sub(/ .*/, ""); print } { prev = $0 }' "$page")
[[ $(wc -l <<< "$table") == 25 ]] || { echo "expected 25 rows in the keyword table of compiler/directives.cpp" >&2; exit 1; }
if [[ $table != "$listed" ]]; then
    echo "docs/folio.1 does not list the directives of compiler/directives.cpp in their order:" >&2
    diff <(echo "$table") <(echo "$listed") >&2 || true
    exit 1
fi
