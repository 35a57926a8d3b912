package pakto.message;

import java.nio.charset.StandardCharsets;
import java.util.AbstractList;
import java.util.Arrays;
import java.util.RandomAccess;

/**
 * The header fields of one HTTP message, kept as their bytes and made into
 * {@link HttpHeader}s only when read: most readers look at a few fields by
 * name, which {@link #value} finds without making any.
 */
final class HeaderList extends AbstractList<HttpHeader> implements RandomAccess {
    /** No fields: the headers of a response not seen. */
    static final HeaderList NONE = new HeaderList(new byte[0]);

    private final byte[] bytes;  // the fields of the message's head, as the reader reads them
    private int[] at = new int[0];  // per field: name start, name length, value start, value length
    private int size;

    /** The fields of a head read from {@code bytes}, which the list keeps (and nothing may change). */
    HeaderList(byte[] bytes) {
        this.bytes = bytes;
    }

    /** Adds the name of a field (read from this list's bytes); its value follows with {@link #addValue}. */
    void addName(FieldReader f) {
        if (4 * size + 4 > at.length) at = Arrays.copyOf(at, Math.max(32, 2 * at.length));
        at[4 * size] = f.at();
        at[4 * size + 1] = f.length();
        at[4 * size + 2] = 0;
        at[4 * size + 3] = 0;
    }

    void addValue(FieldReader f) {
        at[4 * size + 2] = f.at();
        at[4 * size + 3] = f.length();
        size++;
    }

    @Override
    public HttpHeader get(int i) {
        if (i < 0 || i >= size) throw new IndexOutOfBoundsException(i);
        return new HttpHeader(text(at[4 * i], at[4 * i + 1]), text(at[4 * i + 2], at[4 * i + 3]));
    }

    @Override
    public int size() {
        return size;
    }

    /** The value of the first field of this name (ASCII case ignored), or null. */
    String value(String name) {
        outer:
        for (int i = 0; i < size; i++) {
            int start = at[4 * i], n = at[4 * i + 1];
            if (n != name.length()) continue;
            for (int k = 0; k < n; k++) {
                int a = bytes[start + k] & 0xFF, b = name.charAt(k);
                if (a != b && Character.toLowerCase(a) != Character.toLowerCase(b)) continue outer;
            }
            return text(at[4 * i + 2], at[4 * i + 3]);
        }
        return null;
    }

    private String text(int start, int n) {
        return new String(bytes, start, n, StandardCharsets.ISO_8859_1);
    }
}
