package pakto;

import pakto.packet.Format;

/** A capture device as the capture library lists it. */
public final class NetworkInterface {
    /** The device name to open, such as "eth0" or "lo". */
    public final String name;
    /** The library's description of the device; null when it has none. */
    public final String description;
    /** Whether the device is a loopback interface. */
    public final boolean loopback;
    /**
     * Name of the device's link type, such as "EN10MB"; "Unknown" when the
     * device would not open, null when the library has no name for it.
     */
    public final String datalink_name;
    /** Description of the device's link type, such as "Ethernet"; "Unknown" or null as for the name. */
    public final String datalink_description;
    /** Six bytes; all zero when the adapter behind the device is unknown. */
    public final byte[] mac_address;
    /** The device's addresses; empty when it has none. */
    public final NetworkInterfaceAddress[] addresses;

    /**
     * A device as {@link PaktoCaptor#getDeviceList} reports it.
     *
     * @param name the device name
     * @param description the description, or null
     * @param loopback whether the device is a loopback interface
     * @param datalink_name name of the link type
     * @param datalink_description description of the link type
     * @param mac_address the hardware address, six bytes
     * @param addresses the device's addresses
     */
    public NetworkInterface(String name, String description, boolean loopback,
            String datalink_name, String datalink_description,
            byte[] mac_address, NetworkInterfaceAddress[] addresses) {
        this.name = name;
        this.description = description;
        this.loopback = loopback;
        this.datalink_name = datalink_name;
        this.datalink_description = datalink_description;
        this.mac_address = mac_address;
        this.addresses = addresses;
    }

    @Override
    public String toString() {
        StringBuilder s = new StringBuilder(name);
        if (description != null) s.append(" (").append(description).append(')');
        if (loopback) s.append(" loopback");
        s.append(" link ").append(datalink_name);
        if (mac_address != null) s.append(" mac ").append(Format.mac(mac_address));
        if (addresses != null) {
            for (NetworkInterfaceAddress a : addresses) s.append(" [").append(a).append(']');
        }
        return s.toString();
    }
}
