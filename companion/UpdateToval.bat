@echo off
rem Applies UpdateToval.sql, written by ChangeYearToval, to the server named by the argument
rem (default "."): the chosen database gets its new year's name.
rem   UpdateToval.bat [SERVER] [/nopause]
rem It waits for a key at the end, whether the rename succeeded or not, so that a window opened by
rem a double click stays until its message is read; /nopause, for scripts, ends it at once.
setlocal
set server=
set wait=yes
:arguments
if "%~1"=="" goto run
rem No block in parentheses here: a ")" in the server's name, as in (local)\SQLEXPRESS, would end it.
if /i "%~1"=="/nopause" goto nopause
set "server=%~1"
shift
goto arguments
:nopause
set wait=
shift
goto arguments
:run
if "%server%"=="" set server=.
"%~dp0update-toval.exe" "%server%"
set rc=%errorlevel%
if defined wait pause
exit /b %rc%
