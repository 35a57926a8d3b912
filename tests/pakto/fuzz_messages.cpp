// libFuzzer target of the message analysers. The first byte picks the
// parser (low bits: a DNS message, DNS over TCP, HTTP, TLS) and small or
// large bounds; for the stream parsers the rest is a sequence of pieces,
// each a byte (bit 7 the direction; 0x7F in the low bits: a gap of that
// length), a length byte and the bytes, each piece an exact copy so that a
// read past it is caught. Every message a parser emits must hold together
// as fields.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysers/dns.h"
#include "analysers/http.h"
#include "analysers/tls.h"

namespace {

// Fields of one message: each header and value within the message.
void checkFields(void *, MessageKind, int direction, const MessageFields &f) {
  if (direction != 0 && direction != 1) std::abort();
  size_t at = 0;
  while (at < f.bytes.size()) {
    uint32_t length;
    if (at + 8 > f.bytes.size()) std::abort();
    std::memcpy(&length, f.bytes.data() + at + 4, 4);
    if (length > f.bytes.size() - at - 8) std::abort();
    at += 8 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int64_t stats[MSTAT_COUNT] = {};
  MessageSettings settings = defaultMessageSettings();
  settings.values[MSET_MAX_BODY] = data[0] & 0x10 ? 64 : 4096;
  settings.values[MSET_MAX_HEADER] = data[0] & 0x20 ? 128 : 8192;
  MessageSink sink;
  sink.emit = checkFields;
  sink.stats = stats;
  sink.settings = &settings;
  const int which = data[0] & 3;
  if (which == 0) {
    std::vector<uint8_t> copy(data + 1, data + size);
    MessageFields f;
    dnsDecode(copy.data(), copy.size(), f);
    checkFields(nullptr, MSG_DNS, 0, f);
    return 0;
  }
  HttpConnection *http = which == 2 ? httpOpen() : nullptr;
  TlsConnection *tls = which == 3 ? tlsOpen() : nullptr;
  DnsStream *dns = which == 1 ? dnsStreamOpen() : nullptr;
  size_t at = 1;
  while (at + 2 <= size) {
    const int dir = data[at] >> 7;
    const bool gap = (data[at] & 0x7F) == 0x7F;
    size_t length = data[at + 1];
    at += 2;
    if (length > size - at) length = size - at;
    uint8_t *piece = static_cast<uint8_t *>(std::malloc(length ? length : 1));
    std::memcpy(piece, data + at, length);
    if (http) {
      if (gap) httpGap(*http, dir, length, sink);
      else httpData(*http, dir, piece, length, sink);
    } else if (tls) {
      if (gap) tlsGap(*tls, dir, sink);
      else tlsData(*tls, dir, piece, length, sink);
    } else {
      if (gap) dnsStreamGap(*dns, dir);
      else dnsStreamData(*dns, dir, piece, length, sink);
    }
    std::free(piece);
    at += length;
  }
  if (http) {
    httpEnd(*http, sink);
    httpClose(http);
  }
  if (tls) tlsClose(tls);
  if (dns) dnsStreamClose(dns);
  return 0;
}
