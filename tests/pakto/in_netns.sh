#!/bin/sh
# Runs the command as root inside a network namespace of its own, removed
# afterwards: lo up and a veth pair veth0 <-> veth1 without addresses (IPv6
# off, so that the kernel sends nothing on it by itself). Skips (ctest code
# 77) without root.
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: live capture in a network namespace needs root (CI runs as root)"
  exit 77
fi
ns="pakto-live-$$"
ip netns add "$ns" || { echo "cannot create network namespace $ns"; exit 1; }
trap 'ip netns del "$ns" 2>/dev/null' EXIT
in_ns() { ip netns exec "$ns" "$@"; }
in_ns sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 &&
  in_ns ip link set lo up &&
  in_ns ip link add veth0 type veth peer name veth1 &&
  in_ns ip link set veth0 up &&
  in_ns ip link set veth1 up || { echo "cannot set up $ns"; exit 1; }
in_ns "$@"
