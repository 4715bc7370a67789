#!/usr/bin/env bash
# check_abi.sh DEB_DIR [--update]: compares the ABI of libswsetting.so.1 as
# packaged in DEB_DIR (scripts/package-debian) with the baseline beside this
# script, libswsetting1.abi, using libabigail: the library from
# libswsetting1, its debug information from libswsetting1-dbgsym, and the
# public header from libswsetting-dev, which limits the comparison to the
# exports and the types they reach. Any difference fails (abidiff's report
# says what changed), as the symbols file does for the names. With
# --update it writes the baseline instead (abidw), for a change of the ABI
# that is meant (a new version node, or a new SONAME).
set -euo pipefail
deb_dir=$(cd "$1" && pwd)
baseline=$(cd "$(dirname "$0")" && pwd)/libswsetting1.abi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for package in libswsetting1 libswsetting1-dbgsym libswsetting-dev; do
  dpkg-deb -x "$(ls "$deb_dir/${package}"_*.deb)" "$scratch/root"
done
library=$(ls "$scratch"/root/usr/lib/*/libswsetting.so.1.*)
headers=$scratch/root/usr/include/swsetting
debug=$scratch/root/usr/lib/debug

if [[ ${2:-} == --update ]]; then
  abidw --exported-interfaces-only --headers-dir "$headers" --drop-private-types \
    --debug-info-dir "$debug" --no-corpus-path --out-file "$baseline" "$library"
  echo "check_abi: wrote $baseline"
  exit 0
fi
if ! abidiff --exported-interfaces-only --headers-dir2 "$headers" --d2 "$debug" \
  "$baseline" "$library" >"$scratch/report"; then
  cat "$scratch/report" >&2
  echo "check_abi: the ABI of libswsetting.so.1 differs from $baseline" >&2
  exit 1
fi
echo "check_abi: libswsetting.so.1 has the ABI of its baseline"
