#!/bin/sh
# Builds the Debian package and checks its metadata and contents, and runs
# lintian on it when lintian is installed: no error and no warning.
# usage: package_test.sh BUILD_DIR
set -eu
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/areareap_*.deb)
fail() { echo "$deb: $*"; dpkg-deb -I "$deb"; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = areareap ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section is not utils"
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>=' || fail "dependencies not computed"
dpkg-deb -f "$deb" Description | grep -q 'Squish' || fail "no description"
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
expected="./usr/bin/areareap
./usr/bin/sqcheck
./usr/bin/sqrepair
./usr/share/doc/areareap/changelog.gz
./usr/share/doc/areareap/copyright
./usr/share/man/man1/areareap.1.gz
./usr/share/man/man1/sqcheck.1.gz
./usr/share/man/man1/sqrepair.1.gz"
[ "$files" = "$expected" ] || fail "contents: $files"
if command -v lintian >/dev/null 2>&1; then
  # As root lintian says so on standard error; only its findings count.
  findings=$(lintian --fail-on error,warning "$deb" 2>/dev/null) || fail "lintian: $findings"
  [ -z "$findings" ] || fail "lintian: $findings"
else
  echo "lintian not installed: not run"
fi
echo ok
