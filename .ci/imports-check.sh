#!/usr/bin/env bash
# Checks that each BINARY imports nothing that Linux alone has: no epoll,
# signalfd, pidfd, mremap, prctl or libsystemd symbol among its undefined
# dynamic symbols (nm -D --undefined-only), and no libsystemd among the
# libraries it needs (readelf -d). The generic POSIX build's programs must
# pass; one line per binary says what was checked, and every import that
# should not be there is named.
#
#   .ci/imports-check.sh BINARY...
set -uo pipefail
if (($# == 0)); then
  echo "usage: $0 BINARY..." >&2
  exit 2
fi
# Whole symbol names, with glibc's version suffix (@GLIBC_2.x) allowed.
forbidden='^(epoll_[a-z_0-9]*|signalfd[0-9]*|pidfd_[a-z_]*|mremap|prctl|sd_[a-z_0-9]*)(@.*)?$'
failures=0
for binary in "$@"; do
  if ! symbols=$(nm -D --undefined-only "$binary" 2>&1) || ! dynamic=$(readelf -d "$binary" 2>&1); then
    echo "imports-check: cannot read $binary: $symbols $dynamic" >&2
    failures=$((failures + 1))
    continue
  fi
  bad=$(awk '{print $NF}' <<<"$symbols" | grep -E "$forbidden" | sort -u | tr '\n' ' ')
  libraries=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort | tr '\n' ' ')
  systemd=$(tr ' ' '\n' <<<"$libraries" | grep '^libsystemd' | tr '\n' ' ')
  if [[ -n $bad || -n $systemd ]]; then
    echo "imports-check: $binary imports what Linux alone has: ${bad}${systemd}" >&2
    failures=$((failures + 1))
  else
    count=$(wc -l <<<"$symbols")
    echo "imports-check: $binary: $count undefined symbols, none Linux-only; needs ${libraries:-nothing}"
  fi
done
((failures == 0))
