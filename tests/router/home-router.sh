# A home router in network namespaces for the port mapping test
# (tst_homerouter): PREFIX-h, the computer at home; PREFIX-r, the router, with
# nftables masquerading from its inside links to its outside link; PREFIX-n,
# another computer at home, on a link of its own; PREFIX-w, a machine outside. Needs root, iproute2, nftables and miniupnpd-nftables.
# Source this file, then:
#
#   home_router_up PREFIX
#       Makes the namespaces and links: h0 in PREFIX-h holds 10.67.X.2/24 with
#       the router, 10.67.X.1, as its default route; the router's outside link
#       holds 10.68.X.1/24 and w0 in PREFIX-w 10.68.X.2/24; n0 in PREFIX-n
#       holds 10.69.X.2/24, the router 10.69.X.1 (X derived from PREFIX). No daemon runs yet. On failure it takes down what it made.
#   home_router_daemon PREFIX public|private|none
#       Stops the router's miniupnpd if one runs, removes the rules it left,
#       and starts one answering NAT-PMP and UPnP IGD on the inside link:
#       "public" declares an outside address of its own (a label only: nothing
#       is ever sent to it: 11.22.33.44), so it maps; "private" lets it see its private
#       outside address, so it refuses every mapping; "none" starts none.
#       Returns once the daemon answers.
#   home_router_rules PREFIX      prints the router's forwarding rules
#   home_router_log PREFIX        prints what the daemons logged
#   home_router_exec PREFIX h|r|w|n CMD...   runs CMD in that namespace
#   exec_in PREFIX h|r|w|n CMD...            the same, the shell replaced
#   home_router_addr PREFIX h|lan|wan|w|n    prints that link's address
#   home_router_down PREFIX
#       Ends every process in the namespaces, deletes them and the folder.
#       Safe to call twice, or after a failed up.
#
# PREFIX: letters and digits, at most 8, unique per run. The daemon's log is in
# "$(home_router_dir PREFIX)/miniupnpd.log".
# shellcheck shell=bash

home_router_dir() {
    echo "${TMPDIR:-/tmp}/home-router.$1"
}

home_router_check() {
    if [[ ! "${1-}" =~ ^[A-Za-z0-9]{1,8}$ ]]; then
        echo "home-router: bad prefix '${1-}' (letters and digits; at most 8)" >&2
        return 1
    fi
}

home_router_net() {
    local sum
    sum=$(printf '%s' "$1" | cksum | cut -d' ' -f1)
    echo $((sum % 254 + 1))
}

home_router_addr() {
    home_router_check "${1-}" || return 1
    local x
    x=$(home_router_net "$1")
    case "${2-}" in
    h) echo "10.67.$x.2" ;;
    lan) echo "10.67.$x.1" ;;
    wan) echo "10.68.$x.1" ;;
    w) echo "10.68.$x.2" ;;
    n) echo "10.69.$x.2" ;;
    *) echo "home-router: no link '${2-}'" >&2; return 1 ;;
    esac
}

home_router_ns() {
    case "${2-}" in
    h | r | w | n) echo "$1-$2" ;;
    *) echo "home-router: no namespace '${2-}'" >&2; return 1 ;;
    esac
}

home_router_exec() {
    home_router_check "${1-}" || return 1
    local ns
    ns=$(home_router_ns "$1" "${2-}") || return 1
    shift 2
    ip netns exec "$ns" "$@"
}

exec_in() {
    home_router_check "${1-}" || return 1
    local ns
    ns=$(home_router_ns "$1" "${2-}") || return 1
    shift 2
    exec ip netns exec "$ns" "$@"
}

home_router_rules() {
    home_router_check "${1-}" || return 1
    ip netns exec "$1-r" nft list chain inet nat prerouting_miniupnpd
}

home_router_log() {
    home_router_check "${1-}" || return 1
    cat "$(home_router_dir "$1")/miniupnpd.log"
}

home_router_stop_daemon() {
    local dir pid
    dir=$(home_router_dir "$1")
    if [ -f "$dir/miniupnpd.pid" ]; then
        pid=$(cat "$dir/miniupnpd.pid")
        rm -f "$dir/miniupnpd.pid"
        if [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; then
            for _ in $(seq 50); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -KILL "$pid" 2>/dev/null || true
        fi
    fi
    # miniupnpd leaves its rules behind when it ends.
    ip netns exec "$1-r" nft flush chain inet nat prerouting_miniupnpd 2>/dev/null || true
    ip netns exec "$1-r" nft flush chain inet nat postrouting_miniupnpd 2>/dev/null || true
    ip netns exec "$1-r" nft flush chain inet filter miniupnpd 2>/dev/null || true
}

home_router_daemon() {
    home_router_check "${1-}" || return 1
    local prefix="$1" mode="${2-}" dir x
    dir=$(home_router_dir "$prefix")
    x=$(home_router_net "$prefix")
    home_router_stop_daemon "$prefix"
    case "$mode" in
    none) return 0 ;;
    public | private) ;;
    *) echo "home-router: mode is public, private or none, not '$mode'" >&2; return 1 ;;
    esac
    cat >"$dir/miniupnpd.conf" <<CONF || return 1
