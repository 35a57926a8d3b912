package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.io.IOException;
import org.junit.jupiter.api.Test;

/**
 * Runs against a copy of the API whose IPv6Option lacks a setter that the
 * library binds to: every open refuses with an error text (and tries the
 * set-up again), and no other native calls through a missing ID.
 */
class BindingFailureTest {
    static final String FAILED = "Pakto could not bind to its Java classes (the error was printed on standard error).";

    @Test
    void opensRefuseAndNothingCallsAMissingMethod() {
        for (int attempt = 0; attempt < 2; attempt++) {
            IOException e = assertThrows(IOException.class, () -> PaktoCaptor.openFile(Captures.path("rows.pcap")));
            assertEquals(FAILED, e.getMessage());
            e = assertThrows(IOException.class, () -> PaktoCaptor.openDevice("lo", 100, false, 10));
            assertEquals(FAILED, e.getMessage());
        }
        PaktoCaptor c = new PaktoCaptor(0);
        assertNull(c.getPacket());
        assertEquals(-1, c.loopPacket(-1, p -> {}));
        assertEquals(-1, c.processPacket(-1, p -> {}));
        assertEquals(-1, c.setNonBlockingMode(true));
        assertFalse(c.isNonBlockingMode());
        assertThrows(IOException.class, () -> c.setFilter("udp", true));
        c.updateStat();
        c.breakLoop();
        c.nativeClose();
        assertEquals("", c.getErrorMessage());
    }
}
