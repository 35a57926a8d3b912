#!/bin/sh
# Runs the command as root inside a network namespace of its own, removed
# afterwards: lo up and a veth pair veth0 <-> veth1 without addresses (IPv6
# off, so that the kernel sends nothing on it by itself). Skips (ctest code
# 77) without root.
#
# With --peer first, veth0 moves into a second namespace, named in
# PAKTO_PEER_NS, as 10.9.200.1/24, and veth1 gets 10.9.200.2/24: real
# connections from the command to the peer cross the pair.
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: live capture in a network namespace needs root (CI runs as root)"
  exit 77
fi
peer=
[ "$1" = --peer ] && { peer=1; shift; }
ns="pakto-live-$$"
ip netns add "$ns" || { echo "cannot create network namespace $ns"; exit 1; }
trap 'ip netns del "$ns" 2>/dev/null; [ -z "$peer" ] || ip netns del "$ns-peer" 2>/dev/null' EXIT
in_ns() { ip netns exec "$ns" "$@"; }
in_ns sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 &&
  in_ns ip link set lo up &&
  in_ns ip link add veth0 type veth peer name veth1 &&
  in_ns ip link set veth0 up &&
  in_ns ip link set veth1 up || { echo "cannot set up $ns"; exit 1; }
if [ -n "$peer" ]; then
  export PAKTO_PEER_NS="$ns-peer"
  in_peer() { ip netns exec "$PAKTO_PEER_NS" "$@"; }
  ip netns add "$PAKTO_PEER_NS" &&
    in_ns ip link set veth0 netns "$PAKTO_PEER_NS" &&
    in_peer sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 &&
    in_peer ip link set lo up &&
    in_peer ip addr add 10.9.200.1/24 dev veth0 &&
    in_peer ip link set veth0 up &&
    in_ns ip addr add 10.9.200.2/24 dev veth1 || { echo "cannot set up $PAKTO_PEER_NS"; exit 1; }
fi
in_ns "$@"
