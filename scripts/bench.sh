#!/usr/bin/env bash
# The benchmarks: builds in Release into build-release/ (or BUILD_DIR) what they run (the tool's
# harness, its floors, the stand-in), makes the stand-in's data (ten databases, three of the product;
# Toval1404 with 10 000, 100 000 and 1 000 000 rows a table), and runs bench-runner, which starts its
# own stand-in with a login made for this run and prints each figure beside its floor. Then, where
# the Windows build is there (scripts/windows-build.sh), the Windows start-up under Wine. No display
# is needed. Then the stand-in's peak memory for one large value (100 MB) written and read back
# through pytds (bench/large-value.py). Every figure's line is checked to have been printed.
#   bash scripts/bench.sh            every figure, RUNS runs each (default 7)
#   bash scripts/bench.sh --quick    every figure once (or RUNS times), on 1 000 and 10 000 rows a
#                                    table and a large value of 10 MB: that each line is printed, not
#                                    what it says (CI runs this)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=(10000 100000 1000000)
runs=${RUNS:-7}
large_megabytes=100
case ${1:-} in
  "") ;;
  --quick) rows=(1000 10000) runs=${RUNS:-1} large_megabytes=10 ;;
  *) echo "usage: bash scripts/bench.sh [--quick]" >&2; exit 2 ;;
esac

bash scripts/setup-debian.sh
build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --build "$build" -j"$jobs" --target bench-runner >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

echo "Making the data (${rows[*]} rows a table; a million take a little while)..."
# Toval1404 of each size is kept aside; the runner copies it afresh into data/ for every run.
for count in "${rows[@]}"; do
  bash scripts/make-sample-data.sh "$work/make-$count" "$count"
  mv "$work/make-$count/Toval1404.sqlite" "$work/Toval1404-$count.sqlite"
done
# The served folder: the sample's second product database and its other one, one more of each kind
# below; with master, model, msdb, tempdb and Toval1404, ten databases, three of the product.
mv "$work/make-${rows[0]}" "$work/data"
rm -rf "${rows[@]/#/$work/make-}"
sqlite3 "$work/data/Toval1402.sqlite" <tests/support/product-tables.sql
for name in Payroll1403 Stock1404; do
  sqlite3 "$work/data/$name.sqlite" "CREATE TABLE item (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO item (name) VALUES ('a');"
done
product=$(ls "$work/data" | grep -ci toval || true)
others=$(ls "$work/data" | grep -vci toval || true)
if [ "$product" -ne 2 ] || [ "$others" -ne 3 ]; then
  echo "The sample data changed: expected two product databases and three others besides Toval1404 in $work/data" >&2
  exit 1
fi

export QT_QPA_PLATFORM=offscreen
row_list=$(IFS=,; echo "${rows[*]}")
"$build/bench/bench-runner" --work "$work" --runs "$runs" --rows "$row_list" | tee "$work/figures.txt"

# Every figure's line, for the sizes run: a figure that silently stops being printed is a failure.
label() { local n=$1; if [ $((n % 1000000)) -eq 0 ]; then echo "$((n / 1000000))M"; elif [ $((n % 1000)) -eq 0 ]; then echo "$((n / 1000))k"; else echo "$n"; fi; }
expected=("start-up to a filled list" "beside a window with one line of Persian text" "tool, ms from launch"
  "bare window, the same:" "start-up against the same form" "same form, ms from launch"
  "tool beyond the same form" "peak memory against the same form" "peak memory, whole year change"
  "tool's resident MB by kind")
for ((i = 0; i < ${#rows[@]}; i++)); do
  expected+=("year change, $(label "${rows[i]}") rows a table")
  [ "$i" -eq 0 ] || expected+=("year change growth, $(label "${rows[i - 1]}") to $(label "${rows[i]}")")
done
# pytds is Debian's python3-tds: the first python3 on the path may be another one.
for python in python3 /usr/bin/python3; do
  if "$python" -c "import pytds" 2>/dev/null; then
    "$python" bench/large-value.py "$build/bin/tds-standin" "$large_megabytes" | tee -a "$work/figures.txt"
    break
  fi
done
expected+=("one $large_megabytes MB value sent as a literal and read back"
  "one $large_megabytes MB value built by REPLICATE and read back")
if [ -f "${WINDOWS_BUILD_DIR:-build-windows}/CMakeCache.txt" ]; then
  BUILD_DIR=$build bash bench/windows-startup.sh --runs "$runs" | tee -a "$work/figures.txt"
  expected+=("Windows start-up under Wine, tool" "Windows start-up under Wine, same form" "Wine's own start-up")
else
  echo "(the Windows start-up under Wine is measured once the Windows build is there: bash scripts/windows-build.sh)"
fi
missing=0
for line in "${expected[@]}"; do
  grep -qF -- "$line" "$work/figures.txt" || { echo "bench: the line \"$line\" was not printed" >&2; missing=1; }
done
exit "$missing"
