package pakto.tool;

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
