#!/bin/sh
# Installs into a staging directory and checks the tree: the binary and the
# manual page, nothing else.
# usage: install_test.sh BUILD_DIR
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local >/dev/null
tree=$(cd "$stage" && find . -type f | sort)
expected="./usr/local/bin/areareap
./usr/local/share/man/man1/areareap.1"
if [ "$tree" != "$expected" ]; then
  printf 'installed tree:\n%s\nexpected:\n%s\n' "$tree" "$expected"
  exit 1
fi
[ -x "$stage/usr/local/bin/areareap" ] || { echo "areareap is not executable"; exit 1; }
"$stage/usr/local/bin/areareap" -x >/dev/null 2>&1 && exit 1
echo ok
