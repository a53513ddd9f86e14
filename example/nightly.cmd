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
rem Every path stands in double quotes or comes in through a FOR variable,
rem which is put in only once the line is parsed, so that & ^ ( ) ! in a
rem directory's name cannot split a command (nothing here is expanded with
rem delayed expansion, which would take a ! for its own). The exit status is
rem a failure (255) until areareap's own replaces it.
setlocal DisableDelayedExpansion
set "status=255"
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
rem A night whose output cannot be written ends here, said, before anything
rem runs: the output file must have grown by the line that opens the night.
set "before="
for %%F in ("%output%") do set "before=%%~zF"
>> "%output%" echo --- %date% %time%
set "after="
for %%F in ("%output%") do set "after=%%~zF"
if not "%before%"=="%after%" goto output_written
echo nightly.cmd: cannot write the night's output to "%output%"; no area was checked 1>&2
exit /b 255
:output_written
pushd "%~dp1"
if "%waiting%"=="0" goto review_told
if defined since echo The batch file "%batch%" holds %waiting% lines written before this night, the oldest on %since%: a review is due. >> "%output%"
if not defined since echo The batch file "%batch%" holds %waiting% lines written before this night: a review is due. >> "%output%"
:review_told
rem The check and fix programs go to areareap as command lines for cmd.exe,
rem each program's name in quotes of its own. areareap's status (0 to 3, or
rem 255) is taken as it comes; any other (a crash) leaves the failure.
for %%B in ("%bin%") do for %%C in ("%config%") do for %%L in ("%log%") do for %%T in ("%batch%") do for %%O in ("%output%") do (
  "%%~Bareareap.exe" -c "%%~C" -i "\"%%~Bsqcheck.exe\" -q" -f "\"%%~Bsqrepair.exe\"" -l "%%~L" -b "+%%~T" >> "%%~O" 2>&1
  if errorlevel 256 (set "status=255") else if errorlevel 255 (set "status=255") else if errorlevel 4 (set "status=255") else if errorlevel 3 (set "status=3") else if errorlevel 2 (set "status=2") else if errorlevel 1 (set "status=1") else if errorlevel 0 (set "status=0")
)
popd
>> "%output%" echo Review the batch, then carry it out with areareap-batch.exe beside this file
>> "%output%" echo (areareap-batch -n -C DIR BATCH, then without -n; DIR the configuration's directory).
>> "%output%" echo Run under cmd.exe alone, the batch checks nothing: it deletes a base put back or
>> "%output%" echo made anew since the night, and keeps the numbered backups of repeated repairs.
exit /b %status%
