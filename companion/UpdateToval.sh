#!/bin/sh
# Applies UpdateToval.sql, written by ChangeYearToval, to the server named by the first argument
# (default "."): the chosen database gets its new year's name. update-toval lies beside this file's
# real place, also when it is run through a symlink.
here=$(dirname "$(readlink -f "$0")")
exec "$here/update-toval" "${1:-.}"
