#!/usr/bin/env bash
# The golden case of the example must run the very sources in examples/:
# the same *.src files, byte for byte.
#
#   example_sources.sh SOURCE_DIR
set -euo pipefail
source=$1
examples=$source/examples
copy=$source/tests/golden/examples/guide/in
status=0
list() { (cd "$1" && ls -A); }
if ! diff <(cd "$examples" && ls -A -- *.src) <(list "$copy") > /dev/null; then
    echo "examples/*.src and $copy hold different files:" >&2
    diff <(cd "$examples" && ls -A -- *.src) <(list "$copy") >&2 || true
    status=1
fi
for file in "$examples"/*.src; do
    name=${file##*/}
    if [[ -f $copy/$name ]] && ! cmp -s "$file" "$copy/$name"; then
        echo "examples/$name differs from its copy in $copy: copy it there and update expect/ with golden_runner --update" >&2
        status=1
    fi
done
exit $status
