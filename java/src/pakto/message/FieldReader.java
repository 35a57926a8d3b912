package pakto.message;

import java.lang.invoke.MethodHandles;
import java.lang.invoke.VarHandle;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;
import pakto.packet.Format;

/**
 * Walks the fields of one message as the native analysers write them: each
 * a 16-bit tag, two zero bytes, a 32-bit length and the value, in native
 * byte order; a number is 8 bytes, a list of 16-bit values 2 bytes each.
 * The tags are the native ones, taken by name.
 */
final class FieldReader {
    // Reading a constant of the capture classes loads the native library first.
    private static final int LIBRARY_LOADED = pakto.ConversationSettings.DNS;

    static final int MSG_DNS = messageConstant("MSG_DNS");
    static final int MSG_HTTP_REQUEST = messageConstant("MSG_HTTP_REQUEST");
    static final int MSG_HTTP_RESPONSE = messageConstant("MSG_HTTP_RESPONSE");
    static final int MSG_HTTP_BODY = messageConstant("MSG_HTTP_BODY");
    static final int MSG_HTTP_BODY_END = messageConstant("MSG_HTTP_BODY_END");
    static final int MSG_TLS_CLIENT_HELLO = messageConstant("MSG_TLS_CLIENT_HELLO");
    static final int MSG_TLS_SERVER_HELLO = messageConstant("MSG_TLS_SERVER_HELLO");

    static final int F_TRANSPORT = messageConstant("F_TRANSPORT");
    static final int F_SRC = messageConstant("F_SRC");
    static final int F_SRC_PORT = messageConstant("F_SRC_PORT");
    static final int F_DST = messageConstant("F_DST");
    static final int F_DST_PORT = messageConstant("F_DST_PORT");

    static final int F_HTTP_INDEX = messageConstant("F_HTTP_INDEX");
    static final int F_HTTP_METHOD = messageConstant("F_HTTP_METHOD");
    static final int F_HTTP_URI = messageConstant("F_HTTP_URI");
    static final int F_HTTP_VERSION = messageConstant("F_HTTP_VERSION");
    static final int F_HTTP_STATUS = messageConstant("F_HTTP_STATUS");
    static final int F_HTTP_REASON = messageConstant("F_HTTP_REASON");
    static final int F_HTTP_HEADER_NAME = messageConstant("F_HTTP_HEADER_NAME");
    static final int F_HTTP_HEADER_VALUE = messageConstant("F_HTTP_HEADER_VALUE");
    static final int F_HTTP_ROLE = messageConstant("F_HTTP_ROLE");
    static final int F_HTTP_DATA = messageConstant("F_HTTP_DATA");
    static final int F_HTTP_BODY_BYTES = messageConstant("F_HTTP_BODY_BYTES");
    static final int F_HTTP_WIRE_BYTES = messageConstant("F_HTTP_WIRE_BYTES");
    static final int F_HTTP_FLAGS = messageConstant("F_HTTP_FLAGS");

    static final int F_TLS_RECORD_VERSION = messageConstant("F_TLS_RECORD_VERSION");
    static final int F_TLS_LEGACY_VERSION = messageConstant("F_TLS_LEGACY_VERSION");
    static final int F_TLS_VERSIONS = messageConstant("F_TLS_VERSIONS");
    static final int F_TLS_VERSION = messageConstant("F_TLS_VERSION");
    static final int F_TLS_CIPHERS = messageConstant("F_TLS_CIPHERS");
    static final int F_TLS_CIPHER = messageConstant("F_TLS_CIPHER");
    static final int F_TLS_EXTENSIONS = messageConstant("F_TLS_EXTENSIONS");
    static final int F_TLS_SNI = messageConstant("F_TLS_SNI");
    static final int F_TLS_ALPN = messageConstant("F_TLS_ALPN");
    static final int F_TLS_GROUPS = messageConstant("F_TLS_GROUPS");
    static final int F_TLS_POINT_FORMATS = messageConstant("F_TLS_POINT_FORMATS");
    static final int F_TLS_SIGNATURE_ALGORITHMS = messageConstant("F_TLS_SIGNATURE_ALGORITHMS");
    static final int F_TLS_JA3 = messageConstant("F_TLS_JA3");
    static final int F_TLS_JA3_HASH = messageConstant("F_TLS_JA3_HASH");

