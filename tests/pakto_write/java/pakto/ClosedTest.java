package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;
import static pakto.SendSupport.readPcap;
import static pakto.SendSupport.run;
import static pakto.SendSupport.work;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import pakto.packet.Packet;

/**
 * After close() an object never acts again on what it held, whoever holds
 * it since: each public call of a closed captor, sender and writer, while
 * another object has taken over its entry or the dump file.
 */
class ClosedTest {
    static Path fixture;
    static final String NOT_OPEN = "No capture is open on this PaktoCaptor.";

    @BeforeAll
    static void makeFixture() throws Exception {
        fixture = work().resolve("closed-fixture.pcap");
        run("/usr/bin/python3", Path.of(System.getProperty("pakto.testdir"), "make_fixture.py").toString(),
                fixture.toString());
    }

    /** One call of a closed object and what it must give: a value, or an exception with its message. */
    record Case(String name, Callable<Object> call, Object result, Class<? extends Throwable> thrown, String message) {
        static Case gives(String name, Callable<Object> call, Object result) {
            return new Case(name, call, result, null, null);
        }

        static Case fails(String name, Callable<Object> call, Class<? extends Throwable> thrown, String message) {
            return new Case(name, call, null, thrown, message);
        }

        void check() throws Exception {
            if (thrown == null) {
                assertEquals(result, call.call(), name);
            } else {
                Throwable t = assertThrows(thrown, call::call, name);
                assertEquals(message, t.getMessage(), name);
            }
        }
    }

    static Object fromVoid(ThrowingRunnable r) throws Exception {
        r.run();
        return "done";
    }

    interface ThrowingRunnable {
        void run() throws Exception;
    }

    @Test
    void aClosedCaptorNeverReachesTheCaptorThatTookItsEntry() throws Exception {
        PaktoCaptor a = PaktoCaptor.openFile(fixture.toString());
        int id = a.ID;
        a.updateStat(); // a file has no statistics: the reason becomes a's error text
        String own = a.getErrorMessage();
        assertFalse(own.isEmpty());
        a.close();
        PaktoCaptor b = PaktoCaptor.openFile(fixture.toString());
        assertEquals(id, b.ID, "b took a's entry");
        assertEquals(own, a.getErrorMessage(), "a keeps its own last text, not b's");

        List<Packet> stolen = new ArrayList<>();
        FrameBatch batch = new FrameBatch(4, 1 << 16);
        String ise = "PaktoCaptor is closed.";
        Path written = work().resolve("closed-writer.pcap");
        List<Case> cases = List.of(
                Case.gives("loopPacket", () -> a.loopPacket(-1, stolen::add), -1),
                Case.gives("processPacket", () -> a.processPacket(-1, stolen::add), -1),
                Case.gives("getPacket", a::getPacket, null),
                Case.fails("setFilter", () -> fromVoid(() -> a.setFilter("udp", true)), IOException.class, NOT_OPEN),
                Case.gives("setNonBlockingMode", () -> a.setNonBlockingMode(true), -1),
                Case.gives("isNonBlockingMode", a::isNonBlockingMode, false),
                Case.gives("setPacketReadTimeout", () -> a.setPacketReadTimeout(10), false),
                Case.gives("getPacketReadTimeout", a::getPacketReadTimeout, -1),
                Case.gives("updateStat", () -> {
                    a.received_packets = 5;
                    a.updateStat();
                    return a.received_packets;
                }, 0),
                Case.gives("getErrorMessage", a::getErrorMessage, NOT_OPEN),
                Case.gives("breakLoop", () -> fromVoid(a::breakLoop), "done"),
                Case.fails("nextBatch", () -> a.nextBatch(batch), IllegalStateException.class, ise),
                Case.fails("nextBatch(limit)", () -> a.nextBatch(batch, 2), IllegalStateException.class, ise),
                Case.fails("loopBatch", () -> a.loopBatch(-1, batch, x -> stolen.add(null)),
                        IllegalStateException.class, ise),
                Case.fails("packets", a::packets, IllegalStateException.class, ise),
                Case.fails("batches", () -> a.batches(batch), IllegalStateException.class, ise),
                Case.fails("PaktoWriter.openDumpFile", () -> PaktoWriter.openDumpFile(a, written.toString()),
                        IOException.class, "The pakto is not instantiated."),
                Case.fails("CaptureFileWriter.open", () -> CaptureFileWriter.open(written.toString(), a,
                        CaptureFileWriter.Rotation.NONE), IllegalStateException.class, ise),
                Case.gives("close", () -> fromVoid(a::close), "done"));
        for (Case c : cases) c.check();
        assertEquals(List.of(), stolen, "not one frame of b reached a");
        assertFalse(Files.exists(written));

        // b is untouched: no filter, blocking, no pending break, all its frames.
        assertFalse(b.isNonBlockingMode());
        assertEquals("", b.getErrorMessage());
        List<Packet> mine = new ArrayList<>();
        assertEquals(0, b.loopPacket(-1, mine::add));
        assertEquals(readPcap(fixture).size(), mine.size());
        b.close();
    }

