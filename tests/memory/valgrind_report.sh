#!/usr/bin/env bash
# Reads a valgrind log of an R session and reports its errors and definite leaks, in total and those whose stack
# passes through the package's library. Fails when the package has any, or when a signal ended R.
set -euo pipefail
log=$1
awk '
  { sub(/^==[0-9]+== ?/, "") }
  /^$/ { flush(); next }
  { block = block $0 "\n"; if (first == "") first = $0 }
  function flush() {
    if (first ~ /definitely lost in loss record/) {
      leaks++; if (block ~ /Brantel\.so/) { package_leaks++; print block > "/dev/stderr" }
    } else if (first ~ /^(Invalid|Conditional jump|Use of uninitialised|Mismatched|Syscall param|Source and destination|Argument .* of function)/) {
      errors++; if (block ~ /Brantel\.so/) { package_errors++; print block > "/dev/stderr" }
    }
    block = ""; first = ""
  }
  /Process terminating with default action of signal/ { killed = $0 }
  /ERROR SUMMARY:/ { summary = $0 }
  /definitely lost:/ { definite = $0 }
  END {
    flush()
    printf "valgrind: %d errors (%d in Brantel), %d definite leak records (%d in Brantel)\n",
      errors, package_errors, leaks, package_leaks
    printf "valgrind: %s; %s\n", summary, definite
    if (killed != "") printf "valgrind: R did not finish: %s\n", killed
    exit (package_errors + package_leaks > 0 || killed != "")
  }
' "$log"