    static final int F_DNS_ID = messageConstant("F_DNS_ID");
    static final int F_DNS_FLAGS = messageConstant("F_DNS_FLAGS");
    static final int F_DNS_RCODE = messageConstant("F_DNS_RCODE");
    static final int F_DNS_COUNTS = messageConstant("F_DNS_COUNTS");
    static final int F_DNS_SECTION = messageConstant("F_DNS_SECTION");
    static final int F_DNS_NAME = messageConstant("F_DNS_NAME");
    static final int F_DNS_TYPE = messageConstant("F_DNS_TYPE");
    static final int F_DNS_CLASS = messageConstant("F_DNS_CLASS");
    static final int F_DNS_TTL = messageConstant("F_DNS_TTL");
    static final int F_DNS_DATA = messageConstant("F_DNS_DATA");
    static final int F_DNS_RAW = messageConstant("F_DNS_RAW");
    static final int F_DNS_ERROR = messageConstant("F_DNS_ERROR");

    private static final VarHandle SHORT = MethodHandles.byteArrayViewVarHandle(short[].class, ByteOrder.nativeOrder());
    private static final VarHandle INT = MethodHandles.byteArrayViewVarHandle(int[].class, ByteOrder.nativeOrder());
    private static final VarHandle LONG = MethodHandles.byteArrayViewVarHandle(long[].class, ByteOrder.nativeOrder());

    // The fields are read from an array: a direct buffer's are copied in at
    // once, which costs less than reading each field out of the buffer.
    private byte[] array;
    private byte[] scratch = new byte[256];  // what a buffer's fields are copied into
    private int end;
    int tag;
    private int valueAt;
    private int valueLength;

    /** A reader for {@link #reset}. */
    FieldReader() {}

    /** Reads the fields from the buffer's position to its limit (the buffer is not moved). */
    FieldReader(ByteBuffer fields) {
        reset(fields);
    }

    /**
     * Reads the fields from the buffer's position to its limit (in native
     * order); the buffer is not moved.
     */
    FieldReader reset(ByteBuffer fields) {
        int n = fields.remaining();
        if (n > scratch.length) scratch = new byte[Math.max(n, 2 * scratch.length)];
        fields.get(fields.position(), scratch, 0, n);
        return reset(scratch, 0, n);
    }

    /** Reads the fields of {@code array} from {@code from} to {@code to}; the array is read in place. */
    FieldReader reset(byte[] array, int from, int to) {
        this.array = array;
        end = to;
        valueAt = from;
        valueLength = 0;
        return this;
    }

    /** Moves to the next field; false at the end. */
    boolean next() {
        int at = valueAt + valueLength;
        if (at + 8 > end) return false;
        tag = (short) SHORT.get(array, at) & 0xFFFF;
        valueLength = (int) INT.get(array, at + 4);
        valueAt = at + 8;
        if (valueLength < 0 || valueLength > end - valueAt) {  // never from the engine; a damaged buffer ends here
            valueLength = 0;
            valueAt = end;
            return false;
        }
        return true;
    }

    long number() {
        return valueLength == 8 ? (long) LONG.get(array, valueAt) : -1;
    }

    /** Text as on the wire: bytes 0 to 255 as characters 0 to 255. */
    String text() {
        return new String(array, valueAt, valueLength, StandardCharsets.ISO_8859_1);
    }

    byte[] bytes() {
        return Arrays.copyOfRange(array, valueAt, valueAt + valueLength);
    }

    /** Copies the value into {@code into} at {@code at}. */
    void copyTo(byte[] into, int at) {
        System.arraycopy(array, valueAt, into, at, valueLength);
    }

    /** Whether the fields read are those of {@code a}. */
    boolean reads(byte[] a) {
        return array == a;
    }

    /** Where the value begins in the array read. */
    int at() {
        return valueAt;
    }

    int length() {
        return valueLength;
    }

    List<Integer> list16() {
        Integer[] out = new Integer[valueLength / 2];
        for (int i = 0; i < out.length; i++) out[i] = (short) SHORT.get(array, valueAt + 2 * i) & 0xFFFF;
        return List.of(out);
    }

    String address() {
        return Format.ip(bytes());
    }

    /** The value's first four bytes as one number (native order), for a key; the value has at least four. */
    int int32() {
        return (int) INT.get(array, valueAt);
    }

    static native int messageConstant(String name);

    /** The fields of one DNS message, decoded natively. */
    static native byte[] decodeDns(byte[] message, int offset, int length);
}
