#!/usr/bin/env bash
# Line coverage of the fuzz targets over their corpus:
#   tests/fuzz/coverage.sh [BUILD] [CORPUS_DIR...]
# Builds fuzz_folio and fuzz_folio2 with clang's source-based coverage in
# BUILD (default build-fuzz-cov), runs every input of the corpus directories
# once through both (default: tests/fuzz/corpus and the corpora .ci/fuzz grew
# in build-fuzz/fuzz-run/), and prints llvm-cov's table for compiler/,
# support/ and platform/. Needs clang++, llvm-profdata and llvm-cov (with or
# without Debian's -14 suffix).
set -euo pipefail
# Names given are taken from where the script was started.
build="$(realpath -m "${1:-$(dirname "$0")/../../build-fuzz-cov}")"
shift $(($# > 0 ? 1 : 0))
corpora=()
for dir in "$@"; do
  corpora+=("$(realpath -e "$dir")")
done
cd "$(dirname "$0")/../.."
root="$(pwd)"
if ((${#corpora[@]} == 0)); then
  corpora=("$root/tests/fuzz/corpus")
  for grown in "$root"/build-fuzz/fuzz-run/*/corpus; do
    [ -d "$grown" ] && corpora+=("$grown")
  done
fi

tool() {
  local name
  for name in "$1" "$1-14"; do
    if command -v "$name" >/dev/null; then
      echo "$name"
      return
    fi
  done
  echo "coverage.sh: $1 not found (Debian: apt install llvm-14)" >&2
  exit 1
}
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)

flags="-fprofile-instr-generate -fcoverage-mapping"
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFOLIO_FUZZ=ON -DFOLIO_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j 8 --target fuzz_folio fuzz_folio2 >/dev/null

profiles="$build/coverage"
rm -rf "$profiles"
mkdir -p "$profiles/tmp"
for program in folio folio2; do
  # One run of each input: files named on the command line are run once each,
  # whole, and never mutated. xargs may split them over several processes,
  # each writing a profile of its own.
  find "${corpora[@]}" -type f -print0 |
    (cd "$profiles" && TMPDIR="$profiles/tmp" LLVM_PROFILE_FILE="$profiles/$program-%p.profraw" \
       xargs -0 "$build/tests/fuzz/fuzz_$program" >"$profiles/$program.log" 2>&1) || {
    echo "coverage.sh: fuzz_$program failed on an input; see $profiles/$program.log" >&2
    exit 1
  }
done
"$profdata" merge -sparse "$profiles"/*.profraw -o "$profiles/merged.profdata"
echo "inputs: $(find "${corpora[@]}" -type f | wc -l) from ${corpora[*]}"
"$cov" report "$build/tests/fuzz/fuzz_folio" -object "$build/tests/fuzz/fuzz_folio2" \
  -instr-profile="$profiles/merged.profdata" \
  "$root"/compiler/*.cpp "$root"/support/*.cpp "$root"/platform/*.cpp