ext_ifname=wan0
listening_ip=lan0
listening_ip=lan1
http_port=0
enable_natpmp=yes
enable_upnp=yes
secure_mode=yes
system_uptime=yes
uuid=3b2a4c5d-1111-2222-3333-4444555566$(printf '%02x' "$x")
upnp_table_name=filter
upnp_nat_table_name=nat
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 10.67.$x.0/24 1024-65535
allow 1024-65535 10.69.$x.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
    if [ "$mode" = public ]; then
        # A label only (miniupnpd refuses the documentation ranges).
        echo "ext_ip=11.22.33.44" >>"$dir/miniupnpd.conf"
    fi
    ip netns exec "$prefix-r" setsid -f sh -c 'echo $$ >"$1/miniupnpd.pid";
        exec miniupnpd -f "$1/miniupnpd.conf" -P "$1/miniupnpd.run.pid" -d' \
        sh "$dir" </dev/null >>"$dir/miniupnpd.log" 2>&1 || return 1
    for _ in $(seq 100); do
        if ip netns exec "$prefix-r" ss -uln 2>/dev/null | grep -q ':5351 ' &&
            ip netns exec "$prefix-r" ss -uln 2>/dev/null | grep -q ':1900 '; then
            return 0
        fi
        sleep 0.1
    done
    echo "home-router: miniupnpd did not come up: $(tail -n 20 "$dir/miniupnpd.log")" >&2
    return 1
}

home_router_down() {
    home_router_check "${1-}" || return 1
    local prefix="$1" ns left
    [ -d "$(home_router_dir "$prefix")" ] && home_router_stop_daemon "$prefix"
    for ns in "$prefix-h" "$prefix-r" "$prefix-w" "$prefix-n"; do
        if [ -e "/run/netns/$ns" ]; then
            # shellcheck disable=SC2046
            kill -TERM $(ip netns pids "$ns" 2>/dev/null) 2>/dev/null || true
        fi
    done
    for _ in $(seq 30); do
        left=""
        for ns in "$prefix-h" "$prefix-r" "$prefix-w" "$prefix-n"; do
            [ -e "/run/netns/$ns" ] && left+=$(ip netns pids "$ns" 2>/dev/null)
        done
        [ -z "$left" ] && break
        sleep 0.1
    done
    for ns in "$prefix-h" "$prefix-r" "$prefix-w" "$prefix-n"; do
        if [ -e "/run/netns/$ns" ]; then
            # shellcheck disable=SC2046
            kill -KILL $(ip netns pids "$ns" 2>/dev/null) 2>/dev/null || true
            ip netns del "$ns" 2>/dev/null || true
        fi
    done
    rm -rf "$(home_router_dir "$prefix")"
    return 0
}

home_router_make() {
    local prefix="$1" x h r w n ns
    x=$(home_router_net "$prefix")
    h="$prefix-h" r="$prefix-r" w="$prefix-w" n="$prefix-n"
    mkdir -m 700 "$(home_router_dir "$prefix")" || return 1
    for ns in "$h" "$r" "$w" "$n"; do
        ip netns add "$ns" || return 1
        ip -n "$ns" link set lo up || return 1
    done
    ip link add lan0 netns "$r" type veth peer name h0 netns "$h" || return 1
    ip link add wan0 netns "$r" type veth peer name w0 netns "$w" || return 1
    ip link add lan1 netns "$r" type veth peer name n0 netns "$n" || return 1
    ip -n "$r" addr add "10.69.$x.1/24" dev lan1 || return 1
    ip -n "$n" addr add "10.69.$x.2/24" dev n0 || return 1
    ip -n "$r" link set lan1 up || return 1
    ip -n "$n" link set n0 up || return 1
    ip -n "$n" route add default via "10.69.$x.1" || return 1
    ip -n "$r" addr add "10.67.$x.1/24" dev lan0 || return 1
    ip -n "$r" addr add "10.68.$x.1/24" dev wan0 || return 1
    ip -n "$h" addr add "10.67.$x.2/24" dev h0 || return 1
    ip -n "$w" addr add "10.68.$x.2/24" dev w0 || return 1
    ip -n "$r" link set lan0 up || return 1
    ip -n "$r" link set wan0 up || return 1
    ip -n "$h" link set h0 up || return 1
    ip -n "$w" link set w0 up || return 1
    ip -n "$h" route add default via "10.67.$x.1" || return 1
    ip netns exec "$r" sysctl -qw net.ipv4.ip_forward=1 || return 1
    ip netns exec "$r" nft -f - <<'NFT' || return 1
table inet filter {
chain miniupnpd {
}
chain forward {
type filter hook forward priority 0; policy drop;
ct state established,related accept
iifname "lan0" oifname "wan0" accept
iifname "lan1" oifname "wan0" accept
jump miniupnpd
}
}
table inet nat {
chain prerouting_miniupnpd {
}
chain postrouting_miniupnpd {
}
chain prerouting {
type nat hook prerouting priority -100; policy accept;
jump prerouting_miniupnpd
}
chain postrouting {
type nat hook postrouting priority 100; policy accept;
jump postrouting_miniupnpd
oifname "wan0" masquerade
}
}
NFT
}

home_router_up() {
    home_router_check "${1-}" || return 1
    if [ "$(id -u)" -ne 0 ]; then
        echo "home-router: needs root (network namespaces)" >&2
        return 1
    fi
    if [ -e "$(home_router_dir "$1")" ] || [ -e "/run/netns/$1-r" ]; then
        echo "home-router: '$1' is in use" >&2
        return 1
    fi
    if ! home_router_make "$1"; then
        home_router_down "$1"
        return 1
    fi
}
