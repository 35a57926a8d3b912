/**
 * Packet capture for Java through libpcap: list the capture devices, capture
 * live or from pcap files into typed packet objects ({@link pakto.packet}),
 * send frames built from such objects, and write pcap files.
 *
 * <p>The classes load their native library by themselves: from the file that
 * the system property {@code pakto.library} names, else from
 * {@code java.library.path} (where the Debian package libpakto-jni puts it),
 * else from the copy that the jar carries for its platform. Java 17 or later.
 *
 * <h2>Reading a capture file with a filter</h2>
 * {@link pakto.PaktoCaptor#loopPacket} hands every frame that passes the
 * filter to the receiver, on the calling thread:
 * <pre>{@code
 * try (PaktoCaptor captor = PaktoCaptor.openFile("trace.pcap")) {
 *     captor.setFilter("tcp port 80", true);
 *     int result = captor.loopPacket(-1, packet -> System.out.println(packet));
 *     if (result == -1) System.err.println(captor.getErrorMessage());
 * }
 * }</pre>
 *
 * <h2>Capturing live for five seconds</h2>
 * The read timeout given at the open (here 100 ms) bounds each wait:
 * {@link pakto.PaktoCaptor#getPacket} returns null when it expires without a
 * frame, so the loop can watch its own deadline. Live capture needs root or
 * the capabilities CAP_NET_RAW and CAP_NET_ADMIN.
 * <pre>{@code
 * try (PaktoCaptor captor = PaktoCaptor.openDevice("eth0", 65535, false, 100)) {
 *     captor.setFilter("udp", true);
 *     long end = System.nanoTime() + 5_000_000_000L;
 *     while (System.nanoTime() < end) {
 *         Packet packet = captor.getPacket();
 *         if (packet != null) System.out.println(packet);
 *     }
 * }
 * }</pre>
 * A loop of {@link pakto.PaktoCaptor#loopPacket} can be ended from another
 * thread instead, with {@link pakto.PaktoCaptor#breakLoop}; the loop then
 * returns -2.
 *
 * <h2>What the reading calls return</h2>
 * <table>
 * <caption>Results of the reading calls</caption>
 * <tr><th>Call</th><th>read timeout (live)</th><th>end of a file</th><th>after breakLoop</th><th>error</th></tr>
 * <tr><td>{@code loopPacket(count, r)}</td><td>keeps waiting</td><td>0</td><td>-2</td><td>-1</td></tr>
 * <tr><td>{@code processPacket(count, r)}</td><td>the frames handled, 0 for none</td><td>the frames handled, 0 once none is left</td><td>-2</td><td>-1</td></tr>
 * <tr><td>{@code getPacket()}</td><td>null</td><td>{@link pakto.packet.Packet#EOF}</td><td>-</td><td>null</td></tr>
 * </table>
 * After an error the reason is in {@link pakto.PaktoCaptor#getErrorMessage}.
 * On a captor that has been closed the reading calls report an error, with
 * "No capture is open on this PaktoCaptor." as the reason, until its entry
 * goes to a captor or sender opened later, whose capture they would then
 * reach: do not use a captor after {@code close}. Close every
 * captor (try-with-resources): the library has 255 entries for captors and
 * device senders together; one that becomes unreachable unclosed gives its
 * entry back only when the garbage collector finds it.
 *
 * <h2>Conversations</h2>
 * {@link pakto.Conversations} puts together what the frames carry, natively
 * on the bulk path: IP datagrams from their fragments, the bytes of each TCP
 * connection in order in both directions, and a table of flows with their
 * counters. Its class comment has a complete example that prints the first
 * request line of every TCP connection of a capture.
 *
 * <h2>Writing a capture file</h2>
 * A writer takes the link type and snapshot length of an open captor:
 * <pre>{@code
 * try (PaktoCaptor captor = PaktoCaptor.openFile("trace.pcap");
 *      PaktoWriter writer = PaktoWriter.openDumpFile(captor, "copy.pcap")) {
 *     captor.loopPacket(-1, packet -> {
 *         try {
 *             writer.writePacket(packet);
 *         } catch (IOException e) {
 *             throw new UncheckedIOException(e);
 *         }
 *     });
 * }
 * }</pre>
 *
 * <h2>Sending a frame</h2>
 * The library fills in the lengths, the protocol number and the checksums:
 * <pre>{@code
 * EthernetPacket ether = new EthernetPacket();
 * ether.src_mac = new byte[] {2, 0, 0, 0, 0, 1};
 * ether.dst_mac = new byte[] {2, 0, 0, 0, 0, 2};
 * ether.frametype = EthernetPacket.ETHERTYPE_IP;
 * UDPPacket udp = new UDPPacket();
 * udp.datalink = ether;
 * udp.version = 4;
 * udp.hop_limit = 64;
 * udp.src_ip = new byte[] {127, 0, 0, 1};
 * udp.dst_ip = new byte[] {127, 0, 0, 1};
 * udp.src_port = 40000;
 * udp.dst_port = 40001;
 * udp.data = "hello".getBytes(StandardCharsets.US_ASCII);
 * try (PaktoSender sender = PaktoSender.openDevice("lo")) {
 *     sender.sendPacket(udp);
 * }
 * }</pre>
 */
package pakto;
