#!/usr/bin/env bash
# Times the three news writers over a generated conference of 2,000 articles
# of about 4 KB each, against copying the same article bytes three times with
# cat, and prints the ratio of the medians. Run on demand:
#   bench/news_bench.sh [build-dir] [runs]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-5}
articles=2000

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLPOST_BENCH=ON \
  -DBUILD_TESTING=OFF -DQUILLPOST_SANITIZE=OFF >/dev/null
cmake --build "$build" -j8 --target news_writers >"$build/news_bench_build.log" 2>&1 ||
  { cat "$build/news_bench_build.log" >&2; exit 1; }
writers=$(find "$build" -type f -name news_writers -perm -u+x | head -n 1)
[[ -x $writers ]] || { echo "news_writers was not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quillpost-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Articles: a title line, then lines of 20 to 79 characters ended by CR LF up
# to about 4 KB, with a comma, quotes, tabs and code page 437 bytes about.
LC_ALL=C awk -v n="$articles" 'BEGIN {
  srand(1992);
  words = "news,club,meeting,board,\"quoted\",sysop,upload,modem,\tcolumn,\315\272,file,door";
  split(words, w, ",");
  for (i = 1; i <= n; i++) {
    name = sprintf("A%04d.TXT", i);
    printf "Article number %d of the week\r\n", i > name;
    size = 0;
    while (size < 4000) {
      target = 20 + int(rand() * 60); line = "";
      while (length(line) < target) line = line w[1 + int(rand() * 12)] " ";
      line = substr(line, 1, target);
      printf "%s\r\n", line > name;
      size += length(line) + 2;
    }
    close(name);
  }
}'
bytes=$(cat A????.TXT | wc -c)

now() { echo "${EPOCHREALTIME/./}"; }  # microseconds

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

writer_times=()
cat_times=()
for ((run = 1; run <= runs; run++)); do
  start=$(now)
  "$writers" "$articles"
  writer_times+=($(( $(now) - start )))

  start=$(now)
  cat A????.TXT >COPY1.OUT
  cat A????.TXT >COPY2.OUT
  cat A????.TXT >COPY3.OUT
  cat_times+=($(( $(now) - start )))
done

news_bytes=$(cat BENCHG.NWS BENCH.NWS BENCHC.NWS | wc -c)
writer_median=$(printf '%s\n' "${writer_times[@]}" | median)
cat_median=$(printf '%s\n' "${cat_times[@]}" | median)

echo "articles:            $articles, $bytes bytes in all"
echo "news files:          $news_bytes bytes (three variants)"
echo "runs:                $runs"
echo "writers, median:     $(awk -v t="$writer_median" 'BEGIN { printf "%.1f ms", t / 1000 }')   (runs: ${writer_times[*]} us)"
echo "cat x3, median:      $(awk -v t="$cat_median" 'BEGIN { printf "%.1f ms", t / 1000 }')   (runs: ${cat_times[*]} us)"
echo "ratio writers / cat: $(awk -v a="$writer_median" -v b="$cat_median" 'BEGIN { printf "%.2f", a / b }')   (target <= 2.5)"
