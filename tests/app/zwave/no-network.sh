#!/bin/sh
# Runs a command in a network namespace of its own with only lo up: OpenZWave looks names up
# in DNS at start, and those look-ups must reach nothing.
if [ "$1" != "--inside" ]; then
    exec unshare -rn "$0" --inside "$@"
fi
shift
ip link set lo up || { echo "cannot set up the test namespace" >&2; exit 1; }
exec "$@"
