#!/usr/bin/env bash
# Installs the Debian packages that building, testing or checking TARNEK
# needs, by group; only the ones missing are installed.
#
#   scripts/install-deps.sh [GROUP...]     (no group: demo)
#
#   demo     build the two programs
#   test     demo, and run the test suite
#   bench    demo, and run the benchmark (bench/run.sh)
#   ci       test, bench, and everything else continuous integration runs:
#            the fuzzers and sanitizers, the Debian package
#   windows  cross-build for Windows, run the result under Wine, make the zip
#
# As root it names the missing packages, then installs them. As any other
# user it prints the one apt-get line that installs them and exits 1, since
# it cannot install them itself. Nothing missing: it prints nothing.
set -euo pipefail

# Each group is the packages it adds; the groups named on the command line
# take in the ones they build on.
group_demo=(cmake ninja-build g++ pkg-config libedit-dev libsystemd-dev)
# GoogleTest; systemd-socket-activate (socket activation); setpriv (a
# second user in the tests) and unshare with mount (a /tmp of a test's own);
# man (the README's manual pages are found); the services the client is
# tried against (openssh-client for ssh-agent), and socat to compare it with;
# python3 for the check that every system call goes through the call layer;
# chronyd and rsyslogd, whose datagram sockets the client is tried against;
# php-fpm and uwsgi, which take requests from files and speak first; QEMU
# (its QMP socket) and clamd for the sessions with real daemons.
group_test=(libgtest-dev googletest systemd util-linux mount man-db haproxy memcached redis-server openssh-client
            socat python3 chrony rsyslog php-fpm uwsgi-core qemu-system-x86 clamav-daemon)
# Daemons the tests start on their own: what they recommend (logrotate,
# network helpers, web servers, QEMU's hundreds of megabytes) is never used,
# so they come without it.
without_recommends=(chrony rsyslog php-fpm uwsgi-core qemu-system-x86 clamav-daemon)
# strace, valgrind and python3 measure the programs; socat is measured beside
# the client.
group_bench=(strace valgrind python3 socat)
# clang and its run-times for libFuzzer and the sanitizers; dpkg-dev, file
# and lintian to build and judge the package, bash-completion to load its
# completion.
group_ci=(clang libclang-rt-dev dpkg-dev file lintian bash-completion)
# The cross-compiler and Wine; CMake, Ninja and groff (the manual pages as
# text) to make the Windows zip.
group_windows=(g++-mingw-w64-x86-64 wine wine64 cmake ninja-build groff-base)

usage() {
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
}

wanted=()
add_group() {
  case "$1" in
    demo) wanted+=("${group_demo[@]}") ;;
    test) add_group demo; wanted+=("${group_test[@]}") ;;
    bench) add_group demo; wanted+=("${group_bench[@]}") ;;
    ci) add_group test; add_group bench; wanted+=("${group_ci[@]}") ;;
    windows) wanted+=("${group_windows[@]}") ;;
    -h|--help) usage; exit 0 ;;
    *) echo "install-deps.sh: unknown group '$1' (demo, test, bench, ci, windows)" >&2; exit 2 ;;
  esac
}
(($# > 0)) || set -- demo
for group in "$@"; do
  add_group "$group"
done

missing=()
for package in "${wanted[@]}"; do
  [[ " ${missing[*]} " == *" $package "* ]] && continue
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$package")
done
((${#missing[@]} > 0)) || exit 0

if ((EUID != 0)); then
  echo "install-deps.sh: these Debian packages are missing; install them as root, then run this again:" >&2
  echo "sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "install-deps.sh: installing the Debian packages ${missing[*]}" >&2
# A fresh machine's package lists may be old or absent; refresh them once.
# A lock held by another apt run is waited for rather than failed on. What
# apt says goes to standard error: a caller's standard output (the demo's
# session) is its own.
apt-get -o DPkg::Lock::Timeout=900 update -qq >&2
plain=()
bare=()
for package in "${missing[@]}"; do
  if [[ " ${without_recommends[*]} " == *" $package "* ]]; then bare+=("$package"); else plain+=("$package"); fi
done
if ((${#plain[@]} > 0)); then
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${plain[@]}" >&2
fi
if ((${#bare[@]} > 0)); then
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends \
    "${bare[@]}" >&2
fi
