#!/usr/bin/env bash
# check_deb.sh BUILD_DIR: makes the Debian package of the build, unpacks it
# into a scratch root and checks what it holds and what it depends on.
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >/dev/null 2>&1
deb=$(ls "$scratch"/out/*.deb)
dpkg -x "$deb" "$scratch/root"
for file in usr/include/swsetting/swsetting.h usr/include/agentcommon/agent_setting_path.h \
  usr/lib/libswsetting.so.1 usr/lib/libagentcommon.so.1 usr/bin/swsettingctl \
  usr/lib/pkgconfig/swsetting.pc usr/lib/cmake/swsetting/swsettingConfig.cmake; do
  test -e "$scratch/root/$file" || { echo "missing in the package: /$file" >&2; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for package in libxml2 libssl3 libsqlite3-0 libstdc++6 libc6; do
  grep -q "\b$package\b" <<<"$depends" || { echo "no dependency on $package: $depends" >&2; exit 1; }
done
echo "$(basename "$deb"): $depends"
