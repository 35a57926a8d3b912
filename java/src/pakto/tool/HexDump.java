package pakto.tool;

import pakto.FrameView;

/**
 * The bytes of a frame under its line, laid out as tcpdump lays them out:
 * hex (-x), hex and ASCII (-X) in lines of 16 bytes with their offset, or
 * ASCII alone (-A). Each line of hex starts with a line end and a tab.
 */
final class HexDump {
    private HexDump() {}

    /** The -x layout: offset, then up to eight groups of two bytes. */
    static void hex(StringBuilder s, FrameView v, int from, int to) {
        for (int at = from; at < to; at += 16) {
            s.append(String.format("\n\t0x%04x: ", at - from));
            for (int i = at; i < Math.min(at + 16, to); i += 2) {
                s.append(' ').append(hex2(v.byteAt(i)));
                if (i + 1 < to) s.append(hex2(v.byteAt(i + 1)));
            }
        }
    }

    /** The -X layout: the -x groups padded to 40 columns, two spaces, the printable bytes. */
    static void hexAndAscii(StringBuilder s, FrameView v, int from, int to) {
        for (int at = from; at < to; at += 16) {
            StringBuilder groups = new StringBuilder(40);
            StringBuilder text = new StringBuilder(16);
            for (int i = at; i < Math.min(at + 16, to); i += 2) {
                groups.append(' ').append(hex2(v.byteAt(i)));
                text.append(printable(v.byteAt(i)));
                if (i + 1 < to) {
                    groups.append(hex2(v.byteAt(i + 1)));
                    text.append(printable(v.byteAt(i + 1)));
                }
            }
            s.append(String.format("\n\t0x%04x: %-40s  ", at - from, groups)).append(text);
        }
    }

    /**
     * The -A layout: a line end, then the bytes as text; tabs, spaces and
     * line ends as they are, other unprintable bytes as '.', and a carriage
     * return dropped when a line end or the last byte follows it.
     */
    static void ascii(StringBuilder s, FrameView v, int from, int to) {
        s.append('\n');
        for (int i = from; i < to; i++) {
            int b = v.byteAt(i);
            if (b == '\r') {
                if (to - i - 1 > 1 && v.byteAt(i + 1) != '\n') s.append('.');
            } else if (b == '\t' || b == ' ' || b == '\n') {
                s.append((char) b);
            } else {
                s.append(printable(b));
            }
        }
    }

    private static char printable(int b) {
        return b > 0x20 && b < 0x7F ? (char) b : '.';
    }

    private static String hex2(int b) {
        return String.format("%02x", b);
    }
}
