# Shell functions for the network namespaces of demos and benchmarks. Source this file.
# Everything happens inside namespaces these functions create; the host's own interfaces,
# addresses and routes are never touched. Addresses must lie in 198.18.0.0/15.

# Prints a namespace name unique to this shell: nmb<pid><tag><n>.
netns_unique_name() {
    local tag=$1
    NETNS_SEQ=$(( ${NETNS_SEQ:-0} + 1 ))
    printf 'nmb%s%s%s\n' "$$" "$tag" "$NETNS_SEQ"
}

# Fails unless $1 is a dotted IPv4 address with a prefix length inside 198.18.0.0/15.
netns_check_address() {
    local cidr=$1
    if [[ ! $cidr =~ ^198\.(18|19)\.([0-9]{1,3})\.([0-9]{1,3})/([0-9]{1,2})$ ]] ||
        (( BASH_REMATCH[2] > 255 || BASH_REMATCH[3] > 255 || BASH_REMATCH[4] > 32 )); then
        echo "netns-lib: refusing address '$cidr' (only 198.18.0.0/15 with a prefix length)" >&2
        return 1
    fi
}

# netns_create TOOL SIM: two namespaces joined by veth0 (in TOOL) and veth1 (in SIM), with
# loopback up, IPv6 off (nothing chatters) and reverse-path filtering off (devices answer from
# other subnets). The links are created directly inside the namespaces.
netns_create() {
    local tool=$1 sim=$2 ns
    ip netns add "$tool" || return 1
    ip netns add "$sim" || { ip netns del "$tool"; return 1; }
    for ns in "$tool" "$sim"; do
        ip -n "$ns" link set lo up &&
            ip netns exec "$ns" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 \
                net.ipv6.conf.default.disable_ipv6=1 net.ipv4.conf.all.rp_filter=0 \
                net.ipv4.conf.default.rp_filter=0 || return 1
    done
    ip -n "$tool" link add veth0 type veth peer name veth1 netns "$sim" &&
        ip -n "$tool" link set veth0 up &&
        ip -n "$sim" link set veth1 up
}

# netns_add_addresses NS DEV CIDR...: adds the addresses with one `ip -batch` call.
netns_add_addresses() {
    local ns=$1 dev=$2 cidr
    shift 2
    for cidr in "$@"; do netns_check_address "$cidr" || return 1; done
    for cidr in "$@"; do printf 'address add %s dev %s\n' "$cidr" "$dev"; done |
        ip -n "$ns" -batch -
}

