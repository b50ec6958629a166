#!/usr/bin/env bash
# The Debian package's Maintainer field as cmake/PackageMaintainer.cmake
# chooses it, so that `cpack -G DEB` in a build of one's own never stops for
# want of one: each row sets what a builder may have set and names the
# field it must give.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
user=$(id -un)
host=$(uname -n)
failures=0

# cache variable | $TARNEK_PACKAGE_MAINTAINER | $DEBEMAIL | $DEBFULLNAME | the field
rows=(
  "Ann Smith <ann@example.org>|Bo <bo@example.org>|cy@example.org|Cy|Ann Smith <ann@example.org>"
  "|Bo <bo@example.org>|cy@example.org|Cy|Bo <bo@example.org>"
  "||cy@example.org|Cy Young|Cy Young <cy@example.org>"
  "||Cy Young <cy@example.org>||Cy Young <cy@example.org>"
  "||cy@example.org||$user <cy@example.org>"
  "||||$user <$user@$host>"
)
for row in "${rows[@]}"; do
  IFS='|' read -r cached environment email fullname wanted <<<"$row"
  script=$(mktemp)
  printf '%s\n' "set(TARNEK_PACKAGE_MAINTAINER \"$cached\")" "include(\"$root/cmake/PackageMaintainer.cmake\")" \
    'message("chosen=${TARNEK_PACKAGE_MAINTAINER_CHOSEN}")' >"$script"
  unset TARNEK_PACKAGE_MAINTAINER DEBEMAIL DEBFULLNAME
  have=$(env ${environment:+TARNEK_PACKAGE_MAINTAINER="$environment"} ${email:+DEBEMAIL="$email"} \
    ${fullname:+DEBFULLNAME="$fullname"} cmake -P "$script" 2>&1 | sed -n 's/^chosen=//p')
  rm -f "$script"
  if [[ $have == "$wanted" ]]; then
    echo "ok: '$row'"
  else
    echo "FAIL: '$row': got '$have'"; failures=$((failures + 1))
  fi
done
((failures == 0))
