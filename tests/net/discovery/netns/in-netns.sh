#!/bin/sh
# Runs a command in the namespace of tests/net/webrtc/netns/in-netns.sh (lo up, velqon0
# 10.77.0.1/24 and velqon1 10.77.0.2/24 on a veth pair), with a multicast route, a second
# veth pair left down, and both ends accepting datagrams from the other's local address
# (they share the namespace, so each end's source address is a local one).
if [ "$1" != "--then" ]; then
    exec "$(dirname "$0")/../../webrtc/netns/in-netns.sh" "$0" --then "$@"
fi
shift
ip route add 224.0.0.0/4 dev velqon0 &&
    ip link add velqon8 type veth peer name velqon9 &&
    ip addr add 10.78.0.1/24 dev velqon9 || { echo "cannot set up the discovery namespace" >&2; exit 1; }
for conf in all velqon0 velqon1; do
    echo 1 > /proc/sys/net/ipv4/conf/$conf/accept_local &&
        echo 0 > /proc/sys/net/ipv4/conf/$conf/rp_filter || { echo "cannot set $conf" >&2; exit 1; }
done
exec "$@"
