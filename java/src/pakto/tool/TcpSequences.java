package pakto.tool;

import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * Relative TCP sequence numbers as tcpdump shows them: per connection (both
 * directions under one entry), the sequence and acknowledgement numbers of
 * the first segment seen with ACK set, or of the last with SYN, are the
 * zero points of later segments. The table keeps the most recently used
 * {@link #MAX_CONNECTIONS} connections; a connection evicted starts again.
 */
final class TcpSequences {
    /** Connections remembered; each costs about a hundred bytes. */
    static final int MAX_CONNECTIONS = 1 << 16;

    /** Zero points of one connection, in the direction of its key's first address. */
    private static final class Entry {
        long seq;
        long ack;
    }

    /** The numbers of one segment to print, and the zero points for its SACK blocks. */
    record Numbers(long seq, long ack, long sackBase) {}

    private final Map<String, Entry> connections = new LinkedHashMap<>(256, 0.75f, true) {
        @Override
        protected boolean removeEldestEntry(Map.Entry<String, Entry> eldest) {
            return size() > MAX_CONNECTIONS;
        }
    };

    /**
     * The numbers to print for a segment with ACK set.
     *
     * @param src source address, 4 or 16 bytes
     * @param dst destination address
     * @param sport source port
     * @param dport destination port
     * @param seq the segment's sequence number
     * @param ack its acknowledgement number
     * @param syn whether SYN is set: the connection starts again
     * @return the segment's numbers, absolute for the first of a connection
     */
    Numbers relative(byte[] src, byte[] dst, int sport, int dport, long seq, long ack, boolean syn) {
        // One entry for both directions: the key starts with the end of the
        // lower port (or, on equal ports, the lower address).
        boolean rev = sport > dport || (sport == dport && Arrays.compareUnsigned(src, dst) > 0);
        String key = rev ? key(dst, src, dport, sport) : key(src, dst, sport, dport);
        Entry e = connections.get(key);
        if (e == null || syn) {
            if (e == null) {
                e = new Entry();
                connections.put(key, e);
            }
            e.seq = rev ? (ack - 1) & 0xFFFFFFFFL : seq;
            e.ack = rev ? seq : (ack - 1) & 0xFFFFFFFFL;
            return new Numbers(seq, ack, rev ? e.seq : e.ack);
        }
        long ownBase = rev ? e.ack : e.seq, peerBase = rev ? e.seq : e.ack;
        return new Numbers((seq - ownBase) & 0xFFFFFFFFL, (ack - peerBase) & 0xFFFFFFFFL, peerBase);
    }

    private static String key(byte[] a, byte[] b, int pa, int pb) {
        return Arrays.toString(a) + Arrays.toString(b) + pa + ':' + pb;
    }
}
