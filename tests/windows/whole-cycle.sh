#!/usr/bin/env bash
# The whole year change on Windows, from the packaged zip, under Wine:
#   whole-cycle.sh ZIP TDS-STANDIN HOLD-DATABASE [SCREENSHOT.xwd]
# Unpacks ZIP into an empty folder, checks its licence files and the version of both programs (their
# version information and update-toval.exe --version) against the zip's name. Starts the (native)
# stand-in on loopback with a product database of 1390 and another database, runs
# ChangeYearToval.exe on an X display and drives it by keys as an operator would (choose the
# database, year 1391, suffix b, confirm, close the closing message). Checks the three tables and
# the exact bytes of UpdateToval.sql beside the .exe, runs UpdateToval.bat with "wine cmd /c" right
# after the closing message, while the tool ends, and checks the rename. Last, while another program
# holds the database (HOLD-DATABASE, native), UpdateToval.bat must fail naming that program's
# computer and program, and wait for a key. WINEPREFIX must name a prefix whose wineserver was
# started on the same DISPLAY (scripts/windows-test.sh does both).
set -euo pipefail
# shellcheck source=../support/window-keys.sh
source "$(dirname "$0")/../support/window-keys.sh"
zip=$(realpath "$1")
standin=$(realpath "$2")
hold_database=$(realpath "$3")
screenshot=${4:+$(realpath -m "$4")}
: "${DISPLAY:?an X display is needed (run it under xvfb-run)}"
: "${WINEPREFIX:?WINEPREFIX must name a running Wine prefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# What ships must be enough: no DLL may come from the build machine's MinGW folders.
unset WINEPATH

