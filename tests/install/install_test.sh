#!/usr/bin/env bash
# Installs a build into a scratch DESTDIR under the prefix /usr/local, checks
# the installed tree, and compiles the example user guide with each installed
# program: the manual and the console output must be those the golden case
# tests/golden/examples/guide pins.
#
#   install_test.sh BUILD_DIR SOURCE_DIR SCRATCH_DIR
set -euo pipefail

build=$1 source=$2 scratch=$3
fail() { printf 'install test: %s\n' "$*" >&2; exit 1; }

rm -rf "$scratch"
mkdir -p "$scratch"
DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr/local > "$scratch/install.log" ||
    fail "cmake --install failed; see $scratch/install.log"
prefix=$scratch/root/usr/local

for program in folio folio2; do
    [[ -f $prefix/bin/$program && -x $prefix/bin/$program ]] || fail "bin/$program is not installed as a program"
done
[[ -f $prefix/share/man/man1/folio.1 ]] || fail "share/man/man1/folio.1 is not installed"
cmp -s "$source/docs/folio.1" "$prefix/share/man/man1/folio.1" || fail "the installed folio.1 differs from docs/folio.1"
# folio2's page is the same page, by a link or a ".so" request.
alias=$prefix/share/man/man1/folio2.1
if [[ -L $alias ]]; then
    [[ $(readlink "$alias") == folio.1 ]] || fail "folio2.1 links to $(readlink "$alias"), not folio.1"
else
    [[ -f $alias && $(cat "$alias") == '.so man1/folio.1' ]] || fail "folio2.1 is neither a link to folio.1 nor a .so page"
fi

golden=$source/tests/golden/examples/guide
# Expected bytes for PROGRAM: its own expect.folio2/ file where one exists.
expected() {
    local program=$1 path=$2
    if [[ $program == folio2 && -e $golden/expect.folio2/$path ]]; then
        printf '%s' "$golden/expect.folio2/$path"
    else
        printf '%s' "$golden/expect/$path"
    fi
}

for program in folio folio2; do
    work=$scratch/run-$program
    mkdir -p "$work"
    cp "$source"/examples/*.src "$work"/
    status=0
    (cd "$work" && "$prefix/bin/$program" guide.src > ../$program.stdout 2> ../$program.stderr) || status=$?
    [[ $status == 0 ]] || fail "installed $program exited with $status: $(cat "$scratch/$program.stderr")"
    [[ ! -s $scratch/$program.stderr ]] || fail "installed $program wrote to standard error: $(cat "$scratch/$program.stderr")"
    cmp "$(expected $program files/guide.txt)" "$work/guide.txt" ||
        fail "$program: guide.txt differs from the golden manual (examples/ and tests/golden/examples/guide out of step?)"
    cmp "$(expected $program stdout)" "$scratch/$program.stdout" || fail "$program: console output differs from the golden one"
    leftover=$(cd "$work" && ls -A | grep -v -x -e guide.txt -e guide.src -e language.src -e reference.src || true)
    [[ -z $leftover ]] || fail "$program left files behind: $leftover"
done
echo "install test: bin/folio, bin/folio2, man1/folio.1, man1/folio2.1 installed; the example compiles to the golden manual"
