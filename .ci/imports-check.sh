#!/usr/bin/env bash
# Checks that each binary named on the command line imports nothing that
# Linux alone has, so that the generic POSIX build (TARNEK_PORTABLE=ON) is
# made of POSIX calls: no symbol of the list below among its undefined
# dynamic symbols, and no libsystemd among the libraries it needs.
#   .ci/imports-check.sh build-portable/server/tarnek-server build-portable/client/tarnek
# Prints each import found, one line each; exit 1 when there is any, 2 on
# bad use.
set -euo pipefail

# The Linux-only imports, once: epoll, signalfd, pidfd, mremap, prctl and
# libsystemd's sd_* calls. Each is an extended regular expression for a
# whole symbol name (without its @version).
forbidden='epoll_[a-z0-9_]+|signalfd[0-9]*|pidfd_[a-z_]+|mremap|prctl|sd_[a-z0-9_]+'
forbidden_library='libsystemd'

if [ $# -eq 0 ]; then
    echo "usage: $0 BINARY..." >&2
    exit 2
fi

found=0
for binary in "$@"; do
    if [ ! -f "$binary" ]; then
        echo "$0: $binary: no such file" >&2
        exit 2
    fi
    # nm prints "                 U name@VERSION"; the name alone is matched.
    symbols=$(nm -D --undefined-only "$binary" | awk '{print $NF}' | sed 's/@.*//' |
              grep -Ex "$forbidden" || true)
    for symbol in $symbols; do
        echo "$binary: imports $symbol"
        found=1
    done
    libraries=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
                grep -E "^$forbidden_library" || true)
    for library in $libraries; do
        echo "$binary: needs $library"
        found=1
    done
done
if [ "$found" -eq 0 ]; then
    echo "no Linux-only import in: $*"
fi
exit "$found"
