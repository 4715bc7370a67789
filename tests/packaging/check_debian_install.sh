#!/usr/bin/env bash
# check_debian_install.sh DEB_DIR: installs the Debian packages that
# scripts/package-debian built into DEB_DIR on this machine with
# `apt-get install ./….deb`, runs swsettingctl on the packaged defaults,
# builds a program against the installed development files, then removes
# and purges the packages and checks what each step leaves, as piuparts
# does: after the removal the configuration file, the settings and the
# registry store are still there; a purge answered "keep" through debconf
# (debconf-set-selections) leaves the settings and the registry store with
# their files; after swsetting-common is installed again, a purge answered
# "remove" leaves nothing of the packages. Root only (it skips otherwise). It refuses to start while any of the
# packages is installed or any of their folders exists, so it never touches
# a real installation, and it purges what it installed however it ends.
set -euo pipefail
deb_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "check_debian_install: skipped, installing packages needs root"
  exit 0
fi

packages=(libswsetting1 libagentcommon1 libswsetting-dev swsetting-tools swsetting-common)
conffile=/etc/swsetting/swsetting.conf
settings=/var/lib/vantrel/agent/settings
store=/var/lib/swsetting
fail() {
  echo "check_debian_install: $*" >&2
  exit 1
}
state() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | tr -d ' ' || true; }

for package in "${packages[@]}"; do
  [[ -z $(state "$package") || $(state "$package") == un ]] ||
    fail "$package is installed already ($(state "$package")); purge it first"
done
for path in /etc/swsetting "$settings" "$store"; do
  [[ ! -e $path ]] || fail "$path exists already; it is not this test's to remove"
done
vantrel_existed=0
[[ -e /var/lib/vantrel ]] && vantrel_existed=1

debs=()
for package in "${packages[@]}"; do
  deb=$(ls "$deb_dir/${package}"_*.deb)
  debs+=("$deb")
