# Two machines on one local network, each with its own system bus and its own
# Avahi, for the discovery test (tst_avahipair). Needs root, iproute2,
# util-linux (unshare, setsid), dbus-daemon and avahi-daemon. Source this
# file, then:
#
#   avahi_pair_up PREFIX
#       Makes the namespaces PREFIX-a and PREFIX-b, joined through a bridge in
#       PREFIX-m ("a0" in PREFIX-a holds 10.78.X.1/24, "b0" in PREFIX-b holds
#       10.78.X.2/24, X derived from PREFIX; both have IPv6 link-local
#       addresses). In each side it starts a dbus-daemon of the system type
#       with a configuration of its own, listening on
#       "$(avahi_pair_dir PREFIX)/SIDE/bus", and an avahi-daemon on that bus
#       (in a mount namespace of its own, for its pid file), and returns once
#       both answer on their buses. On any failure it takes down what it made
#       and returns non-zero, with the reason on standard error.
#   avahi_pair_down PREFIX
#       Ends every process inside the three namespaces (the daemons and the
#       programs under test), deletes the namespaces and the folder. Safe to
#       call twice, or after a failed up.
#   avahi_pair_exec PREFIX a|b CMD...
#       Runs CMD inside the side's namespace, on the side's system bus.
#   exec_side PREFIX a|b CMD...
#       The same, the shell replaced by CMD.
#   avahi_pair_addr PREFIX a|b       prints the side's IPv4 address
#
# PREFIX: letters and digits, at most 12, unique per run, so that runs side by
# side never meet. The daemons' logs are in "$(avahi_pair_dir PREFIX)/SIDE".
# shellcheck shell=bash

avahi_pair_dir() {
    echo "${TMPDIR:-/tmp}/avahi-pair.$1"
}

avahi_pair_check_prefix() {
    if [[ ! "${1-}" =~ ^[A-Za-z0-9]{1,12}$ ]]; then
        echo "avahi-pair: bad prefix '${1-}' (letters and digits; at most 12)" >&2
        return 1
    fi
}

avahi_pair_check_side() {
    case "${1-}" in
    a | b) ;;
    *) echo "avahi-pair: side is a or b, not '${1-}'" >&2; return 1 ;;
    esac
}

avahi_pair_subnet() {
    local sum
    sum=$(printf '%s' "$1" | cksum | cut -d' ' -f1)
    echo $((sum % 254 + 1))
}

avahi_pair_addr() {
    avahi_pair_check_prefix "${1-}" || return 1
    avahi_pair_check_side "${2-}" || return 1
    local x
    x=$(avahi_pair_subnet "$1")
    case "$2" in
    a) echo "10.78.$x.1" ;;
    b) echo "10.78.$x.2" ;;
    esac
}

avahi_pair_exec() {
    avahi_pair_check_prefix "${1-}" || return 1
    avahi_pair_check_side "${2-}" || return 1
    local prefix="$1" side="$2" dir
    dir=$(avahi_pair_dir "$prefix")
    shift 2
    ip netns exec "$prefix-$side" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/$side/bus" "$@"
}

# avahi_pair_exec, replacing the shell (for a caller that ends it by its pid).
exec_side() {
    avahi_pair_check_prefix "${1-}" || return 1
    avahi_pair_check_side "${2-}" || return 1
    local prefix="$1" side="$2" dir
    dir=$(avahi_pair_dir "$prefix")
    shift 2
    exec ip netns exec "$prefix-$side" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/$side/bus" "$@"
}

avahi_pair_down() {
    avahi_pair_check_prefix "${1-}" || return 1
    local prefix="$1" ns left
    for ns in "$prefix-a" "$prefix-b" "$prefix-m"; do
        if [ -e "/run/netns/$ns" ]; then
            # shellcheck disable=SC2046
            kill -TERM $(ip netns pids "$ns" 2>/dev/null) 2>/dev/null || true
        fi
    done
    for _ in $(seq 30); do
        left=""
        for ns in "$prefix-a" "$prefix-b" "$prefix-m"; do
            [ -e "/run/netns/$ns" ] && left+=$(ip netns pids "$ns" 2>/dev/null)
        done
        [ -z "$left" ] && break
        sleep 0.1
    done
    for ns in "$prefix-a" "$prefix-b" "$prefix-m"; do
        if [ -e "/run/netns/$ns" ]; then
            # shellcheck disable=SC2046
            kill -KILL $(ip netns pids "$ns" 2>/dev/null) 2>/dev/null || true
            ip netns del "$ns" 2>/dev/null || true
        fi
    done
    rm -rf "$(avahi_pair_dir "$prefix")"
    return 0
}

