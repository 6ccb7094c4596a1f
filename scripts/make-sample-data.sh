#!/usr/bin/env bash
# Makes the stand-in's data folder for the demo and the benchmarks:
#   make-sample-data.sh DIR [ROWS]
# Toval1404 (SR, SK and buy_title with ROWS rows each, default 3000, dated in 1404), a second product
# database toval_branch1404, and Payroll1404, which is not the product's.
set -euo pipefail
dir=$1
rows=${2:-3000}
mkdir -p "$dir"
tables=$(cat "$(dirname "$0")/../tests/support/product-tables.sql")

product_tables() {
  local year=$1 count=$2
  cat <<SQL
PRAGMA journal_mode=DELETE;
BEGIN;
$tables
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
INSERT INTO SR (srdat, amount) SELECT printf('$year/%02d/%02d', i % 12 + 1, i % 29 + 1), i * 1000 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
INSERT INTO SK (skdat, amount) SELECT printf('$year/%02d/%02d', (i + 5) % 12 + 1, (i + 7) % 29 + 1), i * 250 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count)
INSERT INTO buy_title (datefact, supplier) SELECT printf('$year/%02d/%02d', (i + 3) % 12 + 1, (i + 11) % 29 + 1), 'supplier ' || (i % 40) FROM n;
COMMIT;
SQL
}

rm -f "$dir/Toval1404.sqlite" "$dir/toval_branch1404.sqlite" "$dir/Payroll1404.sqlite"
product_tables 1404 "$rows" | sqlite3 "$dir/Toval1404.sqlite" >/dev/null
product_tables 1404 200 | sqlite3 "$dir/toval_branch1404.sqlite" >/dev/null
sqlite3 "$dir/Payroll1404.sqlite" "CREATE TABLE staff (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO staff (name) VALUES ('a'), ('b');"
