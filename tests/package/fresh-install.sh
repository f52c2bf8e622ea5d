#!/usr/bin/env bash
# The Debian package on a fresh Debian 12: makes a minimal root with
# debootstrap (kept as a tarball between runs), installs the package there
# with apt-get, starts the installed program from its desktop entry as a
# normal user on an X server until it asks for the user's details (its
# first-run prompt), removes the package again and checks that nothing of its
# own is left. Exits 77 (skipped), saying why, where this cannot run: not
# root, a tool missing, no mount namespace, the Debian archive out of reach.
#
# fresh-install.sh BUILD-DIR
#   KORVEL_FRESH_ROOT_CACHE  folder for the root's tarball
#                            (default /var/cache/korvelchat-tests)
#   KORVEL_DEBIAN_MIRROR     the archive (default: this machine's, else
#                            http://deb.debian.org/debian)
set -euo pipefail
build="$(cd "$1" && pwd)"
skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, chroot, a mount namespace)"
for tool in debootstrap dpkg-shlibdeps file cpack unshare chroot Xvfb xdotool tar; do
    command -v "$tool" >/dev/null 2>&1 ||
        skip "$tool is not installed (Debian packages debootstrap dpkg-dev file xvfb xdotool)"
done
unshare -m true 2>/dev/null || skip "no mount namespace can be made here"

cache="${KORVEL_FRESH_ROOT_CACHE:-/var/cache/korvelchat-tests}"
mirror="${KORVEL_DEBIAN_MIRROR:-}"
if [ -z "$mirror" ]; then
    mirror="$(sed -n 's/^URIs: *\(http[^ ]*debian\)\/*$/\1/p' /etc/apt/sources.list.d/*.sources \
        2>/dev/null | head -n 1)"
fi
mirror="${mirror:-http://deb.debian.org/debian}"
work="$(mktemp -d "${TMPDIR:-/tmp}/korvel-fresh.XXXXXX")"
xpid=""
cleanup() {
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
    # The mounts were made in a namespace of this test's own, gone with it:
    # nothing outside is bound into the root when it is deleted.
    if findmnt -rn -o TARGET | grep -qF "$work"; then
        echo "fresh-install: mounts under $work are left; not deleting it" >&2
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

# The package, made from this build with cpack (in a folder of the test's).
echo "== the package"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg") >"$work/cpack.log" 2>&1 ||
    {
        cat "$work/cpack.log"
        echo "fresh-install: cpack failed"
        exit 1
    }
deb="$(ls "$work"/pkg/korvelchat_*.deb)"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
grep -q libqt6widgets6 <<<"$depends" || {
    echo "fresh-install: the package names no libraries it needs"
    exit 1
}

# A fresh root: debootstrap once, then its tarball.
tarball="$cache/bookworm-minbase.tar"
if [ ! -f "$tarball" ]; then
    echo "== debootstrap --variant=minbase bookworm ($mirror), kept as $tarball"
    mkdir -p "$cache"
    if ! debootstrap --variant=minbase bookworm "$work/boot" "$mirror" >"$work/debootstrap.log" 2>&1; then
        tail -n 5 "$work/debootstrap.log"
        skip "debootstrap could not make a root from $mirror (is the Debian archive reachable?)"
    fi
    tar -C "$work/boot" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    rm -rf "${work:?}/boot"
fi
root="$work/root"
mkdir "$root"
tar -C "$root" -xf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"

# An X server of the test's own, on a display it picks; its socket is bound
# into the root.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" 2>"$work/xvfb.log" &
xpid=$!
for _ in $(seq 600); do
    [ -s "$work/display" ] && break
    kill -0 "$xpid" 2>/dev/null || break
    sleep 0.1
done
display="$(tr -d '[:space:]' <"$work/display")"
[ -n "$display" ] || {
    cat "$work/xvfb.log"
    echo "fresh-install: Xvfb did not start"
    exit 1
}
echo "== X server :$display"

# Everything inside the root runs in a mount namespace of its own.
export root display mirror
unshare -m --propagation private bash -euo pipefail -c '
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mkdir -p "$root/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

    echo "== apt-get install ./$(basename "$root"/tmp/korvelchat_*.deb)"
    if ! in_root apt-get update -q >"$root/../update.log" 2>&1; then
        tail -n 5 "$root/../update.log"
        echo "SKIPPED: apt-get update cannot reach the Debian archive"
        exit 77
    fi
    in_root sh -c "cd /tmp && apt-get install -y -q --no-install-recommends ./korvelchat_*.deb" \
        >"$root/../install.log" 2>&1 || { tail -n 30 "$root/../install.log"; exit 1; }
    grep -E "newly installed" "$root/../install.log"
    # What the package owns: its files and links, and the folders of its own.
    in_root dpkg-query -L korvelchat | while IFS= read -r path; do
        if [ -L "$root$path" ] || [ ! -d "$root$path" ]; then
            echo "$path"
        fi
    done >"$root/../files"
    echo /usr/lib/korvelchat >>"$root/../files"
    echo /usr/share/doc/korvelchat >>"$root/../files"

    echo "== started from its desktop entry as a normal user"
    in_root useradd -m ann
    command="$(sed -n "s/^Exec=//p" "$root/usr/share/applications/korvelchat.desktop")"
    chroot --userspec=ann:ann "$root" env -i HOME=/home/ann PATH=/usr/bin:/bin \
        DISPLAY=":$display" sh -c "exec $command" >"$root/../program.log" 2>&1 &
    program=$!
    # The first run asks for the details: the options window, and a box saying so.
    if ! DISPLAY=":$display" timeout 60 xdotool search --sync --name "^Form1$" >/dev/null; then
        cat "$root/../program.log"
        echo "fresh-install: the installed program did not open its first-run prompt"
        exit 1
    fi
    DISPLAY=":$display" timeout 60 xdotool search --sync --name "^KorvelChat$" >/dev/null
    echo "first-run prompt shown"
    kill -TERM "$program"
    wait "$program" || true
    if [ -s "$root/../program.log" ]; then
        echo "fresh-install: the program wrote on standard error:"
        cat "$root/../program.log"
        exit 1
    fi
    [ -f "$root/home/ann/.config/KorvelChat/Identity.pem" ] || {
        echo "fresh-install: no identity in ~/.config/KorvelChat"
        exit 1
    }

    echo "== apt-get remove korvelchat"
    in_root apt-get remove -y -q korvelchat >"$root/../remove.log" 2>&1 || { tail -n 20 "$root/../remove.log"; exit 1; }
    left=0
    while IFS= read -r path; do
        if [ -e "$root$path" ] || [ -L "$root$path" ]; then
            echo "left after removal: $path"
            left=1
        fi
    done <"$root/../files"
    [ "$left" -eq 0 ]
    echo "nothing of the package is left; the user'"'"'s ~/.config/KorvelChat stays"
'