done
scratch=$(mktemp -d)
apt() {
  DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@" \
    >>"$scratch/apt.log" 2>&1 || {
    cat "$scratch/apt.log" >&2
    fail "apt-get $1 failed"
  }
}
cleanup() {
  local status=$?
  DEBIAN_FRONTEND=noninteractive dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
  # A purge that kept the data leaves what this test made (neither folder
  # existed before it).
  rm -rf "$settings" "$store"
  ((vantrel_existed)) || rm -rf /var/lib/vantrel
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT

apt install --no-install-recommends "${debs[@]}"
for package in "${packages[@]}"; do
  [[ $(state "$package") == ii ]] || fail "$package is not installed: $(state "$package")"
  dpkg -L "$package" >>"$scratch/files"
done

# The configuration file: a conffile, root's alone, every setting commented.
dpkg-query -W -f='${Conffiles}\n' swsetting-common | grep -q " $conffile " ||
  fail "$conffile is not a conffile"
[[ $(stat -c '%a %U %G' "$conffile") == "600 root root" ]] ||
  fail "$conffile is $(stat -c '%a %U %G' "$conffile")"
! grep -v '^[[:space:]]*#' "$conffile" | grep -q '=' || fail "$conffile sets a value"
for folder in "$settings" "$store"; do
  [[ $(stat -c '%a %U %G' "$folder") == "755 root root" ]] ||
    fail "$folder is $(stat -c '%a %U %G' "$folder")"
done

# The tool on the packaged defaults alone: no variable names a place.
ctl() { env -u AGENT_SETTING_PATH -u SWSETTING_REGISTRY -u SWSETTING_CONFIG \
  -u SWSETTING_MAIL_PASSWORD_KEY -u SWSETTING_ADMIN_PASSWORD "$@"; }
ctl swsettingctl path >"$scratch/path"
# Each line names the place, then where it came from and what is there.
for line in "settings folder: $settings (" "configuration file: $conffile ("; do
  grep -qF "$line" "$scratch/path" || fail "swsettingctl path does not say '$line…'"
done
grep -qF "registry store $store/registry.db" "$scratch/path" || fail "swsettingctl path names another store"
# As installed, the default user database has no administrator password to
# be created with and the registry store holds no key: those two fail.
if ctl swsettingctl check >"$scratch/check" 2>"$scratch/check.err"; then
  fail "check passed without an administrator password or a registry key"
fi
for family in email schedules evtlog; do
  grep -qx "$family: ok" "$scratch/check" || fail "check: $(cat "$scratch/check.err")"
done
grep -q 'users' "$scratch/check.err" && grep -q 'daemons' "$scratch/check.err" ||
  fail "check failed otherwise: $(cat "$scratch/check.err")"
# With them, every family reads.
ctl swsettingctl registry set-key PollingInterval=30 SockPort=5570 Version=1.0 >/dev/null
ctl env SWSETTING_ADMIN_PASSWORD=check-only swsettingctl check >"$scratch/check" 2>&1 ||
  fail "check with an administrator password and a registry key failed"
[[ -f $settings/emailsetting.xml && -f $settings/userdb.xml && -f $store/registry.db ]] ||
  fail "the default files are not where the packages say"

# Another project builds against the installed development files.
cc "$here/consumer.c" -o "$scratch/by-pkg-config" $(pkg-config --cflags --libs swsetting)
cmake -S "$here" -B "$scratch/by-package" >/dev/null
cmake --build "$scratch/by-package" >/dev/null
mkdir "$scratch/settings"
for program in "$scratch/by-pkg-config" "$scratch/by-package/consumer"; do
  out=$(AGENT_SETTING_PATH=$scratch/settings SWSETTING_CONFIG=$scratch/none.conf "$program")
  [[ $out == "SMTPHost 0.0.0.0" ]] || fail "$program printed: $out"
done

# Removed: the configuration file and the data stay, the programs go.
apt remove "${packages[@]}"
[[ $(state swsetting-common) == rc ]] || fail "swsetting-common after remove: $(state swsetting-common)"
for package in libswsetting1 libagentcommon1 libswsetting-dev swsetting-tools; do
  [[ $(state "$package") == un || -z $(state "$package") ]] ||
    fail "$package after remove: $(state "$package")"
done
[[ -f $conffile && -f $settings/userdb.xml && -f $store/registry.db ]] ||
  fail "remove took the configuration file or the data"
[[ ! -e /usr/bin/swsettingctl ]] || fail "remove left /usr/bin/swsettingctl"

# Purged, the debconf question answered "keep" (its default): the
# configuration file goes, the settings and the registry store stay with
# every file in them. (Only a package with configuration files is still
# known to dpkg after the removal.)
preseed() { echo "swsetting-common swsetting-common/purge-data boolean $1" | debconf-set-selections; }
find "$settings" "$store" | sort >"$scratch/data-before"
preseed false
apt purge swsetting-common
[[ -z $(state swsetting-common) || $(state swsetting-common) == un ]] ||
  fail "swsetting-common after purge: $(state swsetting-common)"
[[ ! -e /etc/swsetting ]] || fail "the purge left /etc/swsetting"
find "$settings" "$store" 2>/dev/null | sort >"$scratch/data-after" || true
cmp -s "$scratch/data-before" "$scratch/data-after" ||
  fail "a purge answered 'keep' did not keep the data: $(diff "$scratch/data-before" "$scratch/data-after" | tr '\n' ' ')"

# Installed again over the kept data, then purged with the answer "remove":
# nothing of the packages is left.
common_deb=$(ls "$deb_dir"/swsetting-common_*.deb)
apt install --no-install-recommends "$common_deb"
[[ -f $settings/userdb.xml ]] || fail "installing swsetting-common again lost the kept settings"
preseed true
apt purge swsetting-common
for package in "${packages[@]}"; do
  [[ $(state "$package") == un || -z $(state "$package") ]] ||
    fail "$package after purge: $(state "$package")"
done
left=()
for path in /etc/swsetting "$settings" "$store"; do [[ -e $path ]] && left+=("$path"); done
((vantrel_existed)) || [[ ! -e /var/lib/vantrel ]] || left+=(/var/lib/vantrel)
while IFS= read -r path; do
  [[ -e $path && ! -d $path ]] && left+=("$path")
done <"$scratch/files"
((${#left[@]} == 0)) || fail "left after purge: ${left[*]}"
echo "check_debian_install: installed, checked, removed and purged ${packages[*]}"
