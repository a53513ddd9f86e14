@echo off
rem One night of areareap, for the Task Scheduler: every Squish echo area of
rem the configuration is checked with sqcheck and a damaged one repaired with
rem sqrepair; what the programs print is appended to areareap.out beside the
rem log, and the exit code is areareap's, which the Task Scheduler shows as the
rem last result (anything but 0 wants a look at the log and the output).
rem
rem usage: nightly.cmd CONFIG LOG BATCH
rem   CONFIG  the Squish configuration file; area paths in it are taken from
rem           its directory
rem   LOG     areareap's activity log (its directory is made when missing)
rem   BATCH   the batch file, appended to until you have reviewed and run it
rem The programs are the ones beside this file, or those in %BINDIR% when set.
setlocal
if "%~3"=="" (
  echo usage: nightly.cmd CONFIG LOG BATCH 1>&2
  exit /b 255
)
set "bin=%~dp0"
if not "%BINDIR%"=="" set "bin=%BINDIR%\"
set "output=%~dp2areareap.out"
rem The log's directory is made when missing; a night without it logs nothing.
if not exist "%~dp2" mkdir "%~dp2" 2>nul
if exist "%~dp2" goto logdir_made
echo nightly.cmd: cannot make the log's directory "%~dp2"; no area was checked 1>&2
exit /b 255
:logdir_made
pushd "%~dp1"
echo --- %date% %time% >> "%output%"
"%bin%areareap.exe" -c "%~f1" -i "\"%bin%sqcheck.exe\" -q" -f "\"%bin%sqrepair.exe\"" -l "%~f2" -b "+%~f3" >> "%output%" 2>&1
set status=%errorlevel%
popd
exit /b %status%