# One side's bus and daemon.
avahi_pair_side() {
    local prefix="$1" side="$2" dev="$3" dir="$4/$2" ns="$1-$2"
    mkdir -m 700 "$dir" || return 1
    cat >"$dir/bus.conf" <<CONF || return 1
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
    cat >"$dir/avahi.conf" <<CONF || return 1
[server]
host-name=korvel-$prefix-$side
domain-name=local
use-ipv4=yes
use-ipv6=yes
allow-interfaces=$dev
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
CONF
    ip netns exec "$ns" dbus-daemon --config-file="$dir/bus.conf" --fork --print-pid \
        </dev/null >"$dir/bus.pid" 2>"$dir/bus.log" || {
        echo "avahi-pair: dbus-daemon did not start: $(cat "$dir/bus.log")" >&2
        return 1
    }
    # avahi-daemon keeps its pid file in /run/avahi-daemon, which every network
    # namespace shares: each one gets a folder of its own there.
    ip netns exec "$ns" setsid -f unshare -m sh -c \
        'mount --make-rprivate / && mkdir -p /run/avahi-daemon &&
         mount -t tmpfs none /run/avahi-daemon &&
         DBUS_SYSTEM_BUS_ADDRESS="unix:path=$1/bus" exec avahi-daemon --no-drop-root \
             --no-chroot --no-rlimits --no-proc-title -f "$1/avahi.conf"' \
        sh "$dir" </dev/null >"$dir/avahi.log" 2>&1 || return 1
}

# Whether the side's Avahi answers on its bus, running (state 2).
avahi_pair_ready() {
    local dir
    dir=$(avahi_pair_dir "$1")
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/$2/bus" dbus-send --system --print-reply \
        --reply-timeout=1000 --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q "int32 2"
}

avahi_pair_make() {
    local prefix="$1" dir x a b m ns
    dir=$(avahi_pair_dir "$prefix")
    x=$(avahi_pair_subnet "$prefix")
    a="$prefix-a" b="$prefix-b" m="$prefix-m"
    mkdir -m 700 "$dir" || return 1
    for ns in "$a" "$b" "$m"; do
        ip netns add "$ns" || return 1
        ip -n "$ns" link set lo up || return 1
    done
    ip link add a0 netns "$a" type veth peer name a1 netns "$m" || return 1
    ip link add b0 netns "$b" type veth peer name b1 netns "$m" || return 1
    ip netns exec "$a" sysctl -q -w net.ipv6.conf.a0.accept_dad=0 || return 1
    ip netns exec "$b" sysctl -q -w net.ipv6.conf.b0.accept_dad=0 || return 1
    ip -n "$m" link add br0 type bridge || return 1
    ip -n "$m" link set a1 master br0 || return 1
    ip -n "$m" link set b1 master br0 || return 1
    for d in a1 b1 br0; do
        ip -n "$m" link set "$d" up || return 1
    done
    ip -n "$a" addr add "10.78.$x.1/24" dev a0 || return 1
    ip -n "$b" addr add "10.78.$x.2/24" dev b0 || return 1
    ip -n "$a" link set a0 up || return 1
    ip -n "$b" link set b0 up || return 1
    avahi_pair_side "$prefix" a a0 "$dir" || return 1
    avahi_pair_side "$prefix" b b0 "$dir" || return 1
    local ready=""
    for _ in $(seq 100); do
        if avahi_pair_ready "$prefix" a && avahi_pair_ready "$prefix" b; then
            ready=1
            break
        fi
        sleep 0.1
    done
    if [ -z "$ready" ]; then
        echo "avahi-pair: avahi-daemon did not come up: $(cat "$dir"/*/avahi.log)" >&2
        return 1
    fi
}

avahi_pair_up() {
    if [ $# -ne 1 ]; then
        echo "usage: avahi_pair_up PREFIX" >&2
        return 2
    fi
    avahi_pair_check_prefix "$1" || return 1
    if [ "$(id -u)" -ne 0 ]; then
        echo "avahi-pair: needs root (network namespaces)" >&2
        return 1
    fi
    local tool
    for tool in ip unshare setsid mount dbus-daemon dbus-send avahi-daemon; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "avahi-pair: $tool is not installed" >&2
            return 1
        fi
    done
    if [ -e "$(avahi_pair_dir "$1")" ] || [ -e "/run/netns/$1-a" ]; then
        echo "avahi-pair: '$1' is in use" >&2
        return 1
    fi
    if ! avahi_pair_make "$1"; then
        avahi_pair_down "$1"
        return 1
    fi
}
