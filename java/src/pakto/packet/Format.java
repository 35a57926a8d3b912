package pakto.packet;

/** Text forms of addresses and times for the one-line packet summaries. */
public final class Format {
    private Format() {}

    /**
     * Capture time as seconds.microseconds, as tcpdump -tt prints it.
     *
     * @param sec seconds
     * @param usec microseconds, printed with six digits
     * @return the text
     */
    public static String time(long sec, long usec) {
        return String.format("%d.%06d", sec, usec);
    }

    /**
     * Colon-separated lower-case hex bytes, as a MAC address is written.
     *
     * @param bytes the bytes, or null
     * @return the text; "null" for a null array
     */
    public static String mac(byte[] bytes) {
        if (bytes == null) return "null";
        StringBuilder s = new StringBuilder(bytes.length * 3);
        for (int i = 0; i < bytes.length; i++) {
            if (i > 0) s.append(':');
            s.append(Character.forDigit((bytes[i] >> 4) & 0xF, 16)).append(Character.forDigit(bytes[i] & 0xF, 16));
        }
        return s.toString();
    }

    /**
     * An IPv4 address in dotted decimal, an IPv6 address in the RFC 5952 text
     * form (longest run of zero groups shortened to "::"), any other length
     * as hex bytes.
     *
     * @param a the address in network order, or null
     * @return the text; "null" for a null array
     */
    public static String ip(byte[] a) {
        if (a == null) return "null";
        if (a.length == 4) return (a[0] & 0xFF) + "." + (a[1] & 0xFF) + "." + (a[2] & 0xFF) + "." + (a[3] & 0xFF);
        if (a.length != 16) return mac(a);
        int[] g = new int[8];
        for (int i = 0; i < 8; i++) g[i] = (a[2 * i] & 0xFF) << 8 | (a[2 * i + 1] & 0xFF);
        int bestStart = -1, bestLength = 1; // a single zero group is not shortened
        for (int i = 0; i < 8; ) {
            if (g[i] != 0) { i++; continue; }
            int j = i;
            while (j < 8 && g[j] == 0) j++;
            if (j - i > bestLength) { bestStart = i; bestLength = j - i; }
            i = j;
        }
        StringBuilder s = new StringBuilder();
        for (int i = 0; i < 8; i++) {
            if (i == bestStart) {
                s.append("::");
                i += bestLength - 1;
                continue;
            }
            if (s.length() > 0 && s.charAt(s.length() - 1) != ':') s.append(':');
            s.append(Integer.toHexString(g[i]));
        }
        return s.toString();
    }

    static int length(byte[] bytes) {
        return bytes == null ? 0 : bytes.length;
    }
}
