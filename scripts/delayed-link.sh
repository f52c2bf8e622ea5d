# A real, slow, lossy link between two network namespaces, for tests and
# benchmarks. Needs root, iproute2, vde_switch (vde2) and wirefilter
# (vde-wirefilter). Source this file, then:
#
#   delayed_link_up PREFIX DELAY_MS JITTER_MS LOSS_PERCENT
#       Makes the namespaces PREFIX-a and PREFIX-b, each with one interface
#       ("va" in PREFIX-a holding 10.77.X.1/24, "vb" in PREFIX-b holding
#       10.77.X.2/24, X derived from PREFIX), joined through a third namespace
#       PREFIX-m where vde_switch and wirefilter delay each direction by
#       DELAY_MS +- JITTER_MS and lose LOSS_PERCENT % of the packets. Returns
#       once a packet has crossed both ways. On any failure it takes down
#       what it made and returns non-zero. PREFIX: letters, digits, '-' and
#       '_' (at most 32), unique per run (e.g. "kl$$"), so that runs side by side never meet.
#   delayed_link_down PREFIX
#       Ends every process inside the three namespaces, vde_switch and
#       wirefilter (by their pid files), deletes the namespaces and the
#       temporary folder. Safe to call twice, or after a failed up.
#   delayed_link_cut PREFIX
#       Cuts the link in both directions, silently (no reset, no carrier
#       change seen by either side): wirefilter is stopped, so every packet
#       is lost from then on. The namespaces stay until delayed_link_down.
#   delayed_link_addr PREFIX a|b      prints the side's IPv4 address
#   delayed_link_ll PREFIX a|b        prints the side's IPv6 link-local address
#                                     as the other side reaches it, with the
#                                     other side's interface as its zone: for
#                                     b, e.g. fe80::1c2d:..%va
#   delayed_link_exec PREFIX a|b CMD...   runs CMD inside the side's namespace
#
# Example:
#   source scripts/delayed-link.sh
#   trap 'delayed_link_down kl$$' EXIT
#   delayed_link_up kl$$ 75 15 1
#   delayed_link_exec kl$$ a ping -c 3 "$(delayed_link_addr kl$$ b)"
#
# With DELAYED_LINK_CC set (e.g. cubic), both sides use that TCP congestion
# control instead of the system's default (which new namespaces inherit).
#
# Logs of vde_switch and wirefilter are in "$(delayed_link_dir PREFIX)".
# shellcheck shell=bash

# The folder holding the link's pid files, switch socket and logs.
delayed_link_dir() {
    echo "${TMPDIR:-/tmp}/delayed-link.$1"
}

delayed_link_check_prefix() {
    if [[ ! "${1-}" =~ ^[A-Za-z0-9][A-Za-z0-9_-]{0,31}$ ]]; then
        echo "delayed-link: bad prefix '${1-}' (letters, digits, '-', '_'; at most 32)" >&2
        return 1
    fi
}

# The third number of the link's addresses, 1 to 254, from the prefix.
delayed_link_subnet() {
    local sum
    sum=$(printf '%s' "$1" | cksum | cut -d' ' -f1)
    echo $((sum % 254 + 1))
}

delayed_link_addr() {
    delayed_link_check_prefix "${1-}" || return 1
    case "${2-}" in
    a) echo "10.77.$(delayed_link_subnet "$1").1" ;;
    b) echo "10.77.$(delayed_link_subnet "$1").2" ;;
    *) echo "delayed-link: side is a or b, not '${2-}'" >&2; return 1 ;;
    esac
}

delayed_link_ll() {
    delayed_link_check_prefix "${1-}" || return 1
    local dev zone
    case "${2-}" in
    a) dev=va zone=vb ;;
    b) dev=vb zone=va ;;
    *) echo "delayed-link: side is a or b, not '${2-}'" >&2; return 1 ;;
    esac
    local addr
    addr=$(ip -n "$1-$2" -6 -o addr show dev "$dev" scope link |
        sed -n 's/.* inet6 \(fe80:[0-9a-f:]*\)\/.*/\1/p' | head -n 1)
    [ -n "$addr" ] || return 1
    echo "$addr%$zone"
}

