package pakto;

import java.io.File;

/**
 * Loads the native half of the API once per class loader. The system property
 * {@code pakto.library} names the file to load; without it the library is
 * found as "Pakto" on {@code java.library.path}.
 */
final class NativeLibrary {
    private static boolean loaded;

    private NativeLibrary() {}

    static synchronized void load() {
        if (loaded) return;
        String file = System.getProperty("pakto.library");
        try {
            if (file != null) {
                System.load(new File(file).getAbsolutePath());
            } else {
                System.loadLibrary("Pakto");
            }
        } catch (UnsatisfiedLinkError e) {
            String where = file != null
                    ? "the file " + new File(file).getAbsolutePath() + " (system property pakto.library)"
                    : System.mapLibraryName("Pakto") + " on java.library.path="
                            + System.getProperty("java.library.path")
                            + " (set -Dpakto.library=FILE to load a file instead)";
            UnsatisfiedLinkError error = new UnsatisfiedLinkError(
                    "cannot load the Pakto native library from " + where + ": " + e.getMessage());
            error.initCause(e);
            throw error;
        }
        loaded = true;
    }
}
