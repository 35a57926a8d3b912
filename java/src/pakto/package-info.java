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
 * <tr><th>Call</th><th>read timeout (live)</th><th>end of a file</th><th>after breakLoop</th><th>error</th><th>closed captor</th></tr>
 * <tr><td>{@code loopPacket(count, r)}</td><td>keeps waiting</td><td>0</td><td>-2</td><td>-1</td><td>-1</td></tr>
 * <tr><td>{@code processPacket(count, r)}</td><td>the frames handled, 0 for none</td><td>the frames handled, 0 once none is left</td><td>-2</td><td>-1</td><td>-1</td></tr>
 * <tr><td>{@code getPacket()}</td><td>null</td><td>{@link pakto.packet.Packet#EOF}</td><td>null (live); {@code Packet.EOF} (file), though frames may follow</td><td>null</td><td>null</td></tr>
 * <tr><td>{@code nextBatch(batch)}</td><td>0</td><td>{@link pakto.PaktoCaptor#BATCH_EOF}</td><td>-2</td><td>-1</td><td>throws {@code IllegalStateException}</td></tr>
 * <tr><td>{@code loopBatch(count, batch, r)}</td><td>keeps waiting</td><td>0</td><td>-2</td><td>-1</td><td>throws {@code IllegalStateException}</td></tr>
 * <tr><td>{@code packets()}, {@code packetStream()}, {@code batches(b)}, {@code batchStream(b)}</td><td>keep waiting</td><td>end</td><td>end</td><td>throw {@code UncheckedIOException} around an IOException with the library's text</td><td>throw {@code IllegalStateException} (also an iteration begun before the close)</td></tr>
 * </table>
 * After a -1 (or a null for an error) the reason is in
 * {@link pakto.PaktoCaptor#getErrorMessage}; on a closed captor it is "No
 * capture is open on this PaktoCaptor.". In non-blocking mode a read with no
 * frame at hand returns as a timeout does, and {@code loopBatch} and the
 * iterations end there. Frames that an error, a break or the end of a file
 * follow are delivered first; the condition comes with the next read. A
 * captor, once closed, never reaches the library's capture again, even when
 * its former entry belongs to a captor or sender opened since: not one of
 * their frames reaches it, and its calls leave them alone.
 *
 * <h2>Threads and what the process shares</h2>
 * <ul>
 * <li>A captor is used by one thread at a time: its reads, filter, modes and
 * statistics, and the receivers, which run on the reading thread.
 * {@link pakto.PaktoCaptor#breakLoop} is the one call meant for another
 * thread while a read runs (or before it: it then ends the next read). A
 * {@link pakto.FrameBatch} and its view, and the iterations of a captor,
 * belong to the thread that reads.</li>
 * <li>Captors and device senders share one table of 255 entries: an open
 * takes one, {@code close} gives it back (or the garbage collector, for a
 * captor that became unreachable unclosed); a 256th open fails until one is
 * closed.</li>
 * <li>{@link pakto.PaktoWriter} writes the process's one dump file: while a
 * writer has it open, another open is refused. {@link pakto.PaktoSender#openRawSocket}
 * opens the process's one raw socket, likewise.</li>
 * <li>Different captors and senders may run on different threads at once.
 * A sender's sends may come from several threads; opening and closing it
 * must not overlap them. A {@link pakto.CaptureFileWriter} may be shared
 * by any number of threads (its calls are serialised), and any number of
 * them may be open at once, each with a file of its own.</li>
 * </ul>
 *
 * <h2>Statistics</h2>
 * {@link pakto.PaktoCaptor#updateStat} reports the counts of the capture
 * library. On Linux the kernel counts a frame as received when it queues
 * it for the capture: after the filter that the kernel runs, but before the
 * library's own checks. Frames that the library then drops count as
 * received too: on {@code lo}, where each frame passes twice (going out and
 * coming in), every frame that passes the filter counts twice, so the
 * received count is not the number of frames delivered.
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
