// Application messages as the analysers hand them on: each message is a
// kind and a list of fields, written by the protocol parsers through a
// MessageSink without knowing where it goes (an EVENT_MESSAGE record of the
// conversation engine's event buffer, a test's vector, the fuzz harness).
//
// Fields, one after another with no padding, every number in native byte
// order (the Java reader takes the order from ByteOrder.nativeOrder()):
//   0  uint16 TAG      FieldTag
//   2  uint16 zero
//   4  uint32 LENGTH   bytes of the value that follows
//   8  byte[LENGTH]    the value: a number is 8 bytes (uint64), a text its
//                      bytes as on the wire (no terminator), a list of
//                      16-bit values 2 bytes each (uint16), an address 4 or
//                      16 bytes in network order
// A tag may repeat (headers, list entries); the order is the wire's order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// The kind of a message: the REASON field of its EVENT_MESSAGE record.
enum MessageKind : int32_t {
  MSG_DNS = 1,               // one DNS message
  MSG_HTTP_REQUEST = 2,      // an HTTP request's line and headers; without a body, also its end's fields
  MSG_HTTP_RESPONSE = 3,     // an HTTP response's status line and headers; the same
  MSG_HTTP_BODY = 4,         // a full piece of a body, decoded (chunking and content encoding removed)
  MSG_HTTP_BODY_END = 5,     // the end of a body, with its last decoded bytes: one per message with a body
  MSG_TLS_CLIENT_HELLO = 6,  // a TLS ClientHello
  MSG_TLS_SERVER_HELLO = 7,  // a TLS ServerHello
};

enum FieldTag : uint16_t {
  // Added by the dispatcher to every message over UDP: the flow's endpoints, sender first.
  F_TRANSPORT = 1,    // number: 6 (TCP) or 17 (UDP)
  F_SRC = 2,          // address of the message's sender
  F_SRC_PORT = 3,     // number
  F_DST = 4,          // address
  F_DST_PORT = 5,     // number

  // HTTP (http.cpp). Every HTTP message carries F_HTTP_INDEX: the exchange's
  // number within its connection, 0, 1, ... in request order; a response
  // has its request's index.
  F_HTTP_INDEX = 20,        // number
  F_HTTP_METHOD = 21,       // text (request)
  F_HTTP_URI = 22,          // text (request)
  F_HTTP_VERSION = 23,      // text, "HTTP/1.1"
  F_HTTP_STATUS = 24,       // number (response)
  F_HTTP_REASON = 25,       // text (response), may be empty
  F_HTTP_HEADER_NAME = 26,  // text; each header is a NAME then a VALUE, in wire order
  F_HTTP_HEADER_VALUE = 27, // text, surrounding blanks removed
  F_HTTP_ROLE = 28,         // number, BODY and BODY_END: 0 the request's body, 1 the response's
  F_HTTP_DATA = 29,         // BODY, BODY_END: decoded bytes
  // The end of a body: in BODY_END, or in the head message of one without a body.
  F_HTTP_BODY_BYTES = 30,   // decoded bytes in all (also past the body bound)
  F_HTTP_WIRE_BYTES = 31,   // body bytes on the wire (with chunking, encoded)
  F_HTTP_FLAGS = 32,        // HttpBodyFlags ORed

  // TLS (tls.cpp). Versions, ciphers, groups, signature algorithms and
  // extension types are lists of uint16 in wire order, GREASE included
  // (the JA3 texts leave GREASE out).
  F_TLS_RECORD_VERSION = 40,   // number: the version of the record that carried the hello
  F_TLS_LEGACY_VERSION = 41,   // number: the hello's legacy_version
  F_TLS_VERSIONS = 42,         // list: ClientHello supported_versions
  F_TLS_VERSION = 43,          // number, ServerHello: the version chosen (supported_versions, else legacy_version)
  F_TLS_CIPHERS = 44,          // list: ClientHello cipher suites
  F_TLS_CIPHER = 45,           // number, ServerHello: the suite chosen
  F_TLS_EXTENSIONS = 46,       // list: extension types in order
  F_TLS_SNI = 47,              // text: the host_name of server_name
  F_TLS_ALPN = 48,             // text, repeated: protocols offered (ClientHello) or chosen (ServerHello)
  F_TLS_GROUPS = 49,           // list: supported_groups
  F_TLS_POINT_FORMATS = 50,    // bytes: ec_point_formats, one byte each
  F_TLS_SIGNATURE_ALGORITHMS = 51,  // list
  F_TLS_JA3 = 52,              // text: the JA3 (ClientHello) or JA3S (ServerHello) string
  F_TLS_JA3_HASH = 53,         // text: its MD5, 32 lowercase hex digits
  F_TLS_SESSION_ID = 54,       // bytes

  // DNS (dns.cpp): the header, then each question and record in wire order.
  F_DNS_ID = 60,          // number
  F_DNS_FLAGS = 61,       // number: the header's 16 flag bits (QR, opcode, AA, TC, RD, RA, Z, AD, CD, rcode)
  F_DNS_RCODE = 62,       // number: rcode, with EDNS0's extended bits when an OPT record came
  F_DNS_COUNTS = 63,      // list: QDCOUNT, ANCOUNT, NSCOUNT, ARCOUNT as in the header
  F_DNS_SECTION = 64,     // number, starts an entry: 0 question, 1 answer, 2 authority, 3 additional
  F_DNS_NAME = 65,        // text: the name with dots, no trailing dot ("" for the root), as DnsName writes it
  F_DNS_TYPE = 66,        // number
  F_DNS_CLASS = 67,       // number (OPT: the UDP payload size)
  F_DNS_TTL = 68,         // number (OPT: the extended rcode, version and flags)
  F_DNS_DATA = 69,        // text: a readable form of the record data
  F_DNS_RAW = 70,         // bytes: the record data as on the wire
  F_DNS_ERROR = 71,       // number: DnsError, when the message ended early (what came before is kept)
};