delayed_link_exec() {
    delayed_link_check_prefix "${1-}" || return 1
    case "${2-}" in
    a | b) ;;
    *) echo "delayed-link: side is a or b, not '${2-}'" >&2; return 1 ;;
    esac
    local ns="$1-$2"
    shift 2
    ip netns exec "$ns" "$@"
}

# Whether the process in the pid file is alive and runs the named program.
delayed_link_pid_is() {
    local file="$1" name="$2" pid
    [ -f "$file" ] || return 1
    pid=$(tr -dc '0-9' <"$file")
    [ -n "$pid" ] || return 1
    [ -r "/proc/$pid/cmdline" ] || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$name" || return 1
    echo "$pid"
}

# Ends the wirefilter's process group (its shell, the sleep feeding its
# standard input, wirefilter itself).
delayed_link_stop_filter() {
    local dir pid
    dir=$(delayed_link_dir "$1")
    if pid=$(delayed_link_pid_is "$dir/wf.pid" wirefilter); then
        kill -TERM -- "-$pid" 2>/dev/null || true
        for _ in $(seq 10); do
            kill -0 -- "-$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    rm -f "$dir/wf.pid"
}

delayed_link_cut() {
    delayed_link_check_prefix "${1-}" || return 1
    local dir
    dir=$(delayed_link_dir "$1")
    if ! delayed_link_pid_is "$dir/wf.pid" wirefilter >/dev/null; then
        echo "delayed-link: no running link '$1' to cut" >&2
        return 1
    fi
    delayed_link_stop_filter "$1"
}

delayed_link_down() {
    delayed_link_check_prefix "${1-}" || return 1
    local prefix="$1" dir pid ns
    dir=$(delayed_link_dir "$prefix")
    # What runs inside the sides (programs under test) ends first.
    for ns in "$prefix-a" "$prefix-b" "$prefix-m"; do
        if [ -e "/run/netns/$ns" ]; then
            # shellcheck disable=SC2046
            kill -TERM $(ip netns pids "$ns" 2>/dev/null) 2>/dev/null || true
        fi
    done
    delayed_link_stop_filter "$prefix"
    if pid=$(delayed_link_pid_is "$dir/sw.pid" vde_switch); then
        kill -TERM "$pid" 2>/dev/null || true
    fi
    local left
    for _ in $(seq 20); do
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
    rm -rf "$dir"
    return 0
}

