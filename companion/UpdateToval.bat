@echo off
rem Applies UpdateToval.sql, written by ChangeYearToval beside this file, to the server named by
rem the first argument (default "."): the chosen database gets its new year's name.
setlocal
set server=%~1
if "%server%"=="" set server=.
"%~dp0update-toval.exe" "%server%"
set rc=%errorlevel%
rem Keep the window open on failure, so the server's message can be read.
if not "%rc%"=="0" pause
exit /b %rc%
