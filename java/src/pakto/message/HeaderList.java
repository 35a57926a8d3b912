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
    private byte[] bytes = new byte[0];
    private int length;
    private int[] at = new int[0];  // per field: name start, name length, value start, value length
    private int size;

    /** Adds the name of a field; its value follows with {@link #addValue}. */
    void addName(FieldReader f) {
        if (4 * size + 4 > at.length) at = Arrays.copyOf(at, Math.max(16, 2 * at.length));
        at[4 * size] = append(f);
        at[4 * size + 1] = f.length();
        at[4 * size + 2] = length;
        at[4 * size + 3] = 0;
    }

    void addValue(FieldReader f) {
        at[4 * size + 2] = append(f);
        at[4 * size + 3] = f.length();
        size++;
    }

    private int append(FieldReader f) {
        int start = length, n = f.length();
        if (length + n > bytes.length) bytes = Arrays.copyOf(bytes, Math.max(length + n, Math.max(256, 2 * bytes.length)));
        f.copyTo(bytes, length);
        length += n;
        return start;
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
