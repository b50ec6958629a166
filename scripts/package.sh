#!/usr/bin/env bash
# Builds the Debian package tarnek_<version>_<arch>.deb in build-package/
# (or $TARNEK_PACKAGE_BUILD) and prints its path last: a release build of
# the two programs without the tests, with Debian's hardening flags, packed
# by `cpack -G DEB`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TARNEK_PACKAGE_BUILD:-$root/build-package}

"$root/scripts/install-deps.sh" demo
command -v dpkg-buildflags >/dev/null && command -v dpkg-shlibdeps >/dev/null ||
  { echo "package.sh: needs dpkg-dev (sudo apt-get install dpkg-dev)" >&2; exit 1; }

# The flags a Debian maintainer builds with: stack protector, fortified C
# library calls, read-only relocations bound at start-up. CMake takes
# CPPFLAGS from nowhere, so they join CXXFLAGS. Relative to the source
# tree, so that file names in the build do not depend on where it lies.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CFLAGS CXXFLAGS LDFLAGS

# The package's Maintainer field: $TARNEK_PACKAGE_MAINTAINER ("Name
# <address>"); else Debian's own DEBFULLNAME and DEBEMAIL, as dch reads
# them; else the user who builds it, at this machine.
maintainer=${TARNEK_PACKAGE_MAINTAINER:-}
if [[ -z $maintainer && -n ${DEBEMAIL:-} ]]; then
  if [[ $DEBEMAIL == *"<"* ]]; then
    maintainer=$DEBEMAIL
  else
    maintainer="${DEBFULLNAME:-$(id -un)} <$DEBEMAIL>"
  fi
fi
if [[ -z $maintainer ]]; then
  maintainer="$(id -un) <$(id -un)@$(uname -n)>"
fi
echo "package.sh: Maintainer: $maintainer (set TARNEK_PACKAGE_MAINTAINER to change it)" >&2

# A fresh configure each time: the flags above are read only by the first.
if [[ -e $build && ! -f $build/CMakeCache.txt ]]; then
  echo "package.sh: $build is not a build directory; not clearing it" >&2
  exit 1
fi
rm -rf "$build"
cmake -S "$root" --preset release -B "$build" -DTARNEK_PACKAGE_MAINTAINER="$maintainer" >&2
cmake --build "$build" >&2
(cd "$build" && cpack -G DEB >&2)
ls "$build"/tarnek_*_"$(dpkg --print-architecture)".deb
