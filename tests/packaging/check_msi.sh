#!/usr/bin/env bash
# check_msi.sh BUILD_DIR MSI C_COMPILER WINE_RUN WINE_PREFIX: makes the MSI
# of the Windows build (its target msi) and checks its tables with msiinfo
# (schema 500, the permissions of the folders and of the Swmgt key, the key,
# the PATH entry, the file versions). Then, under Wine, with the msiexec of
# its own width: installs an older build of it, upgrades that to this one,
# checks what it put under Program Files (Program Files (x86) for x86),
# ProgramData and the registry, builds a program of another project against
# the installed header and import library and runs it and the installed
# swsettingctl on the installed DLLs, which make a settings file in the
# default settings folder; installs another build of this version over it,
# is refused by the older one, uninstalls, and checks that nothing of it is
# left but the settings folder with that file and the key the agent fills;
# installs the runtime alone, without the SDK.
# A build signed with a throwaway key (files, then wixl, then msibuild,
# then the package) is checked with osslsigncode.
#
# Wine applies no MsiLockPermissionsEx (its msi has no such table), so the
# permissions are checked in the package only.
set -euo pipefail
build=$(cd "$1" && pwd)
msi=$2 cc=$3 wine_run=$4 wine_prefix=$5
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)

case $msi in
  *-x64.msi) programs="Program Files" other="Program Files (x86)" width=system32 view=/reg:64 ;;
  *-x86.msi) programs="Program Files (x86)" other="Program Files" width=syswow64 view=/reg:32 ;;
  *) echo "not an MSI of a known architecture: $msi" >&2; exit 2 ;;
esac
msiexec="C:\\windows\\$width\\msiexec.exe"
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }
wine() { "$wine_run" --prefix="$wine_prefix" "$@"; }
fail() {
  echo "check_msi: $*" >&2
  exit 1
}
drive=$wine_prefix/drive_c
root=$drive/$programs/Vantrel/swsetting
data=$drive/ProgramData/Vantrel
swmgt='HKLM\SOFTWARE\Vantrel Technology Inc.\Swmgt'
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
installed=()
cleanup() {
  local package
  for package in "${installed[@]}"; do
    wine "$msiexec" /x "$(windows_path "$package")" /qn >/dev/null 2>&1 || true
  done
  # What an uninstall leaves for the agent, made by this test.
  rm -rf "$data"
  wine reg delete 'HKLM\SOFTWARE\Vantrel Technology Inc.' /f /reg:32 >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

cmake --build "$build" --target msi >"$scratch/msi.log" 2>&1 || { cat "$scratch/msi.log" >&2; exit 1; }
if [[ -e $drive/$programs/Vantrel || -e $data ]]; then
  fail "Vantrel's folders exist before the install: remove $wine_prefix to start afresh"
fi

# ---- The package's tables ----
rows() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }
property() { rows "$1" Property | awk -F'\t' -v name="$2" '$1 == name { print $2 }'; }
msiinfo suminfo "$msi" | grep -qx 'Version: 500 (1f4)' || fail "the schema is not 500: $(msiinfo suminfo "$msi" | grep Version)"
! msiinfo tables "$msi" | grep -qx LockPermissions || fail "a LockPermissions table beside MsiLockPermissionsEx"
# Every lock: owner SYSTEM, a protected DACL, full control for SYSTEM and
# Administrators only, and at most reading for Users.
locks=$(rows "$msi" MsiLockPermissionsEx)
for object in SettingsFolder:CreateFolder ConfigurationFolder:CreateFolder VendorDataFolder:CreateFolder \
  AgentDataFolder:CreateFolder SwmgtKey:Registry; do
  sddl=$(awk -F'\t' -v object="${object%:*}" -v table="${object#*:}" \
    '$2 == object && $3 == table && $5 == "" { print $4 }' <<<"$locks")
  [[ -n $sddl ]] || fail "no MsiLockPermissionsEx row for $object"
  [[ $sddl == O:SYG:SYD:P\(* ]] || fail "$object: not owned by SYSTEM with a protected DACL: $sddl"
  while IFS=';' read -r type flags rights object_type inherited_type sid; do
    case $type:$sid:$rights in
      A:SY:* | A:BA:* | A:BU:FR | A:BU:FRFX | A:BU:KR) ;;
      *) fail "$object: an entry for others than SYSTEM and Administrators that is more than reading: $sddl" ;;
    esac
  done < <(grep -o '([^)]*)' <<<"${sddl#O:SYG:SYD:P}" | tr -d '()')
done
for folder in SettingsFolder ConfigurationFolder; do
  grep -qF $'\t'"$folder"$'\tCreateFolder\tO:SYG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)\t' <<<"$locks" ||
    fail "$folder's lock is not SYSTEM's and Administrators' alone"
done
rows "$msi" Registry | grep -qx $'SwmgtKey\t2\tSOFTWARE\\\\Vantrel Technology Inc.\\\\Swmgt\t+\t\tSwmgtKey' ||
  fail "no Registry row creating the Swmgt key: $(rows "$msi" Registry)"
