package pakto;

/**
 * A capture's counters, as the capture library reports them. On Linux they
 * are the kernel packet socket's counts since the open of the capture:
 *
 * @param received frames that reached the capture's socket and passed its
 *     filter (which runs in the kernel: frames it rejects are not counted),
 *     those the kernel then dropped for want of room included; frames that a
 *     {@link LiveOptions#direction} setting skips are counted (the library
 *     skips them after the kernel)
 * @param droppedByKernel frames that passed the filter but found no room in
 *     the kernel's buffer (see {@link LiveOptions#bufferBytes})
 * @param droppedByInterface frames the interface's driver dropped (its
 *     receive-drop counter since the open), whatever the filter
 */
public record CaptureStatistics(long received, long droppedByKernel, long droppedByInterface) {
    /**
     * The counters of two captures added up.
     *
     * @param other the other capture's counters
     * @return the sums
     */
    public CaptureStatistics plus(CaptureStatistics other) {
        return new CaptureStatistics(received + other.received, droppedByKernel + other.droppedByKernel,
                droppedByInterface + other.droppedByInterface);
    }
}
