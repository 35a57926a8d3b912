/**
 * The packet objects of captures and sends: {@link pakto.packet.Packet} with
 * its capture values and raw bytes, and one subclass per decoded protocol.
 *
 * <p>A captured frame becomes the object of its innermost decoded header:
 * {@link pakto.packet.TCPPacket}, {@link pakto.packet.UDPPacket} or
 * {@link pakto.packet.ICMPPacket} (all of them {@link pakto.packet.IPPacket}s),
 * an {@code IPPacket} for other IP payloads, an
 * {@link pakto.packet.ARPPacket}, or a plain {@code Packet}. Its
 * {@link pakto.packet.Packet#datalink} holds the link layer
 * ({@link pakto.packet.EthernetPacket} on Ethernet), IPv6 extension headers
 * are {@link pakto.packet.IPv6Option}s, and {@code toString} gives the one
 * line that {@code kit-dump} prints:
 * <pre>{@code
 * captor.loopPacket(-1, packet -> {
 *     if (packet instanceof TCPPacket tcp && tcp.syn && !tcp.ack) {
 *         System.out.println(tcp.getDestination() + ":" + tcp.dst_port);
 *     }
 * });
 * }</pre>
 * The fields are public and named as in the wire formats; the setters are
 * what the native library calls to fill them.
 */
package pakto.packet;
