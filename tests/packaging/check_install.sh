#!/usr/bin/env bash
# check_install.sh BUILD_DIR: installs the build into a scratch prefix and
# builds two programs against it as other projects would, one through the
# CMake package and one through pkg-config, then runs both on a fresh
# settings folder. The installed files must not point into the build tree.
# The library folder is the build's (lib/, or Debian's lib/<triplet>/); a
# build that installs without RUNPATHs (as the Debian package does) is run
# with the library path set.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
libdir=$prefix/$(cache CMAKE_INSTALL_LIBDIR)

for file in "$libdir"/*.so.* "$prefix"/bin/*; do
  if readelf -d "$file" | grep -E 'R(UN)?PATH' | grep -q "$build"; then
    echo "$file points into the build tree" >&2
    exit 1
  fi
done
test -f "$prefix/include/swsetting/swsetting.h"

export AGENT_SETTING_PATH=$scratch/settings SWSETTING_CONFIG=$scratch/none.conf
mkdir -p "$AGENT_SETTING_PATH"
unset LD_LIBRARY_PATH
if [[ $(cache CMAKE_SKIP_INSTALL_RPATH) == ON ]]; then export LD_LIBRARY_PATH=$libdir; fi

cmake -S "$here" -B "$scratch/by-package" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/by-package" >/dev/null
"$scratch/by-package/consumer" | grep -qx 'SMTPHost 0.0.0.0'

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
cc "$here/consumer.c" -o "$scratch/by-pkg-config" $(pkg-config --cflags --libs swsetting) \
  -Wl,-rpath,"$(pkg-config --variable=libdir swsetting)"
"$scratch/by-pkg-config" | grep -qx 'SMTPHost 0.0.0.0'
test "$(pkg-config --modversion swsetting)" = "$(sed -n 's/^project(swsetting VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")"
echo "installed and consumed"
