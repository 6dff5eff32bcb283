#!/usr/bin/env bash
# Installs a Brevlan package where it will run and tests it there: in a fresh
# chroot of SUITE on ARCH (scripts/chroot.sh), `apt install ./PACKAGE` takes
# its dependencies from Debian's archive. Then, with that suite's tools:
# lintian finds no error or warning, the installed desktop entry and metainfo
# pass desktop-file-validate and `appstreamcli validate --pedantic`, the
# installed brevlan-split splits the logs of tests/package/logs byte for byte,
# `brevlan LOG` under Xvfb splits a log by Start (tests/ui/window_smoke_test.sh),
# `man -w` finds both manual pages, and `apt purge brevlan` leaves none of the
# package's files and no trace in the desktop's caches. The chroot is removed
# afterwards, whatever happens.
#
# usage: install_test.sh SUITE ARCH PACKAGE.deb
set -euo pipefail
(($# == 3)) || { sed -n '13p' "${BASH_SOURCE[0]}" | sed 's/^# //' >&2; exit 2; }
suite=$1 arch=$2 deb=$(realpath "$3")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
chroot_sh=$repo/scripts/chroot.sh

dir=$(mktemp -d "/var/tmp/brevlan-install-$suite-$arch.XXXXXX")
trap '"$chroot_sh" remove "$dir"' EXIT
trap 'exit 130' INT TERM HUP
start=$SECONDS
"$chroot_sh" make "$suite" "$arch" "$dir"
echo "install_test: fresh $suite on $arch in $((SECONDS - start)) s"

# What the chroot gets: the package, the logs with what they split into, the
# window's test, and the steps below.
work=/srv/brevlan-test
mkdir -p "$dir$work"
cp "$deb" "$dir$work/"
cp -r "$here/logs" "$dir$work/logs"
cp "$repo/tests/ui/window_smoke_test.sh" "$dir$work/"
cat >"$dir$work/steps.sh" <<'STEPS'
set -euo pipefail
work=$1 deb=./$2
cd "$work"
export DEBIAN_FRONTEND=noninteractive
failures=0
fail() { echo "install_test: $*" >&2; failures=$((failures + 1)); }
step_start=$SECONDS
step() { echo "install_test: $1 ($((SECONDS - step_start)) s)"; step_start=$SECONDS; }

# The package alone on the base system, where the command splits the logs
# before any tool of the tests can bring a library that the package fails to
# name.
apt-get update -qq
apt install -y "$deb" >apt-install.log 2>&1 || { cat apt-install.log >&2; exit 1; }
step "apt install $deb"

# The logs split byte for byte: Edges against its outputs, the generated log
# against the checksums of its outputs.
mkdir split
cp logs/Edges.adi split/
perl logs/make_log.pl >split/Generated.adi
(cd split && brevlan-split Edges.adi >/dev/null && brevlan-split Generated.adi >/dev/null) || fail "brevlan-split failed"
for output in Edges_1QSO.adi Edges_multi.adi; do
    cmp "logs/$output" "split/$output" || fail "$output differs"
done
(cd split && sha256sum --quiet -c ../logs/Generated.sha256) || fail "the generated log's outputs differ"
step "brevlan-split"

apt-get install -y -qq --no-install-recommends lintian appstream desktop-file-utils man-db \
    xvfb xauth xdotool x11-utils >/dev/null
step "the tools of the tests installed"

lintian --fail-on error,warning --display-info "$deb" >lintian.log 2>&1 || fail "lintian: $(cat lintian.log)"
grep -E '^[EWIP]: ' lintian.log || true
step "lintian $(dpkg-query -W -f='${Version}' lintian)"

id=org.brevlan.brevlan
desktop-file-validate "/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --pedantic --no-net "/usr/share/metainfo/$id.metainfo.xml" >appstream.log 2>&1 ||
    fail "appstreamcli validate: $(cat appstream.log)"
step "validators (appstream $(dpkg-query -W -f='${Version}' appstream))"

QT_QPA_PLATFORM=xcb sh window_smoke_test.sh /usr/bin/brevlan || fail "the window under Xvfb"
step "brevlan LOG under Xvfb"

for page in brevlan brevlan-split; do
    path=$(man -w "$page") || { fail "man -w finds no $page"; continue; }
    echo "install_test: man -w $page: $path"
done

dpkg-query -L brevlan | while read -r path; do [[ -d $path ]] || echo "$path"; done >package-files
apt purge -y brevlan >apt-purge.log 2>&1 || { cat apt-purge.log >&2; exit 1; }
step "apt purge brevlan"
while read -r path; do
    [[ ! -e $path ]] || fail "$path is left after the purge"
done <package-files
# The chroot's own mark of its architecture and this test's folder aside.
left=$(find / -xdev \( -path "$work" -o -path /.brevlan-arch \) -prune -o -iname '*brevlan*' -print)
[[ -z $left ]] || fail "left after the purge: $left"
traces=$(grep -rlI -e brevlan -e x-adif /usr/share/applications /usr/share/mime /usr/share/icons /etc 2>/dev/null || true)
[[ -z $traces ]] || fail "the desktop's caches still name the package: $traces"
[[ -z $(dpkg-query -W -f='${Status}' brevlan 2>/dev/null) ]] || fail "dpkg still knows brevlan"

((failures == 0)) || exit 1
echo "install_test: $(basename "$deb") passes on $(. /etc/os-release && echo "$PRETTY_NAME") ($(dpkg --print-architecture))"
STEPS
"$chroot_sh" run "$dir" bash "$work/steps.sh" "$work" "$(basename "$deb")"
echo "install_test: done in $((SECONDS - start)) s"
