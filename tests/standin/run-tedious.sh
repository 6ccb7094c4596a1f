#!/bin/sh
# Runs a test script through tedious, installed by npm into a folder of the test's own (never
# globally). Without node, or without a registry to install from, the test is skipped (77).
# usage: run-tedious.sh TDS_STANDIN SCRIPT FOLDER
set -u
standin=$1 script=$2 folder=$3
version=19.2.2
command -v node >/dev/null 2>&1 || { echo "node is not installed: skipped"; exit 77; }
if [ "$(cat "$folder/installed" 2>/dev/null)" != "$version" ]; then
    command -v npm >/dev/null 2>&1 || { echo "npm is not installed: skipped"; exit 77; }
    mkdir -p "$folder"
    npm install --prefix "$folder" --no-audit --no-fund --loglevel=error "tedious@$version" ||
        { echo "tedious could not be installed: skipped"; exit 77; }
    echo "$version" >"$folder/installed"
fi
NODE_PATH="$folder/node_modules" exec node "$script" "$standin"
