#!/bin/sh
# The rooms of src/squish include only what lies below them: check and
# salvage the format (never each other), the writer the format, the format
# neither of them; and every file there opens with a comment saying what it
# is.
# usage: rooms_test.sh SOURCE_DIR
set -eu
squish=$1/src/squish
status=0
fail() { echo "$*"; status=1; }

forbidden() {  # ROOM PATTERN...: the room's files include none of these rooms
  room=$1
  shift
  for other in "$@"; do
    found=$(grep -ln "#include \"squish/$other/" "$squish/$room"/* || true)
    [ -z "$found" ] || fail "$room includes $other: $found"
  done
}
forbidden format check salvage writer
forbidden check salvage writer
forbidden salvage check writer
forbidden writer check salvage
for file in "$squish"/*/*; do
  head -n 1 "$file" | grep -q '^//' || fail "$file does not open with a comment"
done
[ -z "$(find "$squish" -maxdepth 1 -type f)" ] || fail "files outside the rooms of src/squish"
exit $status
