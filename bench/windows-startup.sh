#!/usr/bin/env bash
# The Windows start-up under Wine: the tool's windows as the program makes them (bench-tool.exe
# startup: shown, connected and the list filled) beside the same two forms drawn by a bare program
# (bench-same-form.exe), both from a folder holding what the zip holds, against a native stand-in,
# in one interleaved run, with Wine's own start-up (wine cmd /c exit) beside them. Each figure is the
# whole process, launch to exit, timed from here: information, since Wine's start-up is most of it.
#   bash bench/windows-startup.sh [--runs N]     (default 7; run by scripts/bench.sh)
# Needs the Windows build (scripts/windows-build.sh) and the Linux stand-in (BUILD_DIR, default
# build-release, as scripts/bench.sh builds it). Runs on an X server and a Wine prefix of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=7
case ${1:-} in
  "") ;;
  --runs) runs=$2 ;;
  *) echo "usage: bash bench/windows-startup.sh [--runs N]" >&2; exit 2 ;;
esac
if [ -z "${CHANGEYEAR_BENCH_DISPLAY:-}" ]; then
  export CHANGEYEAR_BENCH_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
source scripts/windows-common.sh
standin=${BUILD_DIR:-build-release}/bin/tds-standin
[ -x "$standin" ] || { echo "bench: no stand-in at $standin (bash scripts/bench.sh builds it)" >&2; exit 1; }

work=$(mktemp -d)
standin_pid=""
cleanup() {
  [ -z "$standin_pid" ] || kill "$standin_pid" 2>/dev/null || true
  wine_end
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# What ships, with the two harnesses beside the tool.
zip=$(bash scripts/package-windows.sh)
(cd "$work" && unzip -q "$OLDPWD/$zip")
app=$(find "$work" -name ChangeYearToval.exe -printf '%h\n')
cp "$windows_build_dir/bench/bench-tool.exe" "$windows_build_dir/bench/bench-same-form.exe" "$app/"

bash scripts/make-sample-data.sh "$work/data" 1000 >/dev/null
product_databases=$(ls "$work/data" | grep -ci toval)
user=bench$RANDOM
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
"$standin" --data "$work/data" --login "$user:$password" >"$work/standin.out" 2>"$work/standin.err" &
standin_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on' "$work/standin.out" && break
  sleep 0.1
done
port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/standin.out")
[ -n "$port" ] || { echo "bench: the stand-in did not start" >&2; cat "$work/standin.err" >&2; exit 1; }
export CHANGEYEAR_ODBC="Driver=FreeTDS;Server=127.0.0.1;Port=$port;UID=$user;PWD=$password;TDS_Version=7.4"
unset WINEPATH
wine_begin

# Milliseconds of one run of a command in the tool's folder; the tool's must have listed the product
# databases.
elapsed_ms() {
  local start end
  start=$(date +%s%N)
  (cd "$app" && "$@" </dev/null >"$work/out" 2>"$work/err") || { echo "bench: $* failed:" >&2; cat "$work/err" >&2; exit 1; }
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}
run_one() {
  case $1 in
    wine) elapsed_ms wine cmd /c exit ;;
    tool)
      elapsed_ms wine bench-tool.exe startup
      tr -d "\r" <"$work/out" | grep -qx "listed $product_databases" ||
        { echo "bench: bench-tool.exe did not list the $product_databases product databases:" >&2; cat "$work/out" "$work/err" >&2; exit 1; }
      ;;
    form) elapsed_ms wine bench-same-form.exe ;;
  esac
}
# Median and range of the numbers given, as "M ms (min-max)".
spread() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%d ms (%d-%d)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

for kind in wine tool form; do run_one "$kind" >/dev/null; done # warm-up: caches, Wine's services
wine_ms=() tool_ms=() form_ms=()
orders=("wine tool form" "form wine tool" "tool form wine")
for ((i = 0; i < runs; i++)); do
  for kind in ${orders[i % 3]}; do
    ms=$(run_one "$kind")
    case $kind in wine) wine_ms+=("$ms") ;; tool) tool_ms+=("$ms") ;; form) form_ms+=("$ms") ;; esac
  done
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
tool=$(median "${tool_ms[@]}") form=$(median "${form_ms[@]}") bare=$(median "${wine_ms[@]}")
printf '%-34s %-28s floor %-28s ratio %s  information: Wine'"'"'s own start-up is most of both\n' \
  "Windows start-up under Wine, tool" "$(spread "${tool_ms[@]}")" "$(spread "${form_ms[@]}")" \
  "$(awk -v t="$tool" -v f="$form" 'BEGIN { printf "%.2f", t / f }')"
echo "    floor: Windows start-up under Wine, same form: the same two forms drawn by a bare program (no connect or listing)"
printf '    Wine'"'"'s own start-up, wine cmd /c exit: %s; beyond it, the tool %d ms, the same form %d ms\n' \
  "$(spread "${wine_ms[@]}")" $((tool - bare)) $((form - bare))