# The steps of delayed_link_up; stops at the first failing one. (Each step
# is checked by hand: "set -e" is ignored whenever the caller tests the result,
# as in "delayed_link_up ... || exit 1".)
delayed_link_make() {
    local prefix="$1" delay="$2" jitter="$3" loss="$4"
    local dir x a b m ns d
    dir=$(delayed_link_dir "$prefix")
    x=$(delayed_link_subnet "$prefix")
    a="$prefix-a" b="$prefix-b" m="$prefix-m"
    mkdir -m 700 "$dir" || return 1
    for ns in "$a" "$b" "$m"; do
        ip netns add "$ns" || return 1
        ip -n "$ns" link set lo up || return 1
    done
    ip link add va netns "$a" type veth peer name va-m netns "$m" || return 1
    ip link add vb netns "$b" type veth peer name vb-m netns "$m" || return 1
    # The link-local addresses are usable at once (no duplicate detection
    # across the slow link).
    ip netns exec "$a" sysctl -q -w net.ipv6.conf.va.accept_dad=0 || return 1
    ip netns exec "$b" sysctl -q -w net.ipv6.conf.vb.accept_dad=0 || return 1
    if [ -n "${DELAYED_LINK_CC-}" ]; then
        ip netns exec "$a" sysctl -q -w "net.ipv4.tcp_congestion_control=$DELAYED_LINK_CC" ||
            return 1
        ip netns exec "$b" sysctl -q -w "net.ipv4.tcp_congestion_control=$DELAYED_LINK_CC" ||
            return 1
    fi
    ip -n "$a" addr add "10.77.$x.1/24" dev va || return 1
    ip -n "$b" addr add "10.77.$x.2/24" dev vb || return 1
    local M="ip netns exec $m"
    $M ip tuntap add tapa mode tap || return 1
    $M ip tuntap add tapb mode tap || return 1
    $M ip link add bra type bridge || return 1
    $M ip link add brb type bridge || return 1
    $M ip link set va-m master bra || return 1
    $M ip link set tapa master bra || return 1
    $M ip link set vb-m master brb || return 1
    $M ip link set tapb master brb || return 1
    for d in va-m vb-m tapa tapb bra brb; do
        $M ip link set "$d" up || return 1
    done
    ip -n "$a" link set va up || return 1
    ip -n "$b" link set vb up || return 1
    $M vde_switch --daemon --hub --tap tapa --sock "$dir/sw" --pidfile "$dir/sw.pid" \
        </dev/null >"$dir/sw.log" 2>&1 || return 1
    for _ in $(seq 50); do
        [ -S "$dir/sw/ctl" ] && break
        sleep 0.1
    done
    [ -S "$dir/sw/ctl" ] || return 1
    # wirefilter reads commands from its standard input and ends at its end:
    # "sleep infinity" keeps it open. setsid makes the shell the leader of a
    # process group of its own, which delayed_link_stop_filter ends.
    $M setsid -f sh -c "echo \$\$ >'$dir/wf.pid'; sleep infinity | exec wirefilter -v '$dir/sw:tap://tapb' -d '$delay+$jitter' -l '$loss'" \
        </dev/null >"$dir/wf.log" 2>&1 || return 1
    for _ in $(seq 50); do
        [ -s "$dir/wf.pid" ] && break
        sleep 0.1
    done
    [ -s "$dir/wf.pid" ] || return 1
    # Up once a packet has crossed both ways (some are lost on purpose): a
    # connection to a port where nothing listens is refused by the other side.
    for _ in $(seq 30); do
        if ip netns exec "$a" timeout 3 bash -c "exec 3<>/dev/tcp/10.77.$x.2/9" 2>&1 |
            grep -q -i refused; then
            return 0
        fi
        delayed_link_pid_is "$dir/wf.pid" wirefilter >/dev/null || break
    done
    echo "delayed-link: nothing crossed the link; see $dir" >&2
    return 1
}

delayed_link_up() {
    if [ $# -ne 4 ]; then
        echo "usage: delayed_link_up PREFIX DELAY_MS JITTER_MS LOSS_PERCENT" >&2
        return 2
    fi
    delayed_link_check_prefix "${1-}" || return 1
    local n
    for n in "$2" "$3" "$4"; do
        if [[ ! "$n" =~ ^[0-9]+(\.[0-9]+)?$ ]]; then
            echo "delayed-link: '$n' is not a number" >&2
            return 1
        fi
    done
    if [ "$(id -u)" -ne 0 ]; then
        echo "delayed-link: needs root (network namespaces)" >&2
        return 1
    fi
    local tool
    for tool in ip vde_switch wirefilter timeout; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "delayed-link: $tool is not installed" >&2
            return 1
        fi
    done
    local ns
    for ns in "$1-a" "$1-b" "$1-m"; do
        if [ -e "/run/netns/$ns" ]; then
            echo "delayed-link: the namespace $ns already exists" >&2
            return 1
        fi
    done
    if [ -e "$(delayed_link_dir "$1")" ]; then
        echo "delayed-link: $(delayed_link_dir "$1") already exists" >&2
        return 1
    fi
    if ! delayed_link_make "$@"; then
        delayed_link_down "$1"
        return 1
    fi
}
