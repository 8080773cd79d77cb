#!/bin/sh
# Runs a command in a network namespace of its own, with lo up and a veth pair holding
# 10.77.0.1/24 and 10.77.0.2/24: libnice and aioice gather no loopback candidates, and these
# addresses exist nowhere but inside the namespace.
if [ "$1" != "--inside" ]; then
    exec unshare -rn "$0" --inside "$@"
fi
shift
ip link set lo up &&
    ip link add velqon0 type veth peer name velqon1 &&
    ip addr add 10.77.0.1/24 dev velqon0 &&
    ip addr add 10.77.0.2/24 dev velqon1 &&
    ip link set velqon0 up &&
    ip link set velqon1 up || { echo "cannot set up the test namespace" >&2; exit 1; }
# A veth end runs (carrier on) a moment after both ends are up; wait for it, 5 s at most.
i=0
until ip -o link show dev velqon0 | grep -q "state UP" && ip -o link show dev velqon1 | grep -q "state UP"; do
    i=$((i + 1))
    [ $i -ge 100 ] && { echo "the test namespace's links did not come up" >&2; exit 1; }
    sleep 0.05
done
exec "$@"
