#!/bin/sh
# Applies UpdateToval.sql, written by ChangeYearToval beside this file, to the server named by the
# first argument (default "."): the chosen database gets its new year's name.
exec "$(dirname "$0")/update-toval" "${1:-.}"
