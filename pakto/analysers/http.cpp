// HTTP/1.x parser: not written yet (placeholder so that the room builds).
#include "analysers/http.h"

struct HttpConnection {
  int unused;
};

bool httpLooks(const uint8_t *, size_t) { return false; }
HttpConnection *httpOpen() { return new HttpConnection{}; }
void httpClose(HttpConnection *c) { delete c; }
void httpData(HttpConnection &, int, const uint8_t *, size_t, const MessageSink &) {}
void httpGap(HttpConnection &, int, uint64_t, const MessageSink &) {}
void httpEnd(HttpConnection &, const MessageSink &) {}
