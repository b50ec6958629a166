#!/usr/bin/env bash
# The Windows build under Wine: installs what a fresh machine lacks (as root),
# cross-builds tarnek.exe and tarnek-server.exe with MinGW-w64, checks what
# the client links and the stack it asks for, then runs the end-to-end cases
# against the Windows programs: the Linux test program starts them under Wine,
# all under one fresh Wine prefix, so that they share one pipe namespace.
# Last, it makes the Windows package (the zip), checks what it holds and runs
# a session with the programs unpacked from it.
#
#   TARNEK_WINDOWS_BUILD_DIR  the cross build (default: build-windows/)
#   TARNEK_BUILD_DIR          the Linux build holding the test program (build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
windows_build=${TARNEK_WINDOWS_BUILD_DIR:-$root/build-windows}
linux_build=${TARNEK_BUILD_DIR:-$root/build}

# The cross-compiler, Wine and groff for the Windows programs and the zip;
# the test group for the Linux build that holds the test program.
"$root/scripts/install-deps.sh" windows test

started=$(date +%s)
cmake -S "$root" --preset windows -B "$windows_build" >/dev/null
cmake --build "$windows_build"
cmake -S "$root" --preset tests -B "$linux_build" >/dev/null
cmake --build "$linux_build" --target tarnek_end_to_end_tests

# The client links no run-time library (kernel32 and ntdll only) and asks
# for a 16 KB stack.
client=$windows_build/client/tarnek.exe
imports=$(x86_64-w64-mingw32-objdump -p "$client" | awk '/DLL Name:/ {print tolower($3)}' | sort | tr '\n' ' ')
if [ "$imports" != "kernel32.dll ntdll.dll " ]; then
  echo "windows.sh: tarnek.exe imports $imports, not only kernel32.dll and ntdll.dll" >&2
  exit 1
fi
stack=$(x86_64-w64-mingw32-objdump -p "$client" | awk '/SizeOfStackReserve/ {print $2}')
if [ "$((16#$stack))" != 16384 ]; then
  echo "windows.sh: tarnek.exe reserves $((16#$stack)) bytes of stack, not 16384" >&2
  exit 1
fi
echo "tarnek.exe: imports ${imports}; stack reserve 16384 bytes; $(stat -c %s "$client") bytes"

# One fresh prefix, one wineserver for the whole run (kept alive between
# programs, so that each start costs a fraction of a second).
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tarnek-wine.XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT
wineserver -p
wineboot -i >/dev/null 2>&1

# Wine itself now and then fails to start a process ("internal error" from
# CreateProcess, seen once in about six whole runs on an idle machine, never
# the same case twice). A case that fails is run once more, on its own, and
# named here; one that fails again fails the run.
results=$prefix/first-run.xml
if ! TARNEK_WINDOWS_BUILD=$windows_build "$linux_build/tests/tarnek_end_to_end_tests" --gtest_brief=1 \
     --gtest_output="xml:$results"; then
  failed=$(python3 - "$results" <<'PY'
import sys, xml.etree.ElementTree as tree
cases = tree.parse(sys.argv[1]).getroot().iter("testcase")
print(":".join(f"{c.get('classname')}.{c.get('name')}" for c in cases if c.find("failure") is not None))
PY
)
  [[ -n $failed ]] || exit 1
  echo "windows.sh: running again once, on their own: $failed"
  TARNEK_WINDOWS_BUILD=$windows_build "$linux_build/tests/tarnek_end_to_end_tests" --gtest_brief=1 \
    --gtest_filter="$failed"
fi
# The package a Windows user downloads: exactly these files in one folder
# named with the version, the pages readable as plain text, and programs
# that work from wherever the zip was unpacked.
version=$(sed -n 's/^project(tarnek VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
package=tarnek-$version-windows-x86_64
rm -f "$windows_build/$package.zip"
(cd "$windows_build" && cpack -G ZIP >/dev/null)
[[ -f $windows_build/$package.zip ]] || { echo "windows.sh: cpack made no $package.zip" >&2; exit 1; }
unpacked=$prefix/unpacked
mkdir "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$windows_build/$package.zip")
contents=$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')
expected="./$package/README.txt ./$package/tarnek-server.exe ./$package/tarnek-server.txt ./$package/tarnek.exe ./$package/tarnek.txt "
if [[ $contents != "$expected" ]]; then
  echo "windows.sh: $package.zip holds $contents, not $expected" >&2
  exit 1
fi
folder=$unpacked/$package
for page in tarnek tarnek-server; do
  if ! grep -q $'^NAME\r$' "$folder/$page.txt" || tr -d '\r' <"$folder/$page.txt" | LC_ALL=C grep -q '[^ -~]'; then
    echo "windows.sh: $page.txt is not a plain-text manual page" >&2
    exit 1
  fi
done
# Every text file ends every line with CR LF, as Windows' editors expect:
# no LF without its CR, no CR without its LF, and a line end at the end.
for text in README.txt tarnek.txt tarnek-server.txt; do
  if ! python3 - "$folder/$text" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if data.endswith(b"\r\n") and not re.search(rb"(?<!\r)\n|\r(?!\n)", data) else 1)
PY
  then
    echo "windows.sh: $text in the zip does not end every line with CR LF" >&2
    exit 1
  fi
done
# The README is Windows' own (dist/windows/README.txt), not the project's.
if [[ $(head -n 1 "$folder/README.txt") != $'tarnek for Windows\r' ]] || grep -q -e libedit -e '^#' "$folder/README.txt"; then
  echo "windows.sh: README.txt in the zip is not the README for Windows users" >&2
  exit 1
fi
for program in tarnek tarnek-server; do
  if x86_64-w64-mingw32-objdump -f "$folder/$program.exe" | grep -q HAS_SYMS; then
    echo "windows.sh: the packaged $program.exe is not stripped" >&2
    exit 1
  fi
done
pipe="\\PIPE\\ZIP-$$"
wine "$folder/tarnek-server.exe" "$pipe" >"$prefix/server-output" 2>&1 &
server=$!
for _ in $(seq 100); do
  grep -q 'listening' "$prefix/server-output" && break
  sleep 0.1
done
if ! grep -q 'listening' "$prefix/server-output"; then
  echo "windows.sh: the unpacked tarnek-server.exe did not start: $(cat "$prefix/server-output")" >&2
  exit 1
fi
session=$(printf 'from the zip\r\nquit\r\n' | wine "$folder/tarnek.exe" "$pipe")
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
if [[ $session != "$(printf 'Enter command : from the zip\r\nEnter command : quit\r')" ]]; then
  echo "windows.sh: a session with the unpacked programs gave: $(printf '%q' "$session")" >&2
  echo "server: $(cat "$prefix/server-output")" >&2
  exit 1
fi
echo "$package.zip: $(stat -c %s "$windows_build/$package.zip") bytes; tarnek.exe $(stat -c %s "$folder/tarnek.exe") bytes stripped; a session with the unpacked programs answered"
echo "windows.sh: built and ran in $(($(date +%s) - started)) s"
