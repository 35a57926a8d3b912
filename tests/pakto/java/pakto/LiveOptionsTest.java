package pakto;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.util.List;
import java.util.function.Consumer;
import org.junit.jupiter.api.Test;

/** The settings of a live open that are refused before the capture library is asked; needs no device. */
class LiveOptionsTest {
    @Test
    void badValuesAreRefusedByName() {
        record Case(String named, Consumer<LiveOptions> set) {}
        List<Case> cases = List.of(
                new Case("snapshot length 0", o -> o.snaplen(0)),
                new Case("snapshot length -5", o -> o.snaplen(-5)),
                new Case("read timeout -1 ms", o -> o.timeoutMs(-1)),
                new Case("buffer size -1024", o -> o.bufferBytes(-1024)),
                new Case("time-stamp type \"sundial\"", o -> o.timestampType("sundial")),
                new Case("time-stamp type \"null\"", o -> o.timestampType(null)),
                new Case("time-stamp precision null", o -> o.precision(null)),
                new Case("direction null", o -> o.direction(null)));
        for (Case c : cases) {
            IllegalArgumentException e = assertThrows(IllegalArgumentException.class, () -> c.set.accept(new LiveOptions("lo")));
            assertTrue(e.getMessage().startsWith(c.named), e.getMessage());
        }
        assertThrows(IllegalArgumentException.class, () -> new LiveOptions(""));
        assertThrows(IllegalArgumentException.class, () -> CaptorGroup.open(new LiveOptions("lo"), 0, FanoutMode.HASH, false));
        // Edge values that are valid.
        new LiveOptions("lo").snaplen(1).timeoutMs(0).bufferBytes(0).timestampType("host").timestampType("adapter_unsynced");
    }

    @Test
    void theLibrarysOpenErrorReachesTheCaller() throws Exception {
        IOException e = assertThrows(IOException.class, () -> PaktoCaptor.openLive(new LiveOptions("nosuchif0")));
        // The library's status text (without root the permission comes first).
        assertTrue(e.getMessage().contains("No such device") || e.getMessage().contains("permission"), e.getMessage());
        try (PaktoCaptor c = PaktoCaptor.openFile(Captures.path("rows.pcap"))) {
            IOException s = assertThrows(IOException.class, c::statistics);
            assertTrue(!s.getMessage().isEmpty());
            PaktoCaptor closed = c;
            closed.close();
            assertThrows(IllegalStateException.class, closed::statistics);
        }
    }
}
