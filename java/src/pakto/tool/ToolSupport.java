package pakto.tool;

import java.io.IOException;
import java.time.Duration;
import pakto.ConversationSettings;
import pakto.ConversationStatistics;
import pakto.Conversations;
import pakto.PaktoCaptor;

/** What the conversation tools share: their names, option values, output and the reading loop. */
final class ToolSupport {
    private ToolSupport() {}

    /** A usage mistake: its message goes out with the usage, and the tool exits with 2. */
    static final class UsageError extends Exception {
        private static final long serialVersionUID = 1L;

        UsageError(String message) {
            super(message);
        }
    }

    private static String current = "kit";

    /** The tool's name in messages: the launcher's, else {@code fallback}. */
    static String program(String fallback) {
        current = System.getProperty("kit.prog", fallback);
        return current;
    }

    static String version() {
        Package p = ToolSupport.class.getPackage();
        String v = p == null ? null : p.getImplementationVersion();
        return v == null ? "unknown" : v;
    }

    /**
     * The command line, option by option: words that are no option (and
     * all words after "--") form the filter expression.
     */
    static final class Arguments {
        private final String[] args;
        private int at = -1;
        private boolean options = true;
        final StringBuilder filter = new StringBuilder();

        Arguments(String[] args) {
            this.args = args;
        }

        /** The next option, or null at the end. */
        String nextOption() {
            while (++at < args.length) {
                String a = args[at];
                if (options && a.equals("--")) {
                    options = false;
                } else if (!options || !a.startsWith("-") || a.equals("-")) {
                    if (filter.length() > 0) filter.append(' ');
                    filter.append(a);
                } else {
                    return a;
                }
            }
            return null;
        }

        /** The value that follows the option just returned. */
        String value(String option) throws UsageError {
            if (++at >= args.length) throw new UsageError("option " + option + " needs a value");
            return args[at];
        }
    }

    /**
     * The options every tool answers alike: -h and --help print the usage,
     * --version the tool's version; any other is a usage mistake.
     *
     * @return the exit status, 0
     * @throws UsageError for an option the tool does not know
     */
    static int otherOption(String option, String program, String usage) throws UsageError {
        switch (option) {
            case "-h": case "--help": System.out.println(usage); return 0;
            case "--version": System.out.println(program + " " + version()); return 0;
            default: throw new UsageError("unknown option " + option);
        }
    }

    /** Where a capture tool reads (-r FILE or -i IFACE), --json, and the filter after the options. */
    static final class Source {
        String file, device;
        boolean json;
        String filter = "";

        /** The file or the device, for messages. */
        String name() {
            return file != null ? file : device;
        }
    }

    /** A tool's own option: true when it took {@code option}. */
    interface Extra {
        boolean take(String option, Arguments line) throws UsageError;
    }

    /**
     * Reads the command line into {@code o}; returns -1 to go on, else the
     * exit status (after --help, --version or a usage mistake).
     */
    static int parseSource(String[] args, String program, String usage, Source o, Extra extra) {
        Arguments line = new Arguments(args);
        try {
            for (String a; (a = line.nextOption()) != null; ) {
                switch (a) {
                    case "-r": o.file = line.value(a); break;
                    case "-i": o.device = line.value(a); break;
                    case "--json": o.json = true; break;
                    default:
                        if (extra != null && extra.take(a, line)) break;
                        return otherOption(a, program, usage);
                }
            }
            if ((o.file == null) == (o.device == null)) throw new UsageError("give exactly one of -r FILE and -i IFACE");
        } catch (UsageError e) {
            return usageError(program, e);
        }
        o.filter = line.filter.toString();
        return -1;
    }

    /** The capture of {@code o}, its filter set. */
    static PaktoCaptor open(Source o) throws IOException {
        PaktoCaptor captor = o.device != null ? PaktoCaptor.openDevice(o.device, 65535, true, 1000) : PaktoCaptor.openFile(o.file);
        try {
            if (!o.filter.isEmpty()) captor.setFilter(o.filter, true);
            return captor;
        } catch (IOException | RuntimeException e) {
            captor.close();
            throw e;
        }
    }

    /**
     * Reading a file, no pause or length ends a conversation unless the
     * command line gave that timeout: each is whole, as tshark lists it, and
     * its stream number is tshark's. A live capture keeps the timeouts,
     * which bound its memory.
     */
    static void fileTimeouts(Source o, ConversationSettings settings, boolean idleGiven, boolean activeGiven) {
        if (o.file == null) return;
        if (!idleGiven) settings.idleTimeout(Duration.ZERO);
        if (!activeGiven) settings.activeTimeout(Duration.ZERO);
    }

