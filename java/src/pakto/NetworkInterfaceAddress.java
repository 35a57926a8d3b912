package pakto;

import java.net.InetAddress;
import java.net.UnknownHostException;

/** One IPv4 or IPv6 address of a capture device; absent members are null. */
public final class NetworkInterfaceAddress {
    /** The address. */
    public final InetAddress address;
    /** The netmask. */
    public final InetAddress subnet;
    /** The broadcast address. */
    public final InetAddress broadcast;
    /** The peer of a point-to-point link. */
    public final InetAddress destination;

    /**
     * An address of a device; each argument is a 4- or 16-byte address in
     * network order, or null.
     *
     * @param address the address
     * @param subnet the netmask
     * @param broadcast the broadcast address
     * @param destination the point-to-point peer
     */
    public NetworkInterfaceAddress(byte[] address, byte[] subnet, byte[] broadcast, byte[] destination) {
        this.address = toInet(address);
        this.subnet = toInet(subnet);
        this.broadcast = toInet(broadcast);
        this.destination = toInet(destination);
    }

    private static InetAddress toInet(byte[] bytes) {
        if (bytes == null) return null;
        try {
            return InetAddress.getByAddress(bytes);
        } catch (UnknownHostException e) {
            return null; // only for lengths other than 4 and 16
        }
    }

    @Override
    public String toString() {
        StringBuilder s = new StringBuilder(String.valueOf(address == null ? null : address.getHostAddress()));
        if (subnet != null) s.append(" netmask ").append(subnet.getHostAddress());
        if (broadcast != null) s.append(" broadcast ").append(broadcast.getHostAddress());
        if (destination != null) s.append(" destination ").append(destination.getHostAddress());
        return s.toString();
    }
}
