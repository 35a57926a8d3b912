package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static pakto.SendSupport.*;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import org.junit.jupiter.api.Test;
import pakto.packet.ARPPacket;
import pakto.packet.ICMPPacket;
import pakto.packet.IPPacket;
import pakto.packet.Packet;
import pakto.packet.TCPPacket;
import pakto.packet.UDPPacket;

/**
 * Every failure message of the sender, on whatever this process may do: the
 * raw-socket rows need root, except "Failed to create raw socket.", which
 * needs CAP_NET_RAW to be absent (not root, or the job run with
 * -Dpakto.noraw=true under setpriv).
 */
class MessageTest {
    static final boolean ROOT = "root".equals(System.getProperty("user.name"));
    static final boolean NO_RAW = Boolean.getBoolean("pakto.noraw") || !ROOT;

    static IOException fails(Class<? extends IOException> type, ThrowingRunnable r) {
        return assertThrows(type, r::run);
    }

    interface ThrowingRunnable {
        void run() throws Exception;
    }

    /** A one-frame capture file, to have a capture handle without any rights. */
    static Path captureFile() throws IOException {
        Path file = Files.createTempFile(work(), "one", ".pcap");
        byte[] frame = hex("020000000002020000000001080045000014000000004011000000000000000000000000");
        byte[] header = hex("d4c3b2a1020004000000000000000000ffff000001000000");
        byte[] record = new byte[16];
        record[8] = record[12] = (byte) frame.length;
        byte[] all = new byte[header.length + 16 + frame.length];
        System.arraycopy(header, 0, all, 0, header.length);
        System.arraycopy(record, 0, all, header.length, 16);
        System.arraycopy(frame, 0, all, header.length + 16, frame.length);
        return Files.write(file, all);
    }

    static UDPPacket udp(int dataLength) {
        UDPPacket u = ipv4(new UDPPacket());
        u.src_port = 1;
        u.dst_port = 2;
        u.data = new byte[dataLength];
        return u;
    }

    @Test
    void devicePathMessages() throws Exception {
        assertEquals("Please specify device name.",
                fails(IOException.class, () -> PaktoSender.openDevice((String) null)).getMessage());
        String noDevice = fails(IOException.class, () -> PaktoSender.openDevice("pakto-no-such-dev")).getMessage();
        assertTrue(noDevice.contains("pakto-no-such-dev") && !noDevice.isEmpty(), noDevice);

        // Before any open of its ID, a sender has no handle.
        int id = InstanceIds.acquire();
        try {
            PaktoSender idle = new PaktoSender(id);
            assertEquals("Another PaktoSender instance is being used.",
                    fails(IOException.class, () -> idle.nativeSendPacket(new Packet())).getMessage());
            assertEquals("Another PaktoSender instance is being used.",
                    fails(IOException.class, () -> idle.nativeSendPackets(new Packet[1], 0, 1)).getMessage());
        } finally {
            InstanceIds.release(id);
        }
        PaktoSender outOfRange = new PaktoSender(255);
        assertEquals("Invalid Pakto instance ID.", outOfRange.nativeOpenDevice("lo"));
        assertEquals("Invalid Pakto instance ID.",
                fails(IOException.class, () -> outOfRange.nativeSendPacket(new Packet())).getMessage());
        assertEquals("Invalid Pakto instance ID.",
                fails(IOException.class, () -> outOfRange.nativeSendPackets(new Packet[1], 0, 1)).getMessage());
        outOfRange.nativeCloseDevice(); // nothing to close, nothing thrown
    }

