#!/usr/bin/env bash
# Copies the golden cases' small sources into the fuzz seed corpus, one file
# per source, skipping any whose bytes a corpus file already holds.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
golden="$here/../golden"
corpus="$here/corpus"
mkdir -p "$corpus"
declare -A known
for f in "$corpus"/*; do
  [ -f "$f" ] && known[$(sha1sum < "$f" | cut -c1-40)]=1
done
added=0
while IFS= read -r -d '' src; do
  [ "$(stat -c %s "$src")" -le 4096 ] || continue
  sum=$(sha1sum < "$src" | cut -c1-40)
  [ -z "${known[$sum]:-}" ] || continue
  known[$sum]=1
  rel="${src#"$golden"/}"                       # topic/case/in/name.src
  name="golden-$(echo "${rel%/in/*}" | tr '/' '-')-$(basename "$src")"
  cp "$src" "$corpus/$name"
  added=$((added + 1))
done < <(find "$golden" -path '*/in/*' -name '*.src' -type f -print0 | sort -z)
echo "added $added sources to $corpus"
