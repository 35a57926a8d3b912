package pakto;

/**
 * The settings of a live capture opened with {@link PaktoCaptor#openLive}:
 * each reaches the capture library before the capture starts. Setters check
 * their value at once and return this object, so that settings chain:
 * <pre>{@code
 * PaktoCaptor c = PaktoCaptor.openLive(new LiveOptions("eth0")
 *         .bufferBytes(64 << 20).immediate(true).precision(LiveOptions.Precision.NANO));
 * }</pre>
 * Unset values are the library's defaults, except those listed with each setter.
 */
public final class LiveOptions {
    /** Resolution of the capture's time stamps. */
    public enum Precision {
        /** Microseconds, as the typed packet objects carry them. */
        MICRO,
        /** Nanoseconds: {@link FrameView#nanos} then has all nine digits. */
        NANO
    }

    /** The frames captured, by the way they pass the interface. */
    public enum Direction {
        /** Received and sent frames. */
        INOUT,
        /** Frames the interface received. */
        IN,
        /** Frames the interface sent. */
        OUT
    }

    /** Value of the native call for "leave the library's default". */
    static final int DEFAULT = -1;

    final String device;
    int snaplen = 262144;
    boolean promiscuous = true;
    int timeoutMs = 1000;
    int bufferBytes = DEFAULT;
    boolean immediate;
    Precision precision = Precision.MICRO;
    int timestampTypeValue = DEFAULT;
    Direction direction;

    /**
     * Settings for a capture on the named device.
     *
     * @param device the device name, as {@link NetworkInterface#name} gives it
     * @throws IllegalArgumentException for a null or empty name
     */
    public LiveOptions(String device) {
        if (device == null || device.isEmpty()) throw new IllegalArgumentException("device name " + (device == null ? "null" : "\"\"") + ": a device is needed");
        this.device = device;
    }

    /**
     * Bytes captured of each frame (default 262144, the library's largest).
     *
     * @param bytes 1 or more
     * @return this
     * @throws IllegalArgumentException for 0 or less
     */
    public LiveOptions snaplen(int bytes) {
        if (bytes <= 0) throw new IllegalArgumentException("snapshot length " + bytes + ": must be 1 or more");
        snaplen = bytes;
        return this;
    }

    /**
     * Whether the device is put into promiscuous mode (default true).
     *
     * @param on the mode
     * @return this
     */
    public LiveOptions promiscuous(boolean on) {
        promiscuous = on;
        return this;
    }

    /**
     * Read timeout in milliseconds (default 1000): the reads wait at most
     * this long for a frame; 0 waits without limit. Without immediate mode
     * the kernel also holds frames back for up to this long.
     *
     * @param ms 0 or more
     * @return this
     * @throws IllegalArgumentException for a negative value
     */
    public LiveOptions timeoutMs(int ms) {
        if (ms < 0) throw new IllegalArgumentException("read timeout " + ms + " ms: must be 0 or more");
        timeoutMs = ms;
        return this;
    }

    /**
     * Size of the kernel's buffer for frames not yet read (the library's
     * default, 2 MiB on Linux, when not set or 0). A larger buffer rides out
     * longer bursts before the kernel drops frames.
     *
     * @param bytes 0 (the default) or more
     * @return this
     * @throws IllegalArgumentException for a negative value
     */
    public LiveOptions bufferBytes(int bytes) {
        if (bytes < 0) throw new IllegalArgumentException("buffer size " + bytes + ": must be 0 or more");
        bufferBytes = bytes == 0 ? DEFAULT : bytes;
        return this;
    }

    /**
     * Immediate mode (default off): every frame is handed over as soon as it
     * arrives, not in blocks that fill up or wait for the read timeout.
     *
     * @param on the mode
     * @return this
     */
    public LiveOptions immediate(boolean on) {
        immediate = on;
        return this;
    }

    /**
     * Time-stamp resolution (default {@link Precision#MICRO}). A device that
     * gives no nanoseconds keeps microseconds, with a warning in
     * {@link PaktoCaptor#activationWarning}; {@link FrameBatch#nanosecondTimestamps}
     * tells which the capture has.
     *
     * @param p the resolution
     * @return this
     * @throws IllegalArgumentException for null
     */
    public LiveOptions precision(Precision p) {
        if (p == null) throw new IllegalArgumentException("time-stamp precision null");
        precision = p;
        return this;
    }

    /**
     * The time-stamp source, by the library's name: "host", "host_lowprec",
     * "host_hiprec", "adapter", "adapter_unsynced" and so on (default: the
     * library's choice). A type the device does not offer is a warning of
     * the open ({@link PaktoCaptor#activationWarning}), not an error.
     *
     * @param name the type's name
     * @return this
     * @throws IllegalArgumentException for a name the library does not know
     */
    public LiveOptions timestampType(String name) {
        int value = PaktoCaptor.timestampTypeValue(name);
        if (value < 0) throw new IllegalArgumentException("time-stamp type \"" + name + "\": not a type the capture library knows");
        timestampTypeValue = value;
        return this;
    }

    /**
     * The frames captured by direction (default: both, as the library does).
     *
     * @param d the direction
     * @return this
     * @throws IllegalArgumentException for null
     */
    public LiveOptions direction(Direction d) {
        if (d == null) throw new IllegalArgumentException("direction null");
        direction = d;
        return this;
    }

    /**
     * The device name.
     *
     * @return the name given to the constructor
     */
    public String device() {
        return device;
    }
}
