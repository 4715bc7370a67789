#!/usr/bin/env bash
# check_zip.sh BUILD_DIR C_COMPILER WINE_RUN WINE_PREFIX: makes the Windows
# zip of the build, unpacks it, builds a program of another project against
# the zip's header and import library with the MinGW compiler, and runs it
# under Wine with the zip's DLLs beside it.
set -euo pipefail
build=$(cd "$1" && pwd)
cc=$2 wine_run=$3 wine_prefix=$4
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack --config "$build/CPackConfig.cmake" -G ZIP -B "$scratch/out" >/dev/null
zip=$(ls "$scratch"/out/*.zip)
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip")
root=$(find "$scratch/unpacked" -mindepth 1 -maxdepth 1 -type d)
for file in bin/swsetting.dll bin/agentcommon.dll bin/swsettingctl.exe lib/libswsetting.dll.a \
  lib/swsetting.def include/swsetting/swsetting.h lib/cmake/swsetting/swsettingConfig.cmake \
  lib/pkgconfig/swsetting.pc; do
  test -e "$root/$file" || { echo "missing in $(basename "$zip"): $file" >&2; exit 1; }
done
mkdir "$scratch/run"
"$cc" "$here/consumer.c" -I"$root/include" -L"$root/lib" -lswsetting -static-libgcc \
  -o "$scratch/run/consumer.exe"
cp "$root"/bin/*.dll "$scratch/run/"
mkdir "$scratch/settings"
out=$(AGENT_SETTING_PATH="$(winepath_dir="$scratch/settings"; echo "Z:${winepath_dir//\//\\}")" \
  SWSETTING_CONFIG='Z:\none.conf' "$wine_run" --prefix="$wine_prefix" "$scratch/run/consumer.exe")
test "$out" = "SMTPHost 0.0.0.0" || { echo "consumer printed: $out" >&2; exit 1; }
echo "$(basename "$zip"): consumed under Wine"
