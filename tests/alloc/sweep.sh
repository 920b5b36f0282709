#!/usr/bin/env bash
# Makes each allocation of a small run fail in turn (fail_nth.so, through
# LD_PRELOAD), alone and then with all after it, and checks that every run
# ends one of two ways: success with
# exactly the manuals, console text and warnings of an undisturbed run, or status 1
# with "PROGRAM: SOURCE: out of memory" for each argument that failed, whose
# old manual is kept byte for byte while the other argument's manual is
# written, and no staging or other file left behind.
#
#   sweep.sh PROGRAM FAIL_NTH_LIBRARY INPUT_DIR SCRATCH_DIR
set -uo pipefail
program=$1
library=$2
input=$3
scratch=$4
name=$(basename "$program")

rm -rf "$scratch"
mkdir -p "$scratch/expected"
cd "$scratch" || exit 2

fresh() {
    rm -rf run
    mkdir run
    cp "$input"/* run/
}

# The undisturbed run, counting its allocations.
fresh
(cd run && FOLIO_COUNT_ALLOCATIONS=../count LD_PRELOAD=$library "$program" a.src b.src > ../expected/stdout 2> ../expected/stderr)
status=$?
# Its standard error holds the sources' own warnings, and nothing else.
if [[ $status != 0 ]] || grep -qv "^$name: [^:]*:[0-9]*: " expected/stderr; then
    echo "the undisturbed run failed (status $status):" >&2
    cat expected/stderr >&2
    exit 1
fi
cp run/a.txt run/b.txt expected/
total=$(cat count)
if ! [[ $total -gt 0 ]]; then
    echo "no allocations counted: $library did not take effect" >&2
    exit 1
fi
files=$(cd run && ls -A)

failures=0
failed_runs=0
bad() {
    echo "$mode=$n of $total: $*" >&2
    failures=$((failures + 1))
}
# FOLIO_FAIL_ALLOCATION makes the N-th allocation fail alone; FOLIO_FAIL_FROM
# the N-th and all later ones, as a memory limit does. One more than the
# count: a run in which nothing fails must succeed too.
for mode in FOLIO_FAIL_ALLOCATION FOLIO_FAIL_FROM; do
    for n in $(seq 1 $((total + 1))); do
        fresh
        (cd run && env $mode=$n LD_PRELOAD=$library "$program" a.src b.src > ../stdout 2> ../stderr)
        status=$?
        left=$(cd run && ls -A)
        case $status in
            0)
                cmp -s stdout expected/stdout || bad "status 0, but the console text differs"
                cmp -s stderr expected/stderr || bad "status 0, but standard error says: $(head -c 200 stderr)"
                for m in a b; do
                    cmp -s run/$m.txt expected/$m.txt || bad "status 0, but $m.txt is not the expected manual"
                done
                ;;
            1)
                failed_runs=$((failed_runs + 1))
                lost=()
                while IFS= read -r line; do
                    # The warnings of the undisturbed run may come before a failure.
                    grep -qxF -- "$line" expected/stderr && continue
                    m=${line#"$name: "}
                    m=${m%.src: out of memory}
                    if [[ $line != "$name: $m.src: out of memory" || ($m != a && $m != b) ]]; then
                        bad "status 1, and standard error says: $line"
                        continue 2
                    fi
                    lost+=("$m")
                done < stderr
                if ((${#lost[@]} == 0)) || [[ $mode == FOLIO_FAIL_ALLOCATION && ${#lost[@]} != 1 ]]; then
                    bad "status 1, and standard error says: $(head -c 200 stderr)"
                fi
                for m in a b; do
                    if [[ " ${lost[*]} " == *" $m "* ]]; then
                        cmp -s run/$m.txt "$input/$m.txt" || bad "$m.src failed, but $m.txt is not the old manual"
                    else
                        cmp -s run/$m.txt expected/$m.txt || bad "$m.src did not fail, but $m.txt is not the expected manual"
                    fi
                done
                [[ $(grep -c '^Done!$' stdout) == 2 ]] || bad "status 1, but the console does not end both arguments with Done!"
                ;;
            *)
                bad "status $status; standard error: $(head -c 200 stderr)"
                ;;
        esac
        [[ $left == "$files" ]] || bad "the directory holds $(echo $left) instead of $(echo $files)"
    done
done
echo "$name: $total allocations swept twice (one failing, all failing from it on), $failed_runs runs failed soundly, $failures faults"
[[ $failures == 0 ]]