// MSG_HTTP_BODY_END flags.
enum HttpBodyFlags : uint32_t {
  HTTP_BODY_TRUNCATED = 1,   // more decoded bytes than the body bound: MSG_HTTP_BODY stopped at it
  HTTP_BODY_ABORTED = 2,     // a gap, a malformed chunk or the end of the stream cut it short
  HTTP_BODY_DECODE_ERROR = 4,// the content encoding did not decode; the bytes until then were delivered
  HTTP_BODY_UNDECODED = 8,   // an encoding other than gzip and deflate: the bytes as on the wire
};

// The analysers' counters (Java: Conversations.messageStatistics).
enum MessageStat : int {
  MSTAT_DNS_MESSAGES,       // DNS messages decoded (also those cut short)
  MSTAT_DNS_MALFORMED,      // DNS messages with a field that did not hold together (F_DNS_ERROR)
  MSTAT_HTTP_REQUESTS,
  MSTAT_HTTP_RESPONSES,
  MSTAT_HTTP_MALFORMED,     // connections whose HTTP stopped parsing at bytes that were not HTTP
  MSTAT_HTTP_GAPS,          // connections whose HTTP stopped parsing at a gap
  MSTAT_HTTP_TRUNCATED,     // bodies cut at the body bound
  MSTAT_HTTP_DECODE_ERRORS, // bodies whose content encoding failed
  MSTAT_TLS_CLIENT_HELLOS,
  MSTAT_TLS_SERVER_HELLOS,
  MSTAT_TLS_MALFORMED,      // handshakes given up on (bad record or message, over a bound)
  MSTAT_COUNT
};

// The analysers' settings (Java: MessageSettings), in the order of the long[].
enum MessageSetting : int {
  MSET_PROTOCOLS,       // MessageProtocol bits ORed: the analysers that run (0: none)
  MSET_MAX_BODY,        // decoded body bytes delivered per HTTP message (the rest counted only)
  MSET_MAX_HEADER,      // bytes of an HTTP message's line and headers (more: malformed)
  MSET_DNS_PORT,        // a further UDP and TCP port carrying DNS, beside 53 (0: none)
  MSET_DATA_EVENTS,     // 1: stream bytes go out as DATA records too; 0: only the analysers read them
  MSET_COUNT
};
enum MessageProtocol : int64_t { PROTO_MSG_DNS = 1, PROTO_MSG_HTTP = 2, PROTO_MSG_TLS = 4 };

struct MessageSettings {
  int64_t values[MSET_COUNT];
};
[[nodiscard]] MessageSettings defaultMessageSettings();

// The bytes of a message's fields: a buffer that only grows, written with
// memcpy (a vector's insert costs more than the copy for the short fields
// of a head), reused from message to message.
struct FieldBytes {
  std::unique_ptr<uint8_t[]> store;
  size_t used = 0, capacity = 0;

  const uint8_t *data() const { return store.get(); }
  uint8_t *data() { return store.get(); }
  size_t size() const { return used; }
  bool empty() const { return used == 0; }
  void clear() { used = 0; }
  // Room for `n` more bytes at data() + size(), counted as used.
  uint8_t *grow(size_t n) {
    if (capacity - used < n) {
      const size_t want = std::max(used + n, std::max<size_t>(256, 2 * capacity));
      std::unique_ptr<uint8_t[]> bigger(new uint8_t[want]);
      if (used) std::memcpy(bigger.get(), store.get(), used);
      store = std::move(bigger);
      capacity = want;
    }
    uint8_t *at = store.get() + used;
    used += n;
    return at;
  }
};

// One message's fields as they are built.
struct MessageFields {
  FieldBytes bytes;

  void clear() { bytes.clear(); }
  void add(uint16_t tag, const void *value, size_t length) {
    const uint16_t zero = 0;
    const auto n = static_cast<uint32_t>(length);
    uint8_t *at = bytes.grow(8 + length);
    std::memcpy(at, &tag, 2);
    std::memcpy(at + 2, &zero, 2);
    std::memcpy(at + 4, &n, 4);
    if (value) {
      if (length) std::memcpy(at + 8, value, length);
    } else {
      std::memset(at + 8, 0, length);  // null: the caller fills it
    }
  }
  void number(uint16_t tag, uint64_t value) { add(tag, &value, 8); }
  void text(uint16_t tag, const char *value, size_t length) { add(tag, value, length); }
  // A list of 16-bit values, taken big-endian from the wire (`count` of them at `wire`).
  void list16(uint16_t tag, const uint8_t *wire, size_t count);
};

// Where a parser's messages go. `emit` is called once per message; the
// fields are valid during the call only.
struct MessageSink {
  void (*emit)(void *context, MessageKind kind, int direction, const MessageFields &fields) = nullptr;
  void *context = nullptr;
  int64_t *stats = nullptr;  // MSTAT_COUNT counters
  const MessageSettings *settings = nullptr;
};