    @Test
    void aClosedWriterNeverWritesIntoTheNextWritersFile() throws Exception {
        Path first = work().resolve("closed-first.pcap"), second = work().resolve("closed-second.pcap");
        try (PaktoCaptor captor = PaktoCaptor.openFile(fixture.toString())) {
            Packet p = captor.getPacket();
            FrameBatch batch = new FrameBatch(4, 1 << 16);
            assertTrue(captor.nextBatch(batch) > 0);
            PaktoWriter a = PaktoWriter.openDumpFile(captor, first.toString());
            a.writePacket(p);
            a.close();
            PaktoWriter b = PaktoWriter.openDumpFile(captor, second.toString());
            PaktoWriter never = new PaktoWriter();
            String ise = "PaktoWriter is closed.";
            for (PaktoWriter w : List.of(a, never)) {
                List<Case> cases = List.of(
                        Case.fails("writePacket", () -> fromVoid(() -> w.writePacket(p)), IOException.class,
                                "No dump file is open."),
                        Case.fails("writePackets", () -> fromVoid(() -> w.writePackets(new Packet[] {p})),
                                IllegalStateException.class, ise),
                        Case.fails("writePackets(range)", () -> fromVoid(() -> w.writePackets(new Packet[] {p}, 0, 1)),
                                IllegalStateException.class, ise),
                        Case.fails("writeBatch", () -> fromVoid(() -> w.writeBatch(batch)),
                                IllegalStateException.class, ise),
                        Case.gives("close", () -> fromVoid(w::close), "done"));
                for (Case c : cases) c.check();
            }
            b.writePacket(p);
            b.close();
        }
        assertEquals(1, readPcap(first).size());
        assertEquals(1, readPcap(second).size(), "b's file holds b's record only, and b's close was b's");
    }

    @Test
    void aClosedCaptureFileWriterRefusesEveryCall() throws Exception {
        CaptureFileWriter w = CaptureFileWriter.open(work().resolve("closed-cfw.pcap").toString(), 1, 100,
                CaptureFileWriter.Precision.MICRO);
        w.close();
        FrameBatch batch = new FrameBatch(1, 100);
        Packet p = new Packet();
        String ise = "CaptureFileWriter is closed.";
        List<Case> cases = List.of(
                Case.fails("writePacket", () -> w.writePacket(p), IllegalStateException.class, ise),
                Case.fails("writePackets", () -> w.writePackets(new Packet[] {p}, 0, 1), IllegalStateException.class,
                        ise),
                Case.fails("writeBatch", () -> w.writeBatch(batch), IllegalStateException.class, ise),
                Case.fails("currentFile", w::currentFile, IllegalStateException.class, ise),
                Case.fails("fileLimitReached", w::fileLimitReached, IllegalStateException.class, ise),
                Case.fails("flush", () -> fromVoid(w::flush), IllegalStateException.class, ise),
                Case.gives("linkType", w::linkType, 1),
                Case.gives("close", () -> fromVoid(w::close), "done"));
        for (Case c : cases) c.check();
    }

    @Test
    void aClosedSenderNeverSendsThroughTheSenderThatTookItsEntry() throws Exception {
        assumeTrue("root".equals(System.getProperty("user.name")), "needs root: sending on lo");
        Packet[] markers = {SenderTest.marker(0)};
        PaktoSender a = PaktoSender.openDevice("lo");
        int id = a.ID;
        a.close();
        PaktoSender rawA = PaktoSender.openRawSocket();
        rawA.close();
        try (PaktoSender b = PaktoSender.openDevice("lo")) {
            assertEquals(id, b.ID, "b took a's entry");
            try (PaktoSender rawB = PaktoSender.openRawSocket()) {
                SendSupport.Grab grab = new SendSupport.Grab("lo", 1, "ether src 02:00:00:00:00:01");
                FrameBatch batch = new FrameBatch(1, 100);
                String ise = "PaktoSender is closed.";
                for (PaktoSender s : List.of(a, rawA)) {
                    List<Case> cases = List.of(
                            Case.fails("sendPacket", () -> fromVoid(() -> s.sendPacket(markers[0])), IOException.class,
                                    ise),
                            Case.fails("sendPackets", () -> s.sendPackets(markers), IllegalStateException.class, ise),
                            Case.fails("sendPackets(list)", () -> s.sendPackets(List.of(markers)),
                                    IllegalStateException.class, ise),
                            Case.fails("sendPackets(range)", () -> s.sendPackets(markers, 0, 1),
                                    IllegalStateException.class, ise),
                            Case.fails("sendBatch", () -> s.sendBatch(batch), IllegalStateException.class, ise),
                            Case.fails("sendBatch(range)", () -> s.sendBatch(batch, 0, 0),
                                    IllegalStateException.class, ise),
                            Case.gives("close", () -> fromVoid(s::close), "done"));
                    for (Case c : cases) c.check();
                }
                // rawA's close left rawB's socket open; only b's frame went out.
                rawB.sendPacket(SenderTest.udpTo(SendSupport.hex("7f000001"), 47999, "x".getBytes()));
                b.sendPacket(SenderTest.marker(1));
                assertEquals("marker1", new String(grab.frames().get(0).bytes(), 14, 7));
            }
        }
    }
}
