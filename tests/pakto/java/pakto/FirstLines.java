// The first-request-line example of the Conversations javadoc, word for word
// but for the package line; the conversation tests run it.
package pakto;

import java.nio.ByteBuffer;
import java.nio.charset.StandardCharsets;
import pakto.ConversationListener;
import pakto.Conversations;
import pakto.PaktoCaptor;
import pakto.TcpStream;

public final class FirstLines {
    public static void main(String[] args) throws Exception {
        ConversationListener listener = new ConversationListener() {
            @Override
            public void streamData(TcpStream stream, int direction, ByteBuffer data) {
                if (direction != TcpStream.A_TO_B) return;
                StringBuilder line = (StringBuilder) stream.attachment();
                if (line == null) stream.attach(line = new StringBuilder());
                if (line.length() > 0 && line.charAt(line.length() - 1) == '\n') return;  // printed
                while (data.hasRemaining() && line.length() < 200) {
                    char c = (char) (data.get() & 0xFF);
                    line.append(c);
                    if (c == '\n') {
                        System.out.println(stream + ": " + line.toString().strip());
                        return;
                    }
                }
            }
        };
        try (PaktoCaptor captor = PaktoCaptor.openFile(args[0]);
             Conversations conversations = new Conversations(listener)) {
            if (conversations.run(captor) == -1) System.err.println(captor.getErrorMessage());
            System.err.println(conversations.statistics());
        }
    }
}
