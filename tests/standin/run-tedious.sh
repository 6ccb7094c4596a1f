#!/bin/sh
# Runs a test script through tedious, which scripts/setup-debian.sh installs with npm into a folder
# of the project's own (never globally): the test itself reaches nothing beyond loopback. Without
# node or without that folder the test is skipped (77).
# usage: run-tedious.sh TDS_STANDIN SCRIPT NODE_MODULES [ARGUMENT...]   (the arguments go to the script)
set -u
standin=$1 script=$2 modules=$3
shift 3
command -v node >/dev/null 2>&1 || { echo "node is not installed: skipped"; exit 77; }
[ -f "$modules/tedious/package.json" ] ||
    { echo "tedious is not installed in $modules (scripts/setup-debian.sh installs it): skipped"; exit 77; }
NODE_PATH="$modules" exec node "$script" "$standin" "$@"