    /**
     * The line of a failure on the input: the program, the file or device
     * named once (the capture library's texts may begin with it already),
     * the reason.
     */
    static String inputFailure(String program, String source, String reason) {
        return program + ": " + (reason != null && reason.startsWith(source + ": ") ? reason : source + ": " + reason);
    }

    /** Names the usage mistake on standard error, in one line; returns its exit status, 2. */
    static int usageError(String program, UsageError e) {
        System.err.println(program + ": " + e.getMessage() + " (see " + program + " --help)");
        return 2;
    }

    static long number(String text, String option) throws UsageError {
        try {
            long n = Long.parseLong(text);
            if (n >= 0) return n;
        } catch (NumberFormatException e) {
            // reported below
        }
        throw new UsageError("option " + option + " needs a number of 0 or more, not '" + text + "'");
    }

    /** The engine's bounds as the conversation tools take them, for their usage texts. */
    static final String BOUNDS_USAGE =
            "  --hold BYTES          out-of-order bytes one connection may hold (default 4M; a\n"
            + "                        connection whose receiver advertised a larger window holds that)\n"
            + "  --hold-total BYTES    out-of-order bytes all connections may hold (default 64M)\n"
            + "  --max-flows N         conversations in the table at once (default 262144)\n"
            + "  --idle-timeout S      seconds without a frame that end a conversation (default 300, 0 never)\n"
            + "  --active-timeout S    seconds after which a conversation's line so far is printed\n"
            + "                        (default 1800, 0 never)\n"
            + "  --fragment-memory BYTES  bytes incomplete IP datagrams may hold (default 64M)\n"
            + "  --fragment-timeout S  seconds an incomplete IP datagram waits (default 30)\n"
            + "BYTES may end in K, M or G (powers of 1024).";

    /**
     * Sets the engine bound that {@code option} names from its value.
     *
     * @return false when the option names no bound
     * @throws UsageError for a value out of range
     */
    static boolean boundOption(String option, Arguments line, ConversationSettings settings) throws UsageError {
        try {
            switch (option) {
                case "--hold": settings.heldPerStream(bytes(line.value(option), option)); return true;
                case "--hold-total": settings.heldTotal(bytes(line.value(option), option)); return true;
                case "--max-flows": settings.maxFlows((int) Math.min(Integer.MAX_VALUE, number(line.value(option), option))); return true;
                case "--idle-timeout": settings.idleTimeout(Duration.ofSeconds(number(line.value(option), option))); return true;
                case "--active-timeout": settings.activeTimeout(Duration.ofSeconds(number(line.value(option), option))); return true;
                case "--fragment-memory": settings.fragmentMemory(bytes(line.value(option), option)); return true;
                case "--fragment-timeout": settings.fragmentTimeout(Duration.ofSeconds(number(line.value(option), option))); return true;
                default: return false;
            }
        } catch (IllegalArgumentException e) {
            throw new UsageError("option " + option + ": " + e.getMessage());
        }
    }

    /** A byte count with an optional K, M or G (powers of 1024). */
    static long bytes(String text, String option) throws UsageError {
        int shift = 0;
        String digits = text;
        if (!text.isEmpty()) {
            switch (Character.toUpperCase(text.charAt(text.length() - 1))) {
                case 'K': shift = 10; break;
                case 'M': shift = 20; break;
                case 'G': shift = 30; break;
                default: break;
            }
            if (shift > 0) digits = text.substring(0, text.length() - 1);
        }
        long n;
        try {
            n = Long.parseLong(digits);
        } catch (NumberFormatException e) {
            n = -1;
        }
        if (n < 0 || n > (Long.MAX_VALUE >> shift)) {
            throw new UsageError("option " + option + " needs a byte count (K, M, G allowed), not '" + text + "'");
        }
        return n << shift;
    }

    /**
     * Runs the engine over the captor until the end of the file, an error,
     * or Ctrl-C, then {@code whenDone}: Ctrl-C ends the loop, and the process
     * exits only once the engine has finished and whenDone has written what
     * the tool has.
     */
    static int run(PaktoCaptor captor, Conversations engine, Runnable whenDone) {
        ToolOutput.Interrupt interrupt = ToolOutput.onInterrupt(captor::breakLoop);
        try {
            int result = engine.run(captor);
            whenDone.run();
            ConversationStatistics s = engine.statistics();
            if (s.unknownLinkFrames() > 0) {
                String name = Conversations.linkTypeName((int) s.unknownLinkType());
                System.err.println(current + ": link type " + (name == null ? "" : name + " ") + "("
                        + s.unknownLinkType() + ") is not one the conversations know: " + s.unknownLinkFrames()
                        + " frames skipped");
            }
            return result;
        } finally {
            interrupt.close();
        }
    }
}
