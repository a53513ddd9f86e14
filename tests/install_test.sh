#!/bin/sh
# Installs into a staging directory and checks the tree: the programs, their
# manual pages, the README, the example configuration, the copyright and the
# changelog, nothing else.
# usage: install_test.sh BUILD_DIR
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local >/dev/null
tree=$(cd "$stage" && find . -type f | sort)
expected="./usr/local/bin/areareap
./usr/local/bin/areareap-batch
./usr/local/bin/sqcheck
./usr/local/bin/sqrepair
./usr/local/share/areareap/nightly.cmd
./usr/local/share/areareap/nightly.sh
./usr/local/share/doc/areareap/README.md.gz
./usr/local/share/doc/areareap/changelog.gz
./usr/local/share/doc/areareap/copyright
./usr/local/share/doc/areareap/examples/squish.cfg
./usr/local/share/man/man1/areareap-batch.1.gz
./usr/local/share/man/man1/areareap.1.gz
./usr/local/share/man/man1/sqcheck.1.gz
./usr/local/share/man/man1/sqrepair.1.gz"
if [ "$tree" != "$expected" ]; then
  printf 'installed tree:\n%s\nexpected:\n%s\n' "$tree" "$expected"
  exit 1
fi
for program in areareap areareap-batch sqcheck sqrepair; do
  [ -x "$stage/usr/local/bin/$program" ] || { echo "$program is not executable"; exit 1; }
  "$stage/usr/local/bin/$program" -x >/dev/null 2>&1 && exit 1
done
gzip -t "$stage"/usr/local/share/man/man1/*.gz
echo ok
