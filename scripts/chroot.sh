#!/usr/bin/env bash
# Fresh Debian systems for the tests and the packages of every target: a
# chroot of Debian 12 (bookworm) or 13 (trixie), on amd64 or arm64, made by
# mmdebstrap from Debian's archive. arm64 runs through qemu's user mode.
#
#   scripts/chroot.sh make SUITE ARCH DIR   a fresh chroot in DIR
#   scripts/chroot.sh run DIR COMMAND...    runs COMMAND as root in DIR, with
#                                           /proc, /sys, /dev and /tmp mounted
#   scripts/chroot.sh remove DIR            unmounts and deletes DIR
#
# With CHROOT_REAL_LOGS=FOLDER, "run" also shows FOLDER, read-only, at
# /shared/real-logs in the chroot: beside a clone in /src, where the engine's
# tests look for the logs of other programs.
#
# The base system of each suite and architecture is made once and kept as a
# tarball in $BREVLAN_CHROOT_CACHE (default /var/cache/brevlan/chroots);
# "make" unpacks it, so every chroot starts clean. Delete the cache to start
# from Debian's archive again.
set -euo pipefail
cache=${BREVLAN_CHROOT_CACHE:-/var/cache/brevlan/chroots}

usage() {
    sed -n '6,9p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

# What making the chroots needs on this machine, installed if missing.
host_setup() {
    local arch=$1 packages=(mmdebstrap) missing=()
    if [[ $arch != "$(dpkg --print-architecture)" ]]; then
        # mmdebstrap only recommends arch-test, which it needs for a foreign
        # architecture.
        packages+=(qemu-user-static binfmt-support arch-test)
    fi
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    if ((${#missing[@]} > 0)); then
        # Chroots made side by side install these one at a time.
        mkdir -p "$cache"
        (
            flock 9
            DEBIAN_FRONTEND=noninteractive apt-get update -qq
            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
        ) 9>"$cache/.host-setup.lock"
    fi
    if [[ $arch != "$(dpkg --print-architecture)" ]]; then
        mountpoint -q /proc/sys/fs/binfmt_misc || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
        update-binfmts --enable "qemu-$(qemu_name "$arch")" >/dev/null 2>&1 || true
    fi
}

qemu_name() {
    case $1 in
        arm64) echo aarch64 ;;
        armhf) echo arm ;;
        *) echo "$1" ;;
    esac
}

# The base tarball of SUITE on ARCH, made on first use. Several runs may ask
# at once: the first makes it under a lock, the others wait for it.
base_tarball() {
    local suite=$1 arch=$2
    local tarball="$cache/$suite-$arch.tar"
    mkdir -p "$cache"
    (
        flock 9
        if [[ ! -s $tarball ]]; then
            echo "chroot.sh: making the base system of $suite on $arch (once; kept in $cache)" >&2
            mmdebstrap --quiet --variant=apt --format=tar --arch="$arch" --include=ca-certificates "$suite" "$tarball.part" \
                http://deb.debian.org/debian
            mv "$tarball.part" "$tarball"
        fi
    ) 9>"$cache/.$suite-$arch.lock"
    echo "$tarball"
}

make_chroot() {
    local suite=$1 arch=$2 dir=$3
    host_setup "$arch"
    local tarball
    tarball=$(base_tarball "$suite" "$arch")
    mkdir -p "$dir"
    # The marker first, so that "remove" takes even a chroot half unpacked.
    echo "$arch" >"$dir/.brevlan-arch"
    tar -xf "$tarball" -C "$dir"
    # A foreign architecture's programs start through qemu, whose path the
    # kernel looks up inside the chroot.
    if [[ $arch != "$(dpkg --print-architecture)" ]]; then
        local qemu
        qemu=/usr/bin/qemu-$(qemu_name "$arch")-static
        install -D "$qemu" "$dir$qemu"
        mkdir -p "$dir/usr/libexec/qemu-binfmt"
        ln -sf "$qemu" "$dir/usr/libexec/qemu-binfmt/$(qemu_name "$arch")-binfmt-P"
    fi
    cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
}

unmount_all() {
    local dir
    dir=$(realpath "$1")
    # Deepest first, so that nested mounts go before their parents.
    findmnt -rn -o TARGET | { grep -E "^$dir(/|$)" || true; } | sort -r | while read -r target; do
        umount -l "$target" 2>/dev/null || true
    done
}

# A chroot is a folder that "make" made: it bears the marker of its
# architecture, and it is never the host's own root, whose /proc, /sys and
# /dev must not be mounted over or unmounted.
require_chroot() {
    local dir=$1
    if [[ -z $dir || ! -f $dir/.brevlan-arch || $(realpath "$dir") == / ]]; then
        echo "chroot.sh: '$dir' is no chroot that chroot.sh made" >&2
        exit 2
    fi
}

run_in() {
    local dir=$1
    shift
    require_chroot "$dir"
    host_setup "$(cat "$dir/.brevlan-arch" 2>/dev/null || dpkg --print-architecture)"
    mount -t proc proc "$dir/proc"
    mount -t sysfs sysfs "$dir/sys"
    mount --rbind /dev "$dir/dev"
    mount --make-rslave "$dir/dev"
    mount -t tmpfs tmpfs "$dir/tmp"
    mkdir -p "$dir/run/shm"
    trap 'unmount_all "'"$dir"'"' EXIT
    if [[ -n ${CHROOT_REAL_LOGS:-} ]]; then
        mkdir -p "$dir/shared/real-logs"
        mount --bind "$CHROOT_REAL_LOGS" "$dir/shared/real-logs"
        mount -o remount,bind,ro "$dir/shared/real-logs"
    fi
    local status=0
    chroot "$dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" "$@" || status=$?
    return $status
}

remove_chroot() {
    local dir=$1
    [[ -e $dir ]] || return 0
    require_chroot "$dir"
    unmount_all "$dir"
    rm -rf --one-file-system "$dir"
}

(($# >= 1)) || usage
case $1 in
    make) (($# == 4)) || usage; make_chroot "$2" "$3" "$4" ;;
    run) (($# >= 3)) || usage; dir=$2; shift 2; run_in "$dir" "$@" ;;
    remove) (($# == 2)) || usage; remove_chroot "$2" ;;
    *) usage ;;
esac
