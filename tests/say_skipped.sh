#!/bin/sh
# After ctest: each test that was skipped, and why, from the JUnit file
# ctest wrote (--output-junit): GoogleTest's "Skipped" message, or the first
# line a script printed before it exited 77. ctest's own summary names the
# skipped tests only.
# usage: say_skipped.sh JUNIT_FILE
[ -f "$1" ] || exit 0
awk '
  function text(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
    gsub(/&amp;/, "\\&", s)
    return s
  }
  /<testcase / {
    name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
    skipped = 0; out = 0; first = ""; why = ""; grab = 0
    next
  }
  /<skipped/ { skipped = 1 }
  /<system-out>/ { out = 1; sub(/.*<system-out>/, "") }
  out {
    line = $0
    done = sub(/<\/system-out>.*/, "", line)
    if (grab && why == "") { why = line; grab = 0 }
    if (line ~ /: Skipped$/) { grab = 1 }
    if (first == "" && line != "" && line !~ /^Running main\(\)|^Note: Google Test filter|^\[/) {
      first = line
    }
    if (done) { out = 0 }
  }
  /<\/testcase>/ && skipped {
    said[++count] = "  " text(name) ": " text(why != "" ? why : first)
  }
  END {
    if (count > 0) {
      print "Skipped, and why:"
      for (i = 1; i <= count; i++) print said[i]
    }
  }
' "$1"
