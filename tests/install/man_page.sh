#!/usr/bin/env bash
# The man page must format without a single groff warning and pass mandoc's
# lint without a warning; it must list the directives exactly as the
# compiler's keyword table has them, in the same order; and folio2's page
# must be that same page, readable from the source tree (man -l
# docs/folio2.1) as well as once installed.
#
#   man_page.sh SOURCE_DIR
#
# Exits with 77 (skipped) when groff or mandoc is missing, after the checks
# that could be made have passed.
set -euo pipefail
source=$1
page=$source/docs/folio.1
alias=$source/docs/folio2.1
missing=()

if command -v groff > /dev/null; then
    warnings=$(groff -man -ww -z "$page" 2>&1)
    if [[ -n $warnings ]]; then
        printf 'groff -man -ww -z docs/folio.1 says:\n%s\n' "$warnings" >&2
        exit 1
    fi
else
    missing+=(groff)
fi

if command -v mandoc > /dev/null; then
    # mandoc exits with 0 and prints nothing when nothing is worth a warning.
    if ! lint=$(mandoc -Tlint -W warning "$page" 2>&1) || [[ -n $lint ]]; then
        printf 'mandoc -Tlint -W warning docs/folio.1 says:\n%s\n' "$lint" >&2
        exit 1
    fi
else
    missing+=(mandoc)
fi

# Keyword table rows look like {"manualfile", &folio::do_manualfile}.
table=$(sed -n 's/^ *{"\([a-z]*\)", &folio::do_[a-z]*},$/\1/p' "$source/compiler/directives.cpp")
# Directive entries are ".BI #keyword ..." or ".B #keyword" right after ".TP".
listed=$(awk 'prev == ".TP" && /^\.BI? #[a-z]+/ { sub(/^\.BI? #/, ""); sub(/ .*/, ""); print } { prev = $0 }' "$page")
[[ $(wc -l <<< "$table") == 27 ]] || { echo "expected 27 rows in the keyword table of compiler/directives.cpp" >&2; exit 1; }
if [[ $table != "$listed" ]]; then
    echo "docs/folio.1 does not list the directives of compiler/directives.cpp in their order:" >&2
    diff <(echo "$table") <(echo "$listed") >&2 || true
    exit 1
fi

# docs/folio2.1 is a symbolic link to folio.1: it reaches the page from the
# source tree, and cmake --install installs it as the same link.
if [[ ! -L $alias || $(readlink "$alias") != folio.1 || ! $alias -ef $page ]]; then
    echo "docs/folio2.1 must be a symbolic link to folio.1" >&2
    exit 1
fi
if command -v man > /dev/null; then
    shown=$(cd "$source" && MANPAGER=cat MANWIDTH=80 man -l docs/folio2.1 2> "${TMPDIR:-/tmp}/man_page.$$" | sed -n 4p) || true
    errors=$(cat "${TMPDIR:-/tmp}/man_page.$$"); rm -f "${TMPDIR:-/tmp}/man_page.$$"
    if [[ -n $errors || $shown != *folio2* ]]; then
        printf 'man -l docs/folio2.1 does not show the page from the source tree:\n%s\n' "$errors" >&2
        exit 1
    fi
fi

if (( ${#missing[@]} )); then
    echo "${missing[*]} not installed: the man page is not fully checked" >&2
    exit 77
fi
