package pakto;

import pakto.packet.Format;

/** A capture device as the capture library lists it. */
public final class NetworkInterface {
    public final String name;
    /** Null when the library has none. */
    public final String description;
    public final boolean loopback;
    public final String datalink_name;
    public final String datalink_description;
    /** Six bytes; all zero when the adapter behind the device is unknown. */
    public final byte[] mac_address;
    public final NetworkInterfaceAddress[] addresses;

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
