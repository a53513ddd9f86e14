#!/bin/sh
# Builds the Debian package and checks its metadata and contents; or, with
# "lintian", runs lintian on it: no error and no warning. Without lintian
# installed that exits 77, which ctest shows as skipped.
# usage: package_test.sh BUILD_DIR [lintian]
set -eu
build=$1
mode=${2:-contents}
if [ "$mode" = lintian ] && ! command -v lintian >/dev/null 2>&1; then
  echo "lintian is not installed: the package was not checked by it"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/areareap_*.deb)
fail() { echo "$deb: $*"; dpkg-deb -I "$deb"; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = areareap ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "section is not utils"
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>=' || fail "dependencies not computed"
dpkg-deb -f "$deb" Description | grep -q 'Squish' || fail "no description"
if [ "$mode" = lintian ]; then
  # As root lintian says so on standard error; only its findings count.
  findings=$(lintian --fail-on error,warning "$deb" 2>/dev/null) || fail "lintian: $findings"
  [ -z "$findings" ] || fail "lintian: $findings"
  echo ok
  exit 0
fi
dpkg-deb -f "$deb" Homepage | grep -q . && fail "a Homepage field, and the project has none"
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
expected="./usr/bin/areareap
./usr/bin/areareap-batch
./usr/bin/sqcheck
./usr/bin/sqrepair
./usr/share/areareap/nightly.cmd
./usr/share/areareap/nightly.sh
./usr/share/doc/areareap/README.md.gz
./usr/share/doc/areareap/changelog.gz
./usr/share/doc/areareap/copyright
./usr/share/doc/areareap/examples/squish.cfg
./usr/share/man/man1/areareap-batch.1.gz
./usr/share/man/man1/areareap.1.gz
./usr/share/man/man1/sqcheck.1.gz
./usr/share/man/man1/sqrepair.1.gz"
[ "$files" = "$expected" ] || fail "contents: $files"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/areareap/copyright |
  grep -q "^License: Expat" || fail "the copyright file names no MIT (Expat) license"
echo ok
