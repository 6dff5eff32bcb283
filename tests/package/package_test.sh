#!/usr/bin/env bash
# Builds the Debian package with scripts/package.sh in a temporary folder and
# checks it: its file name, its fields (dpkg-deb -f), that it holds exactly
# the programs, their manual pages, the desktop's files and the documents
# (dpkg-deb -c), that lintian finds no error or warning, and, unpacked, that
# the desktop entry and the metainfo pass their validators, that the MIME type
# matches ADIF logs in any letter case and is offered by the desktop entry,
# that man finds both pages, and that the packaged brevlan-split splits a log
# byte for byte. The expected version and dependencies are those of the
# Debian release it runs on.
#
# usage: package_test.sh REPOSITORY VERSION APP-ID
set -euo pipefail
repo=$1 version=$2 id=$3

failures=0
fail() { echo "package_test: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$repo/scripts/package.sh" --build-dir "$work/build" --dist "$work/dist" >"$work/package.log" 2>&1 ||
    { tail -n 40 "$work/package.log" >&2; echo "package_test: package.sh failed" >&2; exit 1; }

# The package's version: the program's, then the Debian revision of the
# release it is built for.
arch=$(dpkg --print-architecture)
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
case $suite in
    bookworm) package_version=$version-1~deb12u1 ;;
    trixie) package_version=$version-1~deb13u1 ;;
    *) echo "package_test: no expectations for the release '$suite'" >&2; exit 1 ;;
esac
deb=$work/dist/brevlan_${package_version}_${arch}.deb
[[ -f $deb ]] || { ls "$work/dist" >&2; echo "package_test: no $(basename "$deb")" >&2; exit 1; }

# --- Fields ------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
for expected in "Package=brevlan" "Version=$package_version" "Architecture=$arch" "Section=hamradio" \
    "Priority=optional"; do
    name=${expected%%=*} value=${expected#*=}
    [[ $(field "$name") == "$value" ]] || fail "$name is '$(field "$name")', not '$value'"
done
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)'"
# The dependencies that dpkg-shlibdeps finds for the two programs, by the
# names of the release: Debian 13 renamed libraries for its 64-bit time_t,
# and each release has its own abseil.
depends=$(field Depends | sed 's/, /\n/g' | sed -n 's/^\([^ ]*\) (>= [^)]*)$/\1/p')
case $suite in
    bookworm) libraries=(libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libabsl20220623) ;;
    trixie) libraries=(libc6 libstdc++6 libqt6core6t64 libqt6gui6 libqt6widgets6 libabsl20240722) ;;
esac
for library in "${libraries[@]}"; do
    grep -qxF "$library" <<<"$depends" || fail "Depends lacks $library: $(field Depends)"
done
description=$(field Description)
[[ $(head -n 1 <<<"$description") == "split an ADIF log by how often each call was worked" ]] ||
    fail "synopsis '$(head -n 1 <<<"$description")'"
(($(wc -l <<<"$description") > 3)) || fail "no long description"

# --- Contents ----------------------------------------------------------------
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/files"
{
    printf './usr/bin/%s\n' brevlan brevlan-split
    printf './usr/share/man/man1/%s.1.gz\n' brevlan brevlan-split
    printf './usr/share/applications/%s.desktop\n' "$id"
    printf './usr/share/metainfo/%s.metainfo.xml\n' "$id"
    printf './usr/share/mime/packages/%s.xml\n' "$id"
    for size in 16 24 32 48 64 128 256; do
        printf './usr/share/icons/hicolor/%sx%s/apps/%s.png\n' "$size" "$size" "$id"
    done
    printf './usr/share/doc/brevlan/%s\n' changelog.Debian.gz copyright
} | sort >"$work/want_files"
diff -u "$work/want_files" "$work/files" >&2 || fail "the package's files differ (- wanted, + found)"
if dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep -q .; then
    fail "files not owned by root"
fi

# --- lintian -----------------------------------------------------------------
if ! lintian --fail-on error,warning --info "$deb" >"$work/lintian" 2>&1; then
    fail "lintian found errors or warnings"
fi
grep -E '^[EWIP]: ' "$work/lintian" >&2 || true

# --- The unpacked package ----------------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
share=$root/usr/share
desktop-file-validate "$share/applications/$id.desktop" >&2 || fail "desktop-file-validate"
appstreamcli validate --pedantic --no-net "$share/metainfo/$id.metainfo.xml" >"$work/appstream" 2>&1 ||
    fail "appstreamcli validate: $(cat "$work/appstream")"
grep -qx "Exec=brevlan %f" "$share/applications/$id.desktop" || fail "Exec= does not pass a file"
[[ $(identify -format '%wx%h' "$share/icons/hicolor/256x256/apps/$id.png") == 256x256 ]] ||
    fail "the 256 x 256 icon has another size"

# The MIME type: a sub-class of text/plain whose globs, in any letter case,
# match ADIF logs; the desktop entry offers it.
mime_type=$(sed -n 's/.*<mime-type type="\([^"]*\)".*/\1/p' "$share/mime/packages/$id.xml")
[[ -n $mime_type ]] || fail "no MIME type defined"
grep -qx "MimeType=$mime_type;" "$share/applications/$id.desktop" || fail "MimeType= lacks $mime_type"
cp -r "$share/mime" "$work/mime"
update-mime-database "$work/mime" >"$work/mime.log" 2>&1 || fail "update-mime-database: $(cat "$work/mime.log")"
for pattern in '*.adi' '*.adif'; do
    # weight:type:glob, with a fourth field ":cs" for a case-sensitive glob
    awk -F: -v t="$mime_type" -v p="$pattern" '$2 == t && $3 == p && NF == 3 { found = 1 }
        END { exit !found }' "$work/mime/globs2" ||
        fail "glob $pattern missing or case-sensitive: $(grep "$mime_type" "$work/mime/globs2" | tr '\n' ' ')"
done
grep -qx "$mime_type text/plain" "$work/mime/subclasses" || fail "$mime_type is no text/plain"

# Both manual pages, found by man, render without a warning.
for page in brevlan brevlan-split; do
    path=$(MANPATH=$share/man man -w "$page" 2>/dev/null) || { fail "man finds no $page"; continue; }
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$path" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$page(1): $warnings"
done

# The packaged command splits a log.
logs=$work/logs
mkdir "$logs"
printf 'ADIF\r\n<EOH>\r\n<CALL:4>Q1AA <EOR>\r\n<CALL:4>Q2BB\r\n<EOR>\r\n<CALL:4>q2bb <EOR>\r\n' >"$logs/Field.adi"
"$root/usr/bin/brevlan-split" "$logs/Field.adi" >/dev/null || fail "brevlan-split failed"
cmp -s "$logs/Field_1QSO.adi" <(printf 'ADIF\r\n<EOH>\r\n <CALL:4>Q1AA <EOR>\r\n') ||
    fail "Field_1QSO.adi differs"
cmp -s "$logs/Field_multi.adi" <(printf 'ADIF\r\n<EOH>\r\n <CALL:4>Q2BB <EOR>\r\n <CALL:4>q2bb <EOR>\r\n') ||
    fail "Field_multi.adi differs"
[[ $("$root/usr/bin/brevlan" --version) == "brevlan $version" ]] || fail "brevlan --version"

((failures == 0)) || exit 1
echo "package_test: $(basename "$deb") passes"
