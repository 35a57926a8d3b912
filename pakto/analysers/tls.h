// The TLS handshake's hellos (RFC 8446, RFC 5246) over one TCP connection,
// recognised by content: ClientHello and ServerHello with their versions,
// suites and extensions, and the JA3 and JA3S fingerprints. Records may be
// split across segments and handshake messages across records; nothing
// after the ServerHello is parsed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysers/messages.h"

struct TlsConnection;  // one connection's parser state (tls.cpp)

// True when `bytes` (the first of a direction, `length` >= 1 of them) may
// begin a TLS handshake record (content type 22, version 3.x).
[[nodiscard]] bool tlsLooks(const uint8_t *bytes, size_t length);

[[nodiscard]] TlsConnection *tlsOpen();
void tlsClose(TlsConnection *c);

// Bytes of direction `direction`, next in order: MSG_TLS_CLIENT_HELLO and
// MSG_TLS_SERVER_HELLO to `sink` as they complete.
void tlsData(TlsConnection &c, int direction, const uint8_t *bytes, size_t length, const MessageSink &sink);
// A gap in `direction`: that direction's parsing ends.
void tlsGap(TlsConnection &c, int direction, const MessageSink &sink);

// MD5 (RFC 1321) of `length` bytes as 32 lowercase hex digits and a NUL.
void md5Hex(const uint8_t *bytes, size_t length, char out[33]);