work=$(mktemp -d)
standin_pid=""
tool_pid=""
holder_pid=""
cleanup() {
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null
  [ -n "$tool_pid" ] && kill "$tool_pid" 2>/dev/null
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null && wait "$standin_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "whole cycle on Windows: FAILED: $*" >&2; exit 1; }

mkdir "$work/unpacked" "$work/data"
(cd "$work/unpacked" && unzip -q "$zip")
app=$(find "$work/unpacked" -name ChangeYearToval.exe -printf '%h\n')
[ -n "$app" ] || fail "no ChangeYearToval.exe in the zip"
# The licences: the project's, the steps that rebuild the Qt DLLs, and no texts of parts not shipped.
for file in LICENSE LICENSES.txt licenses/qt/LGPL-3.0-only.txt qt-build/build-qt-windows.sh qt-build/mingw-w64-posix.cmake; do
  [ -f "$app/$file" ] || fail "the zip holds no $file"
done
# The Qt the tool links and nothing more: its glyphs are pictures Qt GUI draws itself, with no other
# module and no image or icon-engine plugin.
qt_dlls=$(cd "$app" && echo Qt6*.dll)
[ "$qt_dlls" = "Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll" ] || fail "the zip holds the Qt DLLs $qt_dlls, not Core, Gui and Widgets alone"
for part in iconengines imageformats; do
  [ ! -e "$app/$part" ] || fail "the zip holds $part/, which the tool does not need"
done
for part in xcb android gradle wasm libjpeg VulkanMemoryAllocator; do
  [ ! -e "$app/licenses/qt/3rdparty/$part" ] || fail "the zip holds the licence of $part, which it does not hold"
done

# One version: the zip's name, the version information of both programs, update-toval --version.
version=$(basename "$zip" | sed -n 's/^ChangeYearToval-\(.*\)-windows-x64\.zip$/\1/p')
[ -n "$version" ] || fail "no version in the zip's name $(basename "$zip")"
# The version information's texts, each as Windows shows it in the file's properties: the company
# and copyright are the licence's.
copyright=$(grep -m1 '^Copyright ' "$app/LICENSE" | tr -d '\r')
company=$(echo "$copyright" | sed 's/^Copyright (c) [0-9]* //')
for exe in ChangeYearToval.exe update-toval.exe; do
  x86_64-w64-mingw32-objdump -p "$app/$exe" | grep -q 'Entry: ID: 0x000010,' || fail "$exe has no version information"
  texts=$(strings -el "$app/$exe")
  for entry in "FileVersion=$version" "ProductVersion=$version" "ProductName=ChangeYearToval" \
    "OriginalFilename=$exe" "CompanyName=$company" "LegalCopyright=$copyright"; do
    echo "$texts" | grep -A1 -x "${entry%%=*}" | grep -qxF "${entry#*=}" || fail "$exe's ${entry%%=*} is not \"${entry#*=}\""
  done
done
x86_64-w64-mingw32-objdump -p "$app/ChangeYearToval.exe" | grep -q 'Entry: ID: 0x00000e,' || fail "ChangeYearToval.exe has no icon"
said=$(cd "$app" && wine update-toval.exe --version </dev/null 2>&1 | tr -d '\r')
[ "$said" = "update-toval $version" ] || fail "update-toval.exe --version said: $said"

write_year_1390 "$work/data/Toval1390.sqlite"
sqlite3 "$work/data/Payroll.sqlite" "CREATE TABLE t (x INTEGER);"

user=u$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
password=p$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
"$standin" --data "$work/data" --login "$user:$password" >"$work/standin.out" 2>"$work/standin.log" &
standin_pid=$!
port=$(standin_port "$work/standin.out") || fail "the stand-in did not start: $(cat "$work/standin.log")"
# FreeTDS does not know Windows' "." for the local server, so the server is named here.
export CHANGEYEAR_ODBC="Driver=FreeTDS;Server=127.0.0.1;Port=$port;UID=$user;PWD=$password;TDS_Version=7.4"

(cd "$app" && exec wine ChangeYearToval.exe) </dev/null >"$work/tool.log" 2>&1 &
tool_pid=$!

main=$(window_other_than changeyeartoval.exe none "$tool_pid") || fail "the window did not appear: $(cat "$work/tool.log")"
sleep 2  # the list is filled when the window is shown
if [ -n "$screenshot" ]; then
  xwd -silent -id "$main" -out "$screenshot"
fi
change_year_to_1391b
box=$(window_other_than changeyeartoval.exe "$main" "$tool_pid") || fail "no closing message: $(cat "$work/tool.log")"
expected=$(printf 'EXEC sp_renamedb @dbname =Toval1390,@newname = Toval1391b\r\n' | od -An -tx1)
[ -f "$app/UpdateToval.sql" ] || fail "no UpdateToval.sql beside ChangeYearToval.exe"
[ "$(od -An -tx1 "$app/UpdateToval.sql")" = "$expected" ] || fail "UpdateToval.sql holds: $(od -c "$app/UpdateToval.sql")"
# Dismissed, and the batch file run at once, as an operator does: the tool may still be ending.
xdotool key Return
output=$(cd "$app" && wine cmd /c UpdateToval.bat /nopause </dev/null 2>&1 | tr -d '\r') \
  || fail "UpdateToval.bat right after the closing message failed: $output"
for _ in $(seq 150); do kill -0 "$tool_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$tool_pid" 2>/dev/null && fail "the tool did not end after the closing message"
tool_pid=""

[ "$output" = "The database name 'Toval1391b' has been set." ] || fail "UpdateToval.bat said: $output"
[ -f "$work/data/Toval1391b.sqlite" ] && [ ! -e "$work/data/Toval1390.sqlite" ] || fail "the database was not renamed: $(ls "$work/data")"
check_dates_reset "$work/data/Toval1391b.sqlite"

# Another program holds the renamed database: the next rename is refused naming it, and the batch
# file, double-clicked (no switch), waits for a key.
printf 'EXEC sp_renamedb @dbname =Toval1391b,@newname = Toval1391c\r\n' >"$app/UpdateToval.sql"
mkfifo "$work/holder.out"
CHANGEYEAR_ODBC="Driver=FreeTDS;Server=127.0.0.1;Port=$port;UID=$user;PWD=$password;TDS_Version=7.4;WSID=ACCOUNTS-PC;APP=Accounting" \
  "$hold_database" Toval1391b 60000 >"$work/holder.out" 2>"$work/holder.log" &
holder_pid=$!
read -r held <"$work/holder.out" || true
[ "$held" = held ] || fail "the holder did not hold the database: $(cat "$work/holder.log")"
set +e
output=$(cd "$app" && wine cmd /c UpdateToval.bat </dev/null 2>&1)
rc=$?
set -e
output=$(printf '%s' "$output" | tr -d '\r')
[ "$rc" != 0 ] || fail "UpdateToval.bat succeeded while another program held the database: $output"
case $output in *"host ACCOUNTS-PC, program Accounting, login $user"*"Press any key"*) ;;
  *) fail "UpdateToval.bat did not name the holder and wait for a key: $output" ;; esac
[ -f "$work/data/Toval1391b.sqlite" ] || fail "the held database was renamed: $(ls "$work/data")"
kill "$holder_pid"
holder_pid=""
echo "whole cycle on Windows: passed (version $version in both programs, the year changed to 1391, UpdateToval.sql as expected, Toval1390 renamed to Toval1391b right after the closing message, a held database refused naming its holder)"
