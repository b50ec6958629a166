#!/usr/bin/env bash
# Checks that each BINARY imports only what a POSIX system has: every
# undefined dynamic symbol (nm -D --undefined-only) is on the allow-list
# .ci/posix-imports.txt (POSIX.1-2017's interfaces, and the C library's own
# forms of its macros and start-up; the list says its source), or belongs to
# the C++ run-time library (versioned GLIBCXX_, CXXABI_ or GCC_); and no
# library it needs (readelf -d) is other than the C library, the C++
# run-time's and the dynamic loader's. The generic POSIX build's programs
# must pass; one line per binary says what was checked, and every import
# that is not on the list is named.
#
#   .ci/imports-check.sh BINARY...
set -uo pipefail
export LC_ALL=C
if (($# == 0)); then
  echo "usage: $0 BINARY..." >&2
  exit 2
fi
list=$(dirname "$0")/posix-imports.txt
allowed=$(sed 's/#.*//; s/[[:space:]]//g; /^$/d' "$list" | sort -u)
if [[ -z $allowed ]]; then
  echo "imports-check: the allow-list $list is empty or missing" >&2
  exit 2
fi
failures=0
for binary in "$@"; do
  if ! symbols=$(nm -D --undefined-only "$binary" 2>&1) || ! dynamic=$(readelf -d "$binary" 2>&1); then
    echo "imports-check: cannot read $binary: $symbols $dynamic" >&2
    failures=$((failures + 1))
    continue
  fi
  # Each import as NAME or NAME@VERSION; the C++ run-time's go by their version.
  names=$(awk '{print $NF}' <<<"$symbols" | grep -Ev '@(GLIBCXX|CXXABI|GCC)_' | sed 's/@.*//' | sort -u)
  bad=$(comm -23 <(echo "$names") <(echo "$allowed") | tr '\n' ' ')
  libraries=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort | tr '\n' ' ')
  others=$(tr ' ' '\n' <<<"$libraries" | grep -Ev '^(libc|libm|libdl|libpthread|libstdc\+\+|libgcc_s|ld-linux[-a-z0-9_]*)\.so' |
           grep -v '^$' | tr '\n' ' ')
  if [[ -n $bad || -n $others ]]; then
    echo "imports-check: $binary imports what is not on $list: ${bad}${others:+libraries: $others}" >&2
    failures=$((failures + 1))
  else
    count=$(wc -l <<<"$symbols")
    echo "imports-check: $binary: $count undefined symbols, every one POSIX.1-2017 or the C++ run-time's; needs ${libraries:-nothing}"
  fi
done
((failures == 0))
