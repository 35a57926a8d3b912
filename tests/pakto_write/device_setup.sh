# Runs inside the device-list test's own network namespace: a veth pair with
# an IPv4 and an IPv6 address on one end; prints what the test expects as
# name=value lines.
set -eu
ip link add pakto0 type veth peer name pakto1
ip addr add 10.200.0.1/24 broadcast 10.200.0.255 dev pakto0
ip addr add fd00:70::1/64 dev pakto0 nodad
ip link set pakto0 up
ip link set pakto1 up
mac=$(ip -o link show pakto0 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
echo "pakto.dev.name=pakto0"
echo "pakto.dev.mac=$mac"
echo "pakto.dev.peer=pakto1"
