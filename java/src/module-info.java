/**
 * Packet capture for Java through libpcap: the API in {@link pakto} and the
 * packet classes in {@link pakto.packet}, the application messages in
 * {@link pakto.message}. The dump tool ({@code pakto.tool},
 * run as {@code java -p pakto.jar -m pakto/pakto.tool.Dump}) lies in the
 * module but outside its exported API.
 */
module pakto {
    exports pakto;
    exports pakto.packet;
    exports pakto.message;
}