# netns_delete NS...: removes the namespaces (and with them the veth pair); quiet if absent.
netns_delete() {
    local ns
    for ns in "$@"; do
        [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null
    done
    return 0
}

# netns_wait_file FILE SECONDS: waits until FILE exists; fails after the time.
netns_wait_file() {
    local file=$1 deadline=$(( SECONDS + $2 ))
    until [ -e "$file" ]; do
        (( SECONDS < deadline )) || return 1
        sleep 0.05
    done
}

# netns_add_device_links NS DEV MAC...: lets DEV take the frames the tool sends to each simulated
# device's own hardware address (it pins them before it connects), so that they reach the
# simulator. Either way the cost lands in the tool's own CPU time, since a veth delivers in the
# sender's context, so each count gets the cheaper way. Up to 4096 MACs: a macvlan link per MAC
# (bcqueuelen 0 keeps broadcasts from arriving once more per link). Beyond, where a frame's
# look-up among the links grows long (at 20,000 a fifth of the tool's CPU in Refresh All), a tc
# ingress program that takes every frame as the host's, when it can be built and loaded.
# NIMBREL_BENCH_MACVLAN=1 or 0 chooses the links or the program whatever the count.
netns_add_device_links() {
    local ns=$1 dev=$2 mac n=0
    shift 2
    local choice=${NIMBREL_BENCH_MACVLAN:-}
    if [ -z "$choice" ]; then choice=$(( $# <= 4096 )); fi
    if [ "$choice" != 1 ] && netns_accept_any_mac "$ns" "$dev"; then return 0; fi
    for mac in "$@"; do
        printf 'link add link %s name dm%d address %s type macvlan mode private bcqueuelen 0\n' "$dev" "$n" "$mac"
        printf 'link set dm%d up\n' "$n"
        n=$(( n + 1 ))
    done | ip -n "$ns" -batch -
}

# netns_accept_any_mac NS DEV: loads accept-any-mac.bpf.c on DEV's ingress; false when it cannot.
netns_accept_any_mac() {
    local ns=$1 dev=$2 object status=0
    object=$(mktemp --suffix=.o) || return 1
    clang -O2 -target bpf -I"/usr/include/$(gcc -dumpmachine)" \
          -c "$(dirname "${BASH_SOURCE[0]}")/accept-any-mac.bpf.c" -o "$object" 2>/dev/null &&
        ip netns exec "$ns" tc qdisc add dev "$dev" clsact 2>/dev/null &&
        ip netns exec "$ns" tc filter add dev "$dev" ingress bpf da obj "$object" sec tc 2>/dev/null ||
        status=1
    rm -f "$object"
    if [ "$status" -ne 0 ]; then ip netns exec "$ns" tc qdisc del dev "$dev" clsact 2>/dev/null || true; fi
    return "$status"
}

# netns_threaded_receive NS DEV: has DEV's receive work done on a kernel thread of its own, with
# this shell's CPU affinity, and prints that thread's ID; prints nothing where ethtool or the
# kernel cannot. A veth otherwise receives in the sending process's context, so one end's CPU time
# would hold the other end's receive work. (Threaded NAPI: a veth has NAPI once GRO is on, and with
# TSO off every frame it is sent takes that path.)
netns_threaded_receive() {
    local ns=$1 dev=$2 tid
    command -v ethtool >/dev/null || return 0
    ip netns exec "$ns" ethtool -K "$dev" gro on tso off >/dev/null 2>&1 || return 0
    ip netns exec "$ns" sh -c "echo 1 >/sys/class/net/$dev/threaded" 2>/dev/null || return 0
    # A queue in front of the ring: when the ring is full the veth stops its queue, rather than drop.
    ip netns exec "$ns" tc qdisc replace dev "$dev" root pfifo limit 65536 2>/dev/null || true
    tid=$(pgrep -n "^napi/$dev-") || return 0
    taskset -pc "$(taskset -pc $$ | sed 's/.*: //')" "$tid" >/dev/null 2>&1 || true
    echo "$tid"
}

# netns_thread_ticks TID: the thread's user and system time so far, in clock ticks.
netns_thread_ticks() {
    awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0
}

# netns_prefix_for COUNT [LONGEST]: the longest prefix length, LONGEST (24) at most, whose network
# from 198.18.0.0 holds the tool's and simulator's addresses and COUNT devices from 198.18.0.10 on
# (never shorter than /15).
netns_prefix_for() {
    local count=$1 prefix=${2:-24}
    while (( prefix > 15 && (1 << (32 - prefix)) < count + 11 )); do prefix=$(( prefix - 1 )); done
    if (( (1 << (32 - prefix)) < count + 11 )); then
        echo "netns-lib: $count devices do not fit 198.18.0.0/15" >&2
        return 1
    fi
    echo "$prefix"
}

# netns_prefix_mask PREFIX: the dotted netmask of a prefix length.
netns_prefix_mask() {
    local m=$(( (0xffffffff << (32 - $1)) & 0xffffffff ))
    printf '%d.%d.%d.%d\n' $(( m >> 24 )) $(( (m >> 16) & 255 )) $(( (m >> 8) & 255 )) $(( m & 255 ))
}

# netns_peak_threads PID: waits until PID (a GNU time or `ip netns exec` wrapper) ends and prints
# the most threads its child process had at once, sampled every 10 ms; 0 when the child was never
# seen. The child lives at least as long as the sampling needs to find it.
netns_peak_threads() {
    local parent=$1 child= peak=0 key value rest tick
    exec {tick}<> <(:)  # a pipe that stays empty: read -t on it waits without a new process
    while kill -0 "$parent" 2>/dev/null; do
        if [ -z "$child" ]; then
            child=$(pgrep -P "$parent" | head -1 || true)
        fi
        if [ -n "$child" ] && [ -r "/proc/$child/status" ]; then
            while read -r key value rest; do
                if [ "$key" = Threads: ]; then
                    (( value > peak )) && peak=$value
                    break
                fi
            done <"/proc/$child/status" 2>/dev/null || true
        fi
        read -r -t 0.01 -u "$tick" rest || true
    done
    exec {tick}>&-
    echo "$peak"
}

# netns_add_neighbours NS DEV IP MAC [IP MAC]...: permanent neighbour entries in NS, so that
# reaching thousands of addresses on DEV needs no address resolution. The kernel's neighbour table
# is shared by every namespace and its garbage-collection limit (gc_thresh3, 1024 by default) is the
# host's setting: once full, no namespace can resolve a new address, not even the simulator its one
# tool. Permanent entries do not count against the limit, so no host setting changes.
netns_add_neighbours() {
    local ns=$1 dev=$2
    shift 2
    while [ $# -ge 2 ]; do
        netns_check_address "$1/32" || return 1
        printf 'neigh replace %s lladdr %s dev %s nud permanent\n' "$1" "$2" "$dev"
        shift 2
    done | ip -n "$ns" -batch -
}


# netns_link_address NS DEV: the hardware address of DEV in NS.
netns_link_address() {
    ip -n "$1" -br link show "$2" | awk '{ print $3 }'
}
