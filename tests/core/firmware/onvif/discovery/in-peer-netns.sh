#!/bin/sh
# Runs a command in a network namespace of its own holding the other end of the test's veth
# pair: velqon1 moves there as 10.77.0.2/24 with the multicast route, so what the command
# sends to a group leaves the pair's far end whatever its multicast options. Run from inside the
# test's namespace (velqon1 must exist there); prints the command's output. SIGTERM and SIGINT
# are passed on to the command, which this waits for.
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
unshare -n sh -c '
    echo $$ > "$0/pid"
    i=0; until [ -e "$0/go" ]; do i=$((i+1)); [ $i -ge 200 ] && exit 1; sleep 0.05; done
    ip link set lo up && ip addr add 10.77.0.2/24 dev velqon1 && ip link set velqon1 up &&
        ip route add 224.0.0.0/4 dev velqon1 || exit 1
    i=0; until ip -o link show dev velqon1 | grep -q state.UP; do i=$((i+1)); [ $i -ge 200 ] && exit 1; sleep 0.05; done
    shift; exec "$@"' "$dir" -- "$@" &
child=$!
i=0
until [ -s "$dir/pid" ]; do i=$((i+1)); [ $i -ge 200 ] && exit 1; sleep 0.05; done
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
ip link set velqon1 netns "$(cat "$dir/pid")" && touch "$dir/go"
wait $child
status=$?
# A signal passed on ends the wait at once: wait again for the command's own end.
while kill -0 "$child" 2>/dev/null; do
    wait $child
    status=$?
done
exit $status
