package pakto;

/**
 * The counters of a {@link Conversations} engine at one moment: what it was
 * fed, what it made whole, and what its bounds threw away. All counts are
 * since the engine's start, except the values "now".
 */
public final class ConversationStatistics {
    private final long[] v;

    ConversationStatistics(long[] values) {
        v = values;
    }

    /** @return frames fed */
    public long frames() { return v[Conversations.STAT_FRAMES]; }

    /** @return frames without an IPv4 or IPv6 header (ARP, others), ignored */
    public long framesNotIp() { return v[Conversations.STAT_NOT_IP]; }

    /** @return IP frames or fragments whose headers do not hold together (or were not captured whole), ignored */
    public long malformed() { return v[Conversations.STAT_MALFORMED]; }

    /** @return IP fragments fed */
    public long fragments() { return v[Conversations.STAT_FRAGMENTS]; }

    /** @return datagrams made whole from fragments */
    public long datagramsReassembled() { return v[Conversations.STAT_DATAGRAMS_REASSEMBLED]; }

    /** @return fragments thrown away, for any reason */
    public long fragmentsDropped() { return v[Conversations.STAT_FRAGMENTS_DROPPED]; }

    /** @return incomplete datagrams dropped at the fragment timeout or at the end of the capture */
    public long fragmentTimeouts() { return v[Conversations.STAT_FRAGMENT_TIMEOUTS]; }

    /** @return IPv6 datagrams dropped for overlapping fragments */
    public long fragmentOverlaps() { return v[Conversations.STAT_FRAGMENT_OVERLAPS]; }

    /** @return incomplete datagrams dropped to stay within the fragment memory */
    public long fragmentEvictions() { return v[Conversations.STAT_FRAGMENT_EVICTIONS]; }

    /** @return datagrams dropped as larger than the largest datagram, or with fragments that contradict each other */
    public long fragmentOversize() { return v[Conversations.STAT_FRAGMENT_OVERSIZE]; }

    /** @return memory held by incomplete datagrams now, bytes */
    public long fragmentBytes() { return v[Conversations.STAT_FRAGMENT_BYTES_NOW]; }

    /** @return the highest memory held by incomplete datagrams, bytes */
    public long fragmentBytesPeak() { return v[Conversations.STAT_FRAGMENT_BYTES_PEAK]; }

    /** @return flows begun */
    public long flows() { return v[Conversations.STAT_FLOWS]; }

    /** @return flows in the table now */
    public long flowsNow() { return v[Conversations.STAT_FLOWS_NOW]; }

    /** @return flows ended because the table was full */
    public long flowEvictions() { return v[Conversations.STAT_FLOW_EVICTIONS]; }

    /** @return TCP streams begun */
    public long streams() { return v[Conversations.STAT_STREAMS]; }

    /** @return TCP bytes delivered */
    public long streamBytes() { return v[Conversations.STAT_STREAM_BYTES]; }

    /** @return gaps reported */
    public long gaps() { return v[Conversations.STAT_GAPS]; }

    /** @return bytes in the gaps */
    public long gapBytes() { return v[Conversations.STAT_GAP_BYTES]; }

    /** @return TCP bytes received more than once (retransmitted or overlapping), delivered once */
    public long duplicateBytes() { return v[Conversations.STAT_DUPLICATE_BYTES]; }

    /** @return out-of-order bytes held now, with their per-segment overhead */
    public long heldBytes() { return v[Conversations.STAT_HELD_BYTES_NOW]; }

    /** @return the highest out-of-order bytes held */
    public long heldBytesPeak() { return v[Conversations.STAT_HELD_BYTES_PEAK]; }

    /** @return holes skipped to stay within the total of held bytes */
    public long heldEvictions() { return v[Conversations.STAT_HELD_EVICTIONS]; }

    /** @return TCP segments with data that came after their stream had ended */
    public long lateSegments() { return v[Conversations.STAT_LATE_SEGMENTS]; }

    /** @return TCP segments cut by the snapshot length; their missing rest is a gap */
    public long cutSegments() { return v[Conversations.STAT_CUT_SEGMENTS]; }

    /** @return the bytes that the snapshot length cut from TCP segments */
    public long cutBytes() { return v[Conversations.STAT_CUT_BYTES]; }

    /** @return holes skipped at a connection's hold limit */
    public long holdLimitGaps() { return v[Conversations.STAT_HOLD_LIMIT_GAPS]; }

    /** @return fragments of datagrams that never became whole, counted in fragments flows */
    public long incompleteFragments() { return v[Conversations.STAT_INCOMPLETE_FRAMES]; }

    /** @return frames whose innermost IP header lay inside a tunnel, MPLS or PPPoE */
    public long tunneled() { return v[Conversations.STAT_TUNNELED]; }

    /** @return frames nested deeper than the engine opens (8 layers): the innermost layers were left closed */
    public long nestingLimit() { return v[Conversations.STAT_NESTING_LIMIT]; }

    /** @return IPv4 frames with a total length of 0 (segmentation offload): their length came from the capture */
    public long offloadFrames() { return v[Conversations.STAT_OFFLOAD_FRAMES]; }

    /** @return BIG TCP frames: IPv6 jumbograms and IPv4 frames of total length 0 above 64 KiB */
    public long jumboFrames() { return v[Conversations.STAT_JUMBO_FRAMES]; }

    /** @return frames of a link type the engine does not know, counted as not IP */
    public long unknownLinkFrames() { return v[Conversations.STAT_UNKNOWN_LINK]; }

    /** @return the link type (DLT value) of the latest such frame, -1 for none; see {@link Conversations#linkTypeName} */
    public long unknownLinkType() { return v[Conversations.STAT_UNKNOWN_LINK_TYPE]; }

    /**
     * All counters, one "name value" pair each.
     *
     * @return the counters as text
     */
    @Override
    public String toString() {
        return "frames " + frames() + ", not IP " + framesNotIp() + ", malformed " + malformed()
                + ", fragments " + fragments() + ", datagrams reassembled " + datagramsReassembled()
                + ", fragments dropped " + fragmentsDropped() + " (timeouts " + fragmentTimeouts()
                + ", overlaps " + fragmentOverlaps() + ", evictions " + fragmentEvictions()
                + ", oversize " + fragmentOversize() + "), fragment bytes " + fragmentBytes()
                + " (peak " + fragmentBytesPeak() + "), flows " + flows() + " (now " + flowsNow()
                + ", evicted " + flowEvictions() + "), streams " + streams() + ", stream bytes " + streamBytes()
                + ", gaps " + gaps() + " (" + gapBytes() + " bytes), duplicate bytes " + duplicateBytes()
                + ", held bytes " + heldBytes() + " (peak " + heldBytesPeak() + ", evictions " + heldEvictions()
                + "), late segments " + lateSegments() + ", cut segments " + cutSegments() + " (" + cutBytes()
                + " bytes), hold limit gaps " + holdLimitGaps() + ", incomplete fragments " + incompleteFragments()
                + ", tunneled " + tunneled() + " (nesting limit "
                + nestingLimit() + "), offload frames " + offloadFrames() + ", jumbo frames " + jumboFrames()
                + ", unknown link frames " + unknownLinkFrames();
    }
}
