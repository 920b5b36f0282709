#!/usr/bin/env bash
# The recipes of the man page are compiled by golden cases. A roff comment
# names the case file that the .EX ... .EE block after it shows:
#   .\" recipe: TOPIC/CASE/in/FILE
#       the block, its roff escapes undone, is FILE byte for byte, and the
#       case compiles FILE (its args name it, or its script does);
#   .\" recipe: TOPIC/CASE/script
#       every line of the block is a line of the case's script;
#   .\" output: TOPIC/CASE/expect/FILE
#       the block's lines follow one another in the expected FILE, each
#       without its CR, a leading form feed and trailing spaces.
# Paths are relative to tests/golden. The escapes undone are \e, \-, \&,
# \(dq and \(aq; any other escape, or a request inside a block, fails.
#
#   man_recipes.sh SOURCE_DIR
set -euo pipefail
source=$1
page=$source/docs/folio.1
golden=$source/tests/golden
export LC_ALL=C
work=$(mktemp -d "${TMPDIR:-/tmp}/man_recipes.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Writes each block to WORK/N and prints "N KIND PATH LINE" for it.
awk -v work="$work" '
function fail(what) { printf "docs/folio.1:%d: %s\n", FNR, what > "/dev/stderr"; failed = 1; exit 1 }
function unescape(s,    out, i, rest) {
    out = ""
    while ((i = index(s, "\\")) > 0) {
        out = out substr(s, 1, i - 1)
        rest = substr(s, i + 1)
        if (rest ~ /^e/) { out = out "\\"; s = substr(rest, 2) }
        else if (rest ~ /^-/) { out = out "-"; s = substr(rest, 2) }
        else if (rest ~ /^&/) { s = substr(rest, 2) }
        else if (rest ~ /^\(dq/) { out = out "\""; s = substr(rest, 4) }
        else if (rest ~ /^\(aq/) { out = out "\047"; s = substr(rest, 4) }
        else fail("an escape the recipe check does not undo: \\" substr(rest, 1, 3))
    }
    return out s
}
/^\.\\" (recipe|output): / {
    if (pending != "") fail("a second marker before the block of the first")
    n++
    kind = $2
    sub(/:$/, "", kind)
    pending = kind " " $3
    file = work "/" n
    printf "" > file
    next
}
pending != "" && !inblock && /^\.EX$/ { inblock = 1; start = FNR; next }
inblock && /^\.EE$/ { close(file); print n, pending, start; pending = ""; inblock = 0; next }
inblock && /^[.\047]/ { fail("a request inside the block of " pending) }
inblock { print unescape($0) > file; next }
pending != "" && /^\.S[HS]/ { fail("no .EX block after the marker " pending) }
END {
    if (failed) exit 1
    if (pending != "") fail("no .EX block after the marker " pending)
}' "$page" > "$work/list"

status=0
count=0
normalise() { sed -e 's/\r$//' -e 's/^\f//' -e 's/ *$//' "$1"; }
while read -r n kind path line; do
    count=$((count + 1))
    target=$golden/$path
    where="docs/folio.1:$line ($kind: $path)"
    if [[ ! -f $target ]]; then
        echo "$where: tests/golden/$path does not exist" >&2
        status=1
        continue
    fi
    case $kind:$path in
        recipe:*/in/*)
            case_dir=${path%%/in/*}
            name=${path#*/in/}
            if ! cmp -s "$work/$n" "$target"; then
                echo "$where: the block differs from the case's source (< man page, > case):" >&2
                diff "$work/$n" "$target" >&2 || true
                status=1
            fi
            if ! grep -Fqx -- "$name" "$golden/$case_dir/args" 2> /dev/null &&
               ! grep -Fq -- "$name" "$golden/$case_dir/script" 2> /dev/null; then
                echo "$where: tests/golden/$case_dir does not compile $name" >&2
                status=1
            fi
            ;;
        recipe:*/script)
            while IFS= read -r command; do
                if ! grep -Fqx -- "$command" "$target"; then
                    echo "$where: \"$command\" is not a line of tests/golden/$path" >&2
                    status=1
                fi
            done < "$work/$n"
            ;;
        output:*/expect/*)
            if ! awk 'NR == FNR { want[++w] = $0; next }
                      { got[++g] = $0 }
                      END {
                          for (s = 0; s + w <= g; s++) {
                              for (k = 1; k <= w && got[s + k] == want[k]; k++) {}
                              if (k > w) exit 0
                          }
                          exit 1
                      }' "$work/$n" <(normalise "$target"); then
                echo "$where: the block is not a run of lines of tests/golden/$path" >&2
                status=1
            fi
            ;;
        *)
            echo "$where: a recipe names a case's in/ file or script, an output an expect/ file" >&2
            status=1
            ;;
    esac
done < "$work/list"

if (( count == 0 )); then
    echo "docs/folio.1 marks no recipe: the check finds nothing to compare" >&2
    exit 1
fi
exit $status
