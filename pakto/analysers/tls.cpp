// TLS hello parser: not written yet (placeholder so that the room builds).
#include "analysers/tls.h"

struct TlsConnection {
  int unused;
};

bool tlsLooks(const uint8_t *, size_t) { return false; }
TlsConnection *tlsOpen() { return new TlsConnection{}; }
void tlsClose(TlsConnection *c) { delete c; }
void tlsData(TlsConnection &, int, const uint8_t *, size_t, const MessageSink &) {}
void tlsGap(TlsConnection &, int, const MessageSink &) {}
void md5Hex(const uint8_t *, size_t, char out[33]) { out[0] = 0; }
