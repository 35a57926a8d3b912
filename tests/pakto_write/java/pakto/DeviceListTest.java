package pakto;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static pakto.SendSupport.hex;

import java.net.InetAddress;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.Test;

/**
 * getDeviceList in a network namespace of the test's own (device_setup.sh):
 * lo and a veth pair whose one end has 10.200.0.1/24 and fd00:70::1/64.
 */
class DeviceListTest {
    static NetworkInterface find(NetworkInterface[] devices, String name) {
        return Arrays.stream(devices).filter(d -> d.name.equals(name)).findFirst()
                .orElseThrow(() -> new AssertionError(name + " not listed: " + Arrays.toString(devices)));
    }

    static NetworkInterfaceAddress address(NetworkInterface d, String address) throws Exception {
        InetAddress wanted = InetAddress.getByName(address);
        List<NetworkInterfaceAddress> found = Arrays.stream(d.addresses).filter(a -> wanted.equals(a.address)).toList();
        assertEquals(1, found.size(), d.toString());
        return found.get(0);
    }

    /** The interface identifier that the kernel derives from a MAC address (RFC 4291 appendix A). */
    static String eui64(byte[] mac) {
        return String.format("%02x%02x:%02xff:fe%02x:%02x%02x", (mac[0] ^ 2) & 0xFF, mac[1] & 0xFF, mac[2] & 0xFF,
                mac[3] & 0xFF, mac[4] & 0xFF, mac[5] & 0xFF);
    }

    @Test
    void vethAndLoopbackAsTheHostReportsThem() throws Exception {
        NetworkInterface[] devices = PaktoCaptor.getDeviceList();
        NetworkInterface veth = find(devices, System.getProperty("pakto.dev.name"));
        assertEquals(System.getProperty("pakto.dev.mac").replace(":", ""), hex(veth.mac_address));
        assertEquals(false, veth.loopback);
        assertEquals("EN10MB", veth.datalink_name);
        assertEquals("Ethernet", veth.datalink_description);
        NetworkInterfaceAddress v4 = address(veth, "10.200.0.1");
        assertEquals(InetAddress.getByName("255.255.255.0"), v4.subnet);
        assertEquals(InetAddress.getByName("10.200.0.255"), v4.broadcast);
        assertNull(v4.destination);
        NetworkInterfaceAddress v6 = address(veth, "fd00:70::1");
        assertEquals(InetAddress.getByName("ffff:ffff:ffff:ffff::"), v6.subnet);
        assertNull(v6.destination);
        // Only IPv4 and IPv6 entries: the two above and the link-local address.
        assertEquals(3, veth.addresses.length, veth.toString());
        address(veth, "fe80::" + eui64(veth.mac_address));

        // The peer has a hardware address of its own and no IP address yet;
        // an IPv6 link-local address may come once it is up.
        NetworkInterface peer = find(devices, System.getProperty("pakto.dev.peer"));
        assertTrue(!Arrays.equals(new byte[6], peer.mac_address));
        assertTrue(Arrays.stream(peer.addresses).noneMatch(a -> a.address.getAddress().length == 4));

        NetworkInterface lo = find(devices, "lo");
        assertEquals(true, lo.loopback);
        assertArrayEquals(new byte[6], lo.mac_address);
        assertEquals("EN10MB", lo.datalink_name);
        NetworkInterfaceAddress lo4 = address(lo, "127.0.0.1");
        assertEquals(InetAddress.getByName("255.0.0.0"), lo4.subnet);

        // Devices without an adapter (any) have six zero bytes, never null,
        // and an empty address array.
        NetworkInterface any = find(devices, "any");
        assertArrayEquals(new byte[6], any.mac_address);
        assertNotNull(any.addresses);
        assertEquals(0, any.addresses.length);
        assertEquals("LINUX_SLL", any.datalink_name);
    }
}
