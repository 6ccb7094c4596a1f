#!/usr/bin/env bash
# The benchmarks: builds in Release into build-release/ (or BUILD_DIR), makes the stand-in's data
# (ten databases, three of the product; Toval1404 with 10 000, 100 000 and 1 000 000 rows a table), and runs
# bench-runner, which starts its own stand-in with a login made for this run and prints each figure
# beside its floor. No display is needed. RUNS sets the number of runs (default 7).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-debian.sh
build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --build "$build" -j"$jobs" --target bench-runner >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

echo "Making the data (1 000 000 rows a table take a little while)..."
# Toval1404 of each size is kept aside; the runner copies it afresh into data/ for every run.
for rows in 10000 100000 1000000; do
  bash scripts/make-sample-data.sh "$work/make-$rows" "$rows"
  mv "$work/make-$rows/Toval1404.sqlite" "$work/Toval1404-$rows.sqlite"
done
# The served folder: the sample's second product database and its other one, one more of each kind
# below; with master, model, msdb, tempdb and Toval1404, ten databases, three of the product.
mv "$work/make-100000" "$work/data"
rm -rf "$work/make-10000" "$work/make-1000000"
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
"$build/bench/bench-runner" --work "$work" --runs "${RUNS:-7}"