# The key's component writes the 32-bit view (no msidbComponentAttributes64bit).
attributes=$(rows "$msi" Component | awk -F'\t' '$1 == "SwmgtKey" { print $4 }')
[[ -n $attributes ]] && ((!(attributes & 256))) || fail "the Swmgt key's component is not 32-bit: $attributes"
rows "$msi" Environment | grep -qx $'ToolFolderOnPath\t=-\\*PATH\t\\[~\\];\\[BinFolder\\]\tSwsettingctl' ||
  fail "no Environment row appending bin\\ to PATH: $(rows "$msi" Environment)"
rows "$msi" LaunchCondition | grep -qx $'NOT WIX_DOWNGRADE_DETECTED\tA newer swsetting is installed already.' ||
  fail "no launch condition refusing a downgrade: $(rows "$msi" LaunchCondition)"
version=$(property "$msi" ProductVersion)
for file in swsetting.dll agentcommon.dll swsettingctl.exe; do
  listed=$(rows "$msi" File | awk -F'\t' -v name="$file" '$3 == name { print $5 }')
  [[ $listed == "$version.0" ]] || fail "the File table gives $file the version '$listed', not $version.0"
done

# ---- Older and other builds of the package ----
# An older version, and a second build of this one (a product code of its
# own), from the same staging install.
IFS=. read -r major minor patch <<<"$version"
if ((patch > 0)); then
  older=$major.$minor.$((patch - 1))
elif ((minor > 0)); then
  older=$major.$((minor - 1)).99
else
  older=$((major - 1)).99.99
fi
make_msi() { cmake "$@" -P "$build/make-msi.cmake" >>"$scratch/msi.log" 2>&1 || { cat "$scratch/msi.log" >&2; exit 1; }; }
older_msi=$scratch/older.msi again_msi=$scratch/again.msi
make_msi -DVERSION="$older" -DOUTPUT="$older_msi"
make_msi -DOUTPUT="$again_msi"
[[ $(property "$again_msi" ProductCode) != "$(property "$msi" ProductCode)" ]] ||
  fail "two builds of one version share a product code"

# Signed in the documented order with a throwaway self-signed key: the
# package's signature holds (nothing changed it after signing), and so do
# those of the programs and DLLs it carries (signed before wixl took them).
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=swsetting test signing" \
  -addext extendedKeyUsage=codeSigning -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
signed_msi=$scratch/signed.msi
make_msi -DOUTPUT="$signed_msi" -DSIGN_CERT="$scratch/cert.pem" -DSIGN_KEY="$scratch/key.pem"
verify() {
  osslsigncode verify -CAfile "$scratch/cert.pem" -ignore-cdp -in "$1" >"$scratch/verify.log" 2>&1 ||
    { cat "$scratch/verify.log" >&2; fail "the signature of $(basename "$1") does not verify"; }
}
verify "$signed_msi"
mkdir "$scratch/extracted"
(cd "$scratch/extracted" && msiextract "$signed_msi" >/dev/null)
for file in swsetting.dll agentcommon.dll swsettingctl.exe; do
  verify "$(find "$scratch/extracted" -name "$file")"
done
! osslsigncode verify -in "$build/msi-stage/bin/swsetting.dll" >/dev/null 2>&1 ||
  fail "signing changed the staging install"

# msiexec writes its log as UTF-16; it is shown only when a step fails.
msiexec_log=$scratch/msiexec.log
show_log() { iconv -f UTF-16 -t UTF-8 "$msiexec_log" 2>/dev/null || cat "$msiexec_log"; }
msiexec_or_log() {
  rm -f "$msiexec_log"
  if ! wine "$msiexec" "$@" /qn /l "$(windows_path "$msiexec_log")"; then
    show_log >&2
    fail "msiexec $1 failed"
  fi
}
# Installed products are the subkeys of Uninstall in the package's view.
registered() {
  wine reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$(property "$1" ProductCode)" \
    "$view" >/dev/null 2>&1
}
install() {
  installed+=("$1")
  msiexec_or_log /i "$(windows_path "$1")"
  registered "$1" || fail "$(basename "$1") is not registered after its install"
}

install "$older_msi"
test -f "$root/bin/swsetting.dll" || fail "the older build installed no swsetting.dll"
install "$msi"
! registered "$older_msi" || fail "the upgrade left version $older installed beside $version"

for file in bin/swsetting.dll bin/agentcommon.dll bin/swsettingctl.exe lib/libswsetting.dll.a \
  lib/libagentcommon.dll.a lib/swsetting.def include/swsetting/swsetting.h \
  include/agentcommon/agent_setting_path.h lib/cmake/swsetting/swsettingConfig.cmake \
  lib/pkgconfig/swsetting.pc; do
  test -f "$root/$file" || fail "not installed: $programs\\Vantrel\\swsetting\\$file"
