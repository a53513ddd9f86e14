@echo off
rem One night of areareap, for the Task Scheduler: every Squish echo area of
rem the configuration is checked with sqcheck and a damaged one repaired with
rem sqrepair; what the programs print is appended to areareap.out beside the
rem log, and the exit code is areareap's, which the Task Scheduler shows as the
rem last result (anything but 0 wants a look at the log and the output). While
rem the batch holds lines from before the night, the output says how many and
rem since when: a review is due.
rem
rem usage: nightly.cmd CONFIG LOG BATCH
rem   CONFIG  the Squish configuration file; area paths in it are taken from
rem           its directory
rem   LOG     areareap's activity log (its directory is made when missing)
rem   BATCH   the batch file, appended to until you have reviewed and run it
rem The programs are the ones beside this file, or those in %BINDIR% when set.
rem
rem Every path stands in double quotes or comes in through a variable that is
rem expanded only once the line is parsed (!name!), so that & ^ ( ) % in a
rem directory's name cannot split a command.
setlocal DisableDelayedExpansion
if "%~3"=="" (
  echo usage: nightly.cmd CONFIG LOG BATCH 1>&2
  exit /b 255
)
set "bin=%~dp0"
if not "%BINDIR%"=="" set "bin=%BINDIR%\"
set "config=%~f1"
set "log=%~f2"
set "batch=%~f3"
set "output=%~dp2areareap.out"
rem The log's directory is made when missing; a night without it logs nothing.
if not exist "%~dp2" mkdir "%~dp2" 2>nul
if exist "%~dp2" goto logdir_made
echo nightly.cmd: cannot make the log's directory "%~dp2"; no area was checked 1>&2
exit /b 255
:logdir_made
rem Lines the batch held before this night, and the date of the oldest
rem (the first record beside the batch): a review is due, said every night
rem until the batch is carried out.
set "waiting=0"
if exist "%batch%" for /f "usebackq delims=" %%l in ("%batch%") do set /a waiting+=1 >nul
set "since="
if exist "%batch%.bases" set /p since=<"%batch%.bases"
if defined since set "since=%since:~0,19%"
pushd "%~dp1"
echo --- %date% %time% >> "%output%"
if "%waiting%"=="0" goto review_told
if defined since echo The batch file "%batch%" holds %waiting% lines written before this night, the oldest on %since%: a review is due. >> "%output%"
if not defined since echo The batch file "%batch%" holds %waiting% lines written before this night: a review is due. >> "%output%"
:review_told
rem The check and fix programs go to areareap as command lines for cmd.exe,
rem each program's name in quotes of its own.
setlocal EnableDelayedExpansion
"!bin!areareap.exe" -c "!config!" -i "\"!bin!sqcheck.exe\" -q" -f "\"!bin!sqrepair.exe\"" -l "!log!" -b "+!batch!" >> "!output!" 2>&1
set status=!errorlevel!
endlocal & set "status=%status%"
popd
exit /b %status%
