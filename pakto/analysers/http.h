// HTTP/1.0 and 1.1 over one TCP connection (RFC 9112): requests and
// responses paired, bodies decoded (RFC 9112 chunked, RFC 9110 gzip and
// deflate content codings through zlib).
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysers/messages.h"

struct HttpConnection;  // one connection's parser state (http.cpp)

// True when `bytes` (the first of a direction, `length` >= 1 of them) may
// begin an HTTP request line or status line; false when they cannot. Used
// to recognise HTTP by content on any port.
[[nodiscard]] bool httpLooks(const uint8_t *bytes, size_t length);

[[nodiscard]] HttpConnection *httpOpen();
void httpClose(HttpConnection *c);

// Bytes of direction `direction` (0: the connection's first sender, 1 the
// other), next in order. Messages go to `sink` as they complete:
// MSG_HTTP_REQUEST / MSG_HTTP_RESPONSE at the end of their headers (with the
// end's fields when there is no body), then for a body MSG_HTTP_BODY pieces
// of 32 KiB and MSG_HTTP_BODY_END with the rest.
void httpData(HttpConnection &c, int direction, const uint8_t *bytes, size_t length, const MessageSink &sink);
// `bytes` of direction `direction` are missing: parsing of the connection
// ends (a message in progress ends with HTTP_BODY_ABORTED), counted.
void httpGap(HttpConnection &c, int direction, uint64_t bytes, const MessageSink &sink);
// The connection ended: a body that ends at close ends now; others in
// progress end with HTTP_BODY_ABORTED.
void httpEnd(HttpConnection &c, const MessageSink &sink);
