package pakto.message;

import java.time.Instant;
import java.util.List;

/**
 * A TLS ClientHello or ServerHello (RFC 8446 4.1.2, 4.1.3; RFC 5246 7.4.1).
 * Lists keep the wire's order, GREASE values (RFC 8701) included; the JA3
 * texts leave them out.
 *
 * @param time capture time of the frame that completed the hello
 * @param recordVersion the version of the record that carried it
 * @param legacyVersion the hello's legacy_version (client_version, server_version)
 * @param versions ClientHello: the supported_versions offered (empty without the extension)
 * @param version the version: ClientHello the highest offered (of
 *     supported_versions, else legacy_version); ServerHello the one chosen
 * @param ciphers ClientHello: the cipher suites offered; ServerHello: the one chosen
 * @param extensions the extension types, in order
 * @param sni the server_name's host name, or null
 * @param alpn ClientHello: the protocols offered; ServerHello: the one chosen (or empty)
 * @param groups supported_groups (elliptic curves)
 * @param pointFormats ec_point_formats
 * @param signatureAlgorithms signature_algorithms
 * @param ja3 the JA3 string (ClientHello) or JA3S string (ServerHello)
 * @param ja3Hash its MD5, 32 lowercase hex digits
 */
public record TlsHello(Instant time, int recordVersion, int legacyVersion, List<Integer> versions, int version,
                       List<Integer> ciphers, List<Integer> extensions, String sni, List<String> alpn,
                       List<Integer> groups, List<Integer> pointFormats, List<Integer> signatureAlgorithms,
                       String ja3, String ja3Hash) {
    /**
     * A version's name as tshark writes it.
     *
     * @param version a protocol version number (0x0304 ...)
     * @return "TLSv1.3", "TLSv1.2", "TLSv1.1", "TLSv1", "SSLv3", or the number as 0x hex
     */
    public static String versionName(int version) {
        switch (version) {
            case 0x0304: return "TLSv1.3";
            case 0x0303: return "TLSv1.2";
            case 0x0302: return "TLSv1.1";
            case 0x0301: return "TLSv1";
            case 0x0300: return "SSLv3";
            default: return String.format("0x%04x", version);
        }
    }
}
