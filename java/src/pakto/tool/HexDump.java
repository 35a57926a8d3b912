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
                hex2(s.append(' '), v.byteAt(i));
                if (i + 1 < to) hex2(s, v.byteAt(i + 1));
            }
        }
    }

    /** The -X layout: the -x groups padded to 40 columns, two spaces, the printable bytes. */
    static void hexAndAscii(StringBuilder s, FrameView v, int from, int to) {
        for (int at = from; at < to; at += 16) {
            StringBuilder groups = new StringBuilder(40);
            StringBuilder text = new StringBuilder(16);
            for (int i = at; i < Math.min(at + 16, to); i += 2) {
                hex2(groups.append(' '), v.byteAt(i));
                text.append(printable(v.byteAt(i)));
                if (i + 1 < to) {
                    hex2(groups, v.byteAt(i + 1));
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

    /** A byte (0 to 255) as two lower-case hex digits. */
    static StringBuilder hex2(StringBuilder s, int b) {
        return s.append(Character.forDigit(b >> 4, 16)).append(Character.forDigit(b & 0xF, 16));
    }
}
