#!/bin/sh
# Builds the Debian package and checks its metadata and contents.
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
./usr/share/man/man1/areareap.1"
[ "$files" = "$expected" ] || fail "contents: $files"
echo ok
