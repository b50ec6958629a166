# The Debian package's Maintainer field, chosen as scripts/package.sh
# chooses it, so that `cpack -G DEB` in a build of one's own makes a package
# too: the cache variable TARNEK_PACKAGE_MAINTAINER ("Name <address>") when
# set, else the environment's variable of that name, else Debian's own
# DEBFULLNAME and DEBEMAIL (as dch reads them), else the user who builds it,
# at this machine. The choice is said at configure time.
#
# Sets TARNEK_PACKAGE_MAINTAINER_CHOSEN.

set(chosen "${TARNEK_PACKAGE_MAINTAINER}")
if(chosen STREQUAL "" AND DEFINED ENV{TARNEK_PACKAGE_MAINTAINER})
  set(chosen "$ENV{TARNEK_PACKAGE_MAINTAINER}")
endif()
if(chosen STREQUAL "" AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if("$ENV{DEBEMAIL}" MATCHES "<")
    set(chosen "$ENV{DEBEMAIL}")
  else()
    set(name "$ENV{DEBFULLNAME}")
    if(name STREQUAL "")
      execute_process(COMMAND id -un OUTPUT_VARIABLE name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    set(chosen "${name} <$ENV{DEBEMAIL}>")
  endif()
endif()
if(chosen STREQUAL "")
  execute_process(COMMAND id -un OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(user STREQUAL "")
    set(user "builder")
  endif()
  cmake_host_system_information(RESULT host QUERY HOSTNAME)
  set(chosen "${user} <${user}@${host}>")
endif()
message(STATUS "Debian package Maintainer: ${chosen} (set TARNEK_PACKAGE_MAINTAINER to change it)")
set(TARNEK_PACKAGE_MAINTAINER_CHOSEN "${chosen}")
