package pakto.message;

/**
 * One header field of an HTTP message, as on the wire.
 *
 * @param name the field name, in its case on the wire
 * @param value the value without the blanks around it (bytes as ISO-8859-1 characters)
 */
public record HttpHeader(String name, String value) {}
