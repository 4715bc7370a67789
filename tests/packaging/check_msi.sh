#!/usr/bin/env bash
# check_msi.sh BUILD_DIR MSI C_COMPILER WINE_RUN WINE_PREFIX: makes the MSI
# of the Windows build (its target msi), installs it under Wine with the
# msiexec of its own width, checks what it put under Program Files
# (Program Files (x86) for x86) and ProgramData, builds a program of another
# project against the installed header and import library and runs it and
# the installed swsettingctl on the installed DLLs, then uninstalls it and
# checks that nothing of it is left.
set -euo pipefail
build=$(cd "$1" && pwd)
msi=$2 cc=$3 wine_run=$4 wine_prefix=$5
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)

case $msi in
  *-x64.msi) programs="Program Files" other="Program Files (x86)" width=system32 ;;
  *-x86.msi) programs="Program Files (x86)" other="Program Files" width=syswow64 ;;
  *) echo "not an MSI of a known architecture: $msi" >&2; exit 2 ;;
esac
msiexec="C:\\windows\\$width\\msiexec.exe"
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
wine() { "$wine_run" --prefix="$wine_prefix" "$@"; }
drive=$wine_prefix/drive_c
root=$drive/$programs/Vantrel/swsetting
data=$drive/ProgramData/Vantrel
installed=0
cleanup() {
  if ((installed)); then wine "$msiexec" /x "$(windows_path "$msi")" /qn >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

cmake --build "$build" --target msi >"$scratch/msi.log" 2>&1 || { cat "$scratch/msi.log" >&2; exit 1; }
if [[ -e $drive/$programs/Vantrel || -e $data ]]; then
  echo "Vantrel's folders exist before the install: remove $wine_prefix to start afresh" >&2
  exit 1
fi

# msiexec writes its log as UTF-16; it is shown only when a step fails.
msiexec_or_log() {
  if ! wine "$msiexec" "$@" /qn /l "$(windows_path "$scratch/msiexec.log")"; then
    iconv -f UTF-16 -t UTF-8 "$scratch/msiexec.log" >&2 || cat "$scratch/msiexec.log" >&2
    echo "msiexec $1 failed" >&2
    exit 1
  fi
}
installed=1
msiexec_or_log /i "$(windows_path "$msi")"

for file in bin/swsetting.dll bin/agentcommon.dll bin/swsettingctl.exe lib/libswsetting.dll.a \
  lib/libagentcommon.dll.a lib/swsetting.def include/swsetting/swsetting.h \
  include/agentcommon/agent_setting_path.h lib/cmake/swsetting/swsettingConfig.cmake \
  lib/pkgconfig/swsetting.pc; do
  test -f "$root/$file" || { echo "not installed: $programs\\Vantrel\\swsetting\\$file" >&2; exit 1; }
done
test ! -e "$drive/$other/Vantrel" || { echo "installed under $other as well" >&2; exit 1; }
for folder in swsetting Agent/settings; do
  test -d "$data/$folder" || { echo "no folder ProgramData\\Vantrel\\$folder" >&2; exit 1; }
done

# Built against the installed files only; the DLLs found through the path.
"$cc" "$here/consumer.c" -I"$root/include" -L"$root/lib" -lswsetting -static-libgcc \
  -o "$scratch/consumer.exe"
mkdir "$scratch/settings"
bin="C:\\${programs}\\Vantrel\\swsetting\\bin"
export WINEPATH=$bin AGENT_SETTING_PATH
AGENT_SETTING_PATH=$(windows_path "$scratch/settings")
out=$(wine "$scratch/consumer.exe")
test "$out" = "SMTPHost 0.0.0.0" || { echo "consumer printed: $out" >&2; exit 1; }
out=$(wine "$bin\\swsettingctl.exe" get email SMTPHost)
test "$out" = "0.0.0.0" || { echo "the installed swsettingctl printed: $out" >&2; exit 1; }

msiexec_or_log /x "$(windows_path "$msi")"
installed=0
for left in "$drive/$programs/Vantrel" "$data"; do
  test ! -e "$left" || { echo "left after the uninstall: $left" >&2; exit 1; }
done
echo "$(basename "$msi"): installed under $programs, consumed, uninstalled"
