package pakto;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.HexFormat;
import java.util.Locale;

/**
 * Loads the native half of the API once per class loader, from the first of:
 * the file that the system property {@code pakto.library} names; "Pakto" on
 * {@code java.library.path}; the copy that the jar carries under
 * {@code native/<os>-<arch>/}, extracted to a private temporary file and
 * checked against the SHA-256 stored beside it.
 */
final class NativeLibrary {
    private static boolean loaded;

    private NativeLibrary() {}

    static synchronized void load() {
        if (loaded) return;
        String file = System.getProperty("pakto.library");
        if (file != null) {
            String path = new File(file).getAbsolutePath();
            try {
                System.load(path);
            } catch (UnsatisfiedLinkError e) {
                throw failure("the file " + path + " (system property pakto.library): " + e.getMessage(), e);
            }
        } else {
            try {
                System.loadLibrary("Pakto");
            } catch (UnsatisfiedLinkError onPath) {
                try {
                    loadEmbedded();
                } catch (IOException | UnsatisfiedLinkError e) {
                    throw failure(System.mapLibraryName("Pakto") + " on java.library.path="
                            + System.getProperty("java.library.path") + " (" + onPath.getMessage()
                            + "), nor from the jar's copy (" + e.getMessage()
                            + "); set -Dpakto.library=FILE to load a file instead", e);
                }
            }
        }
        loaded = true;
    }

    private static UnsatisfiedLinkError failure(String where, Throwable cause) {
        UnsatisfiedLinkError error = new UnsatisfiedLinkError("cannot load the Pakto native library from " + where);
        error.initCause(cause);
        return error;
    }

    /** The folder of the jar's copy: native/linux-x86_64 and the like. */
    static String platform() {
        String os = System.getProperty("os.name").toLowerCase(Locale.ROOT).replace(" ", "");
        String arch = System.getProperty("os.arch").toLowerCase(Locale.ROOT);
        if (arch.equals("amd64")) arch = "x86_64";
        if (arch.equals("arm64")) arch = "aarch64";
        return os + "-" + arch;
    }

    /**
     * Writes the jar's copy into a new folder that only this user can enter,
     * checks the written file against the stored digest, loads it and removes
     * it again: the mapping stays valid, and nothing is left behind.
     */
    private static void loadEmbedded() throws IOException {
        String resource = "/native/" + platform() + "/" + System.mapLibraryName("Pakto");
        String expected;
        try (InputStream digest = NativeLibrary.class.getResourceAsStream(resource + ".sha256")) {
            if (digest == null) throw new IOException("the jar has no " + resource.substring(1));
            expected = new String(digest.readAllBytes(), StandardCharsets.US_ASCII).trim();
        }
        Path dir = Files.createTempDirectory("pakto-",
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        Path copy = dir.resolve(System.mapLibraryName("Pakto"));
        try {
            try (InputStream in = NativeLibrary.class.getResourceAsStream(resource)) {
                if (in == null) throw new IOException("the jar has no " + resource.substring(1));
                Files.copy(in, copy, StandardCopyOption.REPLACE_EXISTING);
            }
            String actual = sha256(copy);
            if (!actual.equals(expected)) {
                throw new IOException(resource.substring(1) + " does not match its checksum: SHA-256 "
                        + actual + ", expected " + expected);
            }
            System.load(copy.toString());
        } finally {
            Files.deleteIfExists(copy);
            Files.deleteIfExists(dir);
        }
    }

    private static String sha256(Path file) throws IOException {
        try {
            MessageDigest digest = MessageDigest.getInstance("SHA-256");
            return HexFormat.of().formatHex(digest.digest(Files.readAllBytes(file)));
        } catch (NoSuchAlgorithmException e) {
            throw new IOException("no SHA-256 in this Java runtime", e);
        }
    }
}
