package pakto.tool;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.io.Writer;
import java.util.List;
import java.util.function.Function;
import pakto.ConversationSettings;
import pakto.Conversations;
import pakto.PaktoCaptor;
import pakto.message.MessageListener;
import pakto.message.Messages;

/**
 * What the message tools (http, dns, tls) share: the run of an engine with its analysers over a file or an interface, output
 * that stops at the first failed write (quietly for a closed pipe), and
 * JSON texts.
 */
final class MessageTools {
    private MessageTools() {}

    /** Where a tool's listener writes: standard output, lines that fail end the loop. */
    static final class Output {
        final Writer out = ToolOutput.stdout();
        PaktoCaptor captor;
        IOException failed;

        /** Writes one line; after a failure, nothing more. */
        void line(CharSequence text) {
            if (failed != null) return;
            try {
                out.append(text).append('\n');
            } catch (IOException e) {
                fail(e);
            }
        }

        /** The first failure (of output or of a file the tool writes) ends the loop. */
        void fail(IOException e) {
            if (failed == null) failed = e;
            captor.breakLoop();
        }
    }

    /**
     * Runs an engine with the analysers of {@code protocols} over the
     * source, the listener that {@code make} gives writing to the output;
     * {@code atEnd} runs once the engine has finished. Returns the exit
     * status: 0, or 1 after a failed input or output (named on standard
     * error; a closed pipe is no failure).
     */
    static int run(String program, ToolSupport.Source o, ConversationSettings settings,
                   Function<Output, MessageListener> make, java.util.function.Consumer<Output> atEnd) {
        Output output = new Output();
        String source = o.name();
        // A keep-alive connection that waits goes on parsing.
        ToolSupport.fileTimeouts(o, settings, false, false);
        try (PaktoCaptor captor = ToolSupport.open(o);
             Conversations engine = new Conversations(new Messages(make.apply(output)), settings)) {
            output.captor = captor;
            int result = ToolSupport.run(captor, engine, () -> {
                if (atEnd != null) atEnd.accept(output);
                if (output.failed == null) {
                    try {
                        output.out.flush();
                    } catch (IOException e) {
                        output.failed = e;
                    }
                }
            });
            if (output.failed != null) {
                if (ToolOutput.closedPipe(output.failed)) return 0;
                System.err.println(program + ": " + output.failed.getMessage());
                return 1;
            }
            if (result == -1) {
                System.err.println(ToolSupport.inputFailure(program, source, captor.getErrorMessage()));
                return 1;
            }
            return 0;
        } catch (IOException e) {
            System.err.println(ToolSupport.inputFailure(program, source, e.getMessage()));
            return 1;
        } catch (UncheckedIOException e) {
            System.err.println(program + ": " + e.getCause().getMessage());
            return 1;
        }
    }

    /** A JSON string (RFC 8259), or null. */
    static StringBuilder string(StringBuilder s, String text) {
        if (text == null) return s.append("null");
        s.append('"');
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            if (c == '"' || c == '\\') s.append('\\').append(c);
            else if (c < 0x20 || c == 0x7F) s.append(String.format("\\u%04x", (int) c));
            else s.append(c);
        }
        return s.append('"');
    }

    /** A JSON list of strings. */
    static StringBuilder strings(StringBuilder s, List<String> texts) {
        s.append('[');
        for (int i = 0; i < texts.size(); i++) string(i > 0 ? s.append(", ") : s, texts.get(i));
        return s.append(']');
    }

    /** Capture time as seconds with nine decimals. */
    static String time(java.time.Instant t) {
        return Flows.seconds(t.getEpochSecond(), t.getNano());
    }
}