    @Test
    void senderSharingACaptorsSlot() throws Exception {
        PaktoCaptor captor = PaktoCaptor.openFile(captureFile().toString());
        PaktoSender sharing = new PaktoSender(captor.ID);
        // Busy slot, even with a null name; the captor goes on undisturbed.
        assertEquals("Another Pakto instance is being used.", sharing.nativeOpenDevice(null));
        assertEquals("Another Pakto instance is being used.", sharing.nativeOpenDevice("lo"));

        // The sender sends through the captor's handle: a capture file
        // refuses, and the library's text comes back.
        String refused = fails(IOException.class, () -> sharing.nativeSendPacket(udp(4))).getMessage();
        assertEquals(true, refused.toLowerCase().contains("savefile"), refused);
        // The batch calls give the same text, for packet objects and for the
        // frames of a batch read from the file.
        assertEquals(refused, fails(IOException.class,
                () -> sharing.nativeSendPackets(new Packet[] {udp(4), udp(4)}, 0, 2)).getMessage());
        try (PaktoCaptor file = PaktoCaptor.openFile(captureFile().toString())) {
            FrameBatch batch = new FrameBatch(4, 4096);
            assertEquals(1, file.nextBatch(batch));
            assertEquals(refused, fails(IOException.class,
                    () -> sharing.nativeSendBatch(batch.buffer, batch.slots, 0, 1)).getMessage());
            // The raw path takes the frame's IPv4 packet, and has no socket.
            assertEquals("socket not initialized yet", fails(IOException.class,
                    () -> sharing.nativeSendBatchViaRawSocket(batch.buffer, batch.slots, 0, 1)).getMessage());
            assertEquals("Not a batch buffer.", fails(IOException.class,
                    () -> sharing.nativeSendBatch(batch.buffer, batch.slots, 0, 2)).getMessage());
        }

        // A frame beyond the 1600-byte buffer is refused before the library
        // sees it: 14 + 20 + 8 + 1572 (UDP's cut) = 1614.
        assertEquals("Frame of 1614 bytes exceeds the 1600-byte frame buffer.",
                fails(IOException.class, () -> sharing.nativeSendPacket(udp(5000))).getMessage());
        // Every other kind of packet places all its data: no link header
        // (1601), ARP (14 + 28 + 1600), ICMP echo (14 + 20 + 8 + 1600),
        // plain IPv6 (14 + 40 + 1600).
        Packet big = new Packet();
        big.data = new byte[1601];
        ARPPacket arp = new ARPPacket();
        arp.datalink = ether(0x0806);
        arp.data = new byte[1600];
        ICMPPacket echo = ipv4(new ICMPPacket());
        echo.type = 8;
        echo.data = new byte[1600];
        IPPacket v6 = ipv6(new IPPacket());
        v6.data = new byte[1600];
        Packet[] tooLarge = {big, arp, echo, v6};
        int[] lengths = {1601, 1642, 1642, 1654};
        for (int k = 0; k < tooLarge.length; k++) {
            Packet p = tooLarge[k];
            int i = k;
            assertEquals("Frame of " + lengths[k] + " bytes exceeds the 1600-byte frame buffer.",
                    fails(IOException.class, () -> sharing.nativeSendPacket(p)).getMessage());
            assertEquals("Frame of " + lengths[k] + " bytes exceeds the 1600-byte frame buffer.",
                    fails(IOException.class, () -> sharing.nativeSendPackets(tooLarge, i, 4 - i)).getMessage());
        }
        // A Java exception raised during assembly reaches the caller instead.
        TCPPacket shortAddress = ipv4(new TCPPacket());
        shortAddress.src_ip = new byte[2];
        assertThrows(ArrayIndexOutOfBoundsException.class, () -> sharing.nativeSendPacket(shortAddress));
        TCPPacket noAddress = ipv4(new TCPPacket());
        noAddress.dst_ip = null;
        assertThrows(NullPointerException.class, () -> sharing.nativeSendPacket(noAddress));

        assertNotNullPacket(captor.getPacket());
        // The sender's close closes the captor's handle too.
        sharing.nativeCloseDevice();
        assertEquals("The pakto is not instantiated.", new PaktoWriter().nativeOpenDumpFile(
                work().resolve("never.pcap").toString(), captor.ID));
        captor.close();
        assertEquals(false, Files.exists(work().resolve("never.pcap")));
    }

    static void assertNotNullPacket(Packet p) {
        assertTrue(p != null && p != Packet.EOF, "the captor still reads");
    }

    @Test
    void rawSocketMessages() throws Exception {
        PaktoSender any = new PaktoSender(-1);
        ARPPacket arp = new ARPPacket();
        // The type test comes before the socket test.
        assertEquals("seinding non-IP packet is not supported",
                fails(IOException.class, () -> any.nativeSendPacketViaRawSocket(arp)).getMessage());
        assertEquals("seinding non-IP packet is not supported",
                fails(IOException.class, () -> any.nativeSendPacketViaRawSocket(new Packet())).getMessage());
        assertEquals("socket not initialized yet",
                fails(IOException.class, () -> any.nativeSendPacketViaRawSocket(udp(4))).getMessage());
        // The batch call tests each packet as the per-frame call does.
        assertEquals("seinding non-IP packet is not supported", fails(IOException.class,
                () -> any.nativeSendPacketsViaRawSocket(new Packet[] {arp, udp(4)}, 0, 2)).getMessage());
        assertEquals("socket not initialized yet", fails(IOException.class,
                () -> any.nativeSendPacketsViaRawSocket(new Packet[] {udp(4), arp}, 0, 2)).getMessage());
        if (NO_RAW) {
            // Without the right to capture, packet-socket devices do not
            // open for their link type, and are listed all the same.
            for (NetworkInterface d : PaktoCaptor.getDeviceList()) {
                if (!d.name.equals("lo") && !d.name.equals("any")) continue;
                assertEquals("Unknown", d.datalink_name, d.name);
                assertEquals("Unknown", d.datalink_description, d.name);
            }
            assertEquals("Failed to create raw socket.",
                    fails(IOException.class, PaktoSender::openRawSocket).getMessage());
            // The socket stays closed.
            assertEquals("socket not initialized yet",
                    fails(IOException.class, () -> any.nativeSendPacketViaRawSocket(udp(4))).getMessage());
            return;
        }
        try (PaktoSender raw = PaktoSender.openRawSocket()) {
            assertEquals("Raw Socket is already opened.",
                    fails(IOException.class, PaktoSender::openRawSocket).getMessage());
            // No route inside the test's own network namespace (only lo is
            // up), so nothing leaves and sendto fails.
            UDPPacket unroutable = udp(4);
            unroutable.dst_ip = hex("0afffffe");
            assertEquals("sendto error",
                    fails(IOException.class, () -> raw.sendPacket(unroutable)).getMessage());
            IPPacket v6 = ipv6(new IPPacket());
            v6.dst_ip = hex("20010db8000000000000000000000001");
            assertEquals("sendto error", fails(IOException.class, () -> raw.sendPacket(v6)).getMessage());
            assertEquals("sendto error", fails(IOException.class,
                    () -> raw.sendPackets(new Packet[] {unroutable, udp(4)})).getMessage());
            assertEquals("sendto error", fails(IOException.class, () -> raw.sendPackets(new Packet[] {v6})).getMessage());
        }
        // After the close a new open succeeds.
        PaktoSender again = PaktoSender.openRawSocket();
        again.close();
        assertEquals("PaktoSender is closed.", fails(IOException.class, () -> again.sendPacket(udp(4))).getMessage());
    }
}
