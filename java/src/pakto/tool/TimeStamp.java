package pakto.tool;

import java.time.Instant;
import java.time.LocalDateTime;
import java.time.ZoneId;

/**
 * The time stamp in front of each line, in tcpdump's five styles: time of
 * day (the default), none (-t), epoch seconds (-tt), the time since the
 * previous frame (-ttt), date and time of day (-tttt), the time since the
 * first frame (-ttttt). Times of day are local (the TZ environment variable).
 */
final class TimeStamp {
    private final int style;     // how many -t were given
    private final boolean nanos; // nine digits of fraction instead of six
    private final ZoneId zone = ZoneId.systemDefault();
    private boolean seen;
    private long first;          // nanoseconds since 1970 of the first frame
    private long previous;       // ... and of the one before this one

    /**
     * @param style the number of -t options, 0 to 5
     * @param nanos whether the times carry nanoseconds
     */
    TimeStamp(int style, boolean nanos) {
        this.style = style;
        this.nanos = nanos;
    }

    /**
     * Appends the stamp of one frame and the space after it (nothing for -t).
     *
     * @param s where the line is being built
     * @param seconds the frame's seconds since 1970
     * @param nanosOfSecond the frame's nanoseconds within the second
     */
    void append(StringBuilder s, long seconds, int nanosOfSecond) {
        // Microseconds are cut before any difference is taken, as a capture
        // read at microseconds has them.
        if (!nanos) nanosOfSecond -= nanosOfSecond % 1000;
        long now = seconds * 1_000_000_000L + nanosOfSecond;
        // libpcap reads a file's seconds as signed 32 bits: past 2038 they turn
        // negative, and tcpdump shows no time for them.
        if (seconds < 0 && (style == 0 || style == 2 || style == 4)) {
            s.append("[Error converting time] ");
            return;
        }
        if (!seen) {
            seen = true;
            first = previous = now;
        }
        switch (style) {
            case 1:
                return;
            case 2:
                s.append(seconds).append('.');
                fraction(s, nanosOfSecond);
                break;
            case 3:
                delta(s, now - previous);
                break;
            case 4: {
                LocalDateTime t = LocalDateTime.ofInstant(Instant.ofEpochSecond(seconds), zone);
                s.append(String.format("%04d-%02d-%02d ", t.getYear(), t.getMonthValue(), t.getDayOfMonth()));
                clock(s, t.getHour(), t.getMinute(), t.getSecond(), nanosOfSecond);
                break;
            }
            case 5:
                delta(s, now - first);
                break;
            default: {
                LocalDateTime t = LocalDateTime.ofInstant(Instant.ofEpochSecond(seconds), zone);
                clock(s, t.getHour(), t.getMinute(), t.getSecond(), nanosOfSecond);
            }
        }
        previous = now;
        s.append(' ');
    }

    /** A signed span as tcpdump shows it: a sign column (space or '-'), hours (any number), minutes, seconds. */
    private void delta(StringBuilder s, long span) {
        s.append(span < 0 ? '-' : ' ');
        long a = Math.abs(span);
        long secs = a / 1_000_000_000L;
        clock(s, secs / 3600, (int) (secs / 60 % 60), (int) (secs % 60), (int) (a % 1_000_000_000L));
    }

    private void clock(StringBuilder s, long hours, int minutes, int seconds, int nanosOfSecond) {
        s.append(String.format("%02d:%02d:%02d.", hours, minutes, seconds));
        fraction(s, nanosOfSecond);
    }

    private void fraction(StringBuilder s, int nanosOfSecond) {
        if (nanos) s.append(String.format("%09d", nanosOfSecond));
        else s.append(String.format("%06d", nanosOfSecond / 1000));
    }
}
