package pakto;

/** Addresses as text: IPv4 dotted, IPv6 in the compressed form of RFC 5952. */
final class AddressText {
    private AddressText() {}

    static String of(byte[] a) {
        if (a.length == 4) return (a[0] & 0xFF) + "." + (a[1] & 0xFF) + "." + (a[2] & 0xFF) + "." + (a[3] & 0xFF);
        int[] words = new int[8];
        for (int i = 0; i < 8; i++) words[i] = (a[2 * i] & 0xFF) << 8 | (a[2 * i + 1] & 0xFF);
        // The longest run of two or more zero words (the first of equals) becomes "::".
        int bestAt = -1, bestLength = 1;
        for (int i = 0; i < 8; ) {
            if (words[i] != 0) {
                i++;
                continue;
            }
            int j = i;
            while (j < 8 && words[j] == 0) j++;
            if (j - i > bestLength) {
                bestAt = i;
                bestLength = j - i;
            }
            i = j;
        }
        StringBuilder s = new StringBuilder();
        for (int i = 0; i < 8; i++) {
            if (i == bestAt) {
                s.append("::");
                i += bestLength - 1;
                continue;
            }
            if (s.length() > 0 && s.charAt(s.length() - 1) != ':') s.append(':');
            s.append(Integer.toHexString(words[i]));
        }
        return s.toString();
    }
}