done
test ! -e "$drive/$other/Vantrel" || fail "installed under $other as well"
for folder in swsetting Agent/settings; do
  test -d "$data/$folder" || fail "no folder ProgramData\\Vantrel\\$folder"
done
# The template sets nothing.
example=$data/swsetting/swsetting.conf.example
test -f "$example" || fail "no swsetting.conf.example in the configuration folder"
! grep -v '^[[:space:]]*#' "$example" | grep -q '=' || fail "swsetting.conf.example sets a value"
# The installed binaries carry the File table's version (their UTF-16 texts).
for file in swsetting.dll agentcommon.dll swsettingctl.exe; do
  given=$(strings -el "$root/bin/$file" | grep -A1 -x FileVersion | tail -n 1)
  [[ $given == "$version" ]] || fail "$file's version resource gives FileVersion '$given', not $version"
done
# The key (32-bit view), and the tool's folder on the system's PATH.
wine reg query "$swmgt" /reg:32 >/dev/null 2>&1 || fail "no key $swmgt in the 32-bit view"
bin="C:\\${programs}\\Vantrel\\swsetting\\bin"
wine reg query "$environment" /v PATH | grep -qiF "$bin" || fail "PATH does not hold $bin"

# Built against the installed files only; the DLLs found through the path.
"$cc" "$here/consumer.c" -I"$root/include" -L"$root/lib" -lswsetting -static-libgcc \
  -o "$scratch/consumer.exe"
mkdir "$scratch/settings"
export WINEPATH=$bin AGENT_SETTING_PATH
AGENT_SETTING_PATH=$(windows_path "$scratch/settings")
out=$(wine "$scratch/consumer.exe")
test "$out" = "SMTPHost 0.0.0.0" || fail "consumer printed: $out"
out=$(wine "$bin\\swsettingctl.exe" get email SMTPHost)
test "$out" = "0.0.0.0" || fail "the installed swsettingctl printed: $out"
# Without AGENT_SETTING_PATH the stand-in names the settings folder under
# %ProgramData% as the system gives it, and the first read writes the
# default file there: the agent's data, which every later step keeps.
unset AGENT_SETTING_PATH
wine "$bin\\swsettingctl.exe" path | grep -qF 'settings folder: C:\ProgramData\Vantrel\Agent\settings' ||
  fail "the default settings folder is not under %ProgramData%: $(wine "$bin\\swsettingctl.exe" path)"
out=$(wine "$bin\\swsettingctl.exe" get email SMTPHost 2>/dev/null)
test "$out" = "0.0.0.0" || fail "swsettingctl on the default folder printed: $out"
settings_file=$data/Agent/settings/emailsetting.xml
test -f "$settings_file" || fail "no emailsetting.xml in the default settings folder"
cp "$settings_file" "$scratch/emailsetting.xml"

# Another build of the same version replaces the installed one.
install "$again_msi"
! registered "$msi" || fail "a second build of $version was installed beside the first"
test -f "$root/bin/swsetting.dll" || fail "the reinstall left no swsetting.dll"

# An older version is refused while this one is installed: its launch
# condition fails (ERROR_INSTALL_FAILURE, 1603, of which a Linux exit
# status keeps the low byte; the message is shown in the installer's
# interface, which /qn has none of).
status=0
rm -f "$msiexec_log"
wine "$msiexec" /i "$(windows_path "$older_msi")" /qn /l "$(windows_path "$msiexec_log")" || status=$?
((status == 1603 % 256)) || { show_log >&2; fail "installing version $older over $version ended with $status"; }
registered "$again_msi" && ! registered "$older_msi" || fail "the refused downgrade changed what is installed"

msiexec_or_log /x "$(windows_path "$again_msi")"
installed=()
left=()
for path in "$drive/$programs/Vantrel" "$data/swsetting"; do
  [[ ! -e $path ]] || left+=("$path")
done
((${#left[@]} == 0)) || fail "left after the uninstall: ${left[*]}"
cmp -s "$settings_file" "$scratch/emailsetting.xml" || fail "the uninstall did not keep the settings file"
! wine reg query "$environment" /v PATH | grep -qiF "$bin" || fail "PATH still holds $bin"

# The SDK is a feature of its own: the runtime alone installs no header or
# import library.
installed+=("$msi")
msiexec_or_log /i "$(windows_path "$msi")" ADDLOCAL=Runtime
test -f "$root/bin/swsetting.dll" || fail "ADDLOCAL=Runtime installed no swsetting.dll"
for path in include lib; do
  test ! -e "$root/$path" || fail "ADDLOCAL=Runtime installed $path\\ of the SDK"
done
msiexec_or_log /x "$(windows_path "$msi")"
installed=()
echo "$(basename "$msi"): tables checked, signed build verified; $older upgraded, installed under $programs, consumed," \
  "reinstalled, downgrade refused, uninstalled with the settings kept, runtime installed without the SDK"
