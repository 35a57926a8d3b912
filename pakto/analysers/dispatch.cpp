// The dispatcher between the conversation engine and the parsers: one
// state per flow slot (the protocol chosen and its parser), picked at the
// connection's first bytes, dropped at its end; every message written as an
// EVENT_MESSAGE record, a UDP one with the flow's endpoints before its own
// fields (a TCP stream's are in its STREAM_START record).
#include <algorithm>
#include <cstring>

#include "analysers/analysers.h"
#include "analysers/dns.h"
#include "analysers/http.h"
#include "analysers/tls.h"
#include "codec/decoders.h"

namespace {

enum Chosen : uint8_t { UNDECIDED = 0, NONE, DNS_TCP, HTTP, TLS };

struct FlowAnalysis {
  Chosen chosen = UNDECIDED;
  HttpConnection *http = nullptr;
  TlsConnection *tls = nullptr;
  DnsStream *dns = nullptr;
};

struct Analysers {
  MessageSettings settings{};
  int64_t stats[MSTAT_COUNT] = {};
  std::vector<FlowAnalysis> flows;  // by flow slot
  MessageFields common;             // scratch: the endpoint fields
  // The call in progress, for emit.
  Engine *engine = nullptr;
  int32_t slot = 0;
  int64_t time = 0;
  MessageSink sink;

  ~Analysers() {
    for (FlowAnalysis &f : flows) release(f);
  }
  static void release(FlowAnalysis &f) {
    if (f.http) httpClose(f.http);
    if (f.tls) tlsClose(f.tls);
    if (f.dns) dnsStreamClose(f.dns);
    f = FlowAnalysis{};
  }
};

Analysers &of(Engine &e) { return *static_cast<Analysers *>(e.hooked.get()); }

void emit(void *context, MessageKind kind, int dir, const MessageFields &fields) {
  auto &a = *static_cast<Analysers *>(context);
  Engine &e = *a.engine;
  const Conversation &c = e.flows[a.slot];
  const int addressBytes = c.version == 4 ? 4 : 16;
  MessageFields &m = a.common;
  m.clear();
  if (c.protocol != PROTO_TCP) {  // a TCP stream's endpoints are known from its start
    m.number(F_TRANSPORT, c.protocol);
    m.add(F_SRC, dir == 0 ? c.a : c.b, static_cast<size_t>(addressBytes));
    m.number(F_SRC_PORT, dir == 0 ? c.portA : c.portB);
    m.add(F_DST, dir == 0 ? c.b : c.a, static_cast<size_t>(addressBytes));
    m.number(F_DST_PORT, dir == 0 ? c.portB : c.portA);
  }
  const long length = static_cast<long>(m.bytes.size() + fields.bytes.size());
  uint8_t *r = shortRecord(e, EVENT_MESSAGE, a.slot, dir, length, a.time);
  storeValue<int64_t>(r + ev::LENGTH, length);
  storeValue<int32_t>(r + ev::REASON, kind);
  std::memcpy(r + SHORT_RECORD, m.bytes.data(), m.bytes.size());
  if (!fields.bytes.empty()) std::memcpy(r + SHORT_RECORD + m.bytes.size(), fields.bytes.data(), fields.bytes.size());
}

bool dnsPort(const Analysers &a, const Conversation &c) {
  const int64_t extra = a.settings.values[MSET_DNS_PORT];
  return c.portA == 53 || c.portB == 53 || (extra > 0 && (c.portA == extra || c.portB == extra));
}

bool on(const Analysers &a, int64_t protocol) { return (a.settings.values[MSET_PROTOCOLS] & protocol) != 0; }

FlowAnalysis &flowOf(Analysers &a, Engine &e, int32_t slot, int64_t time) {
  if (static_cast<size_t>(slot) >= a.flows.size()) a.flows.resize(std::max<size_t>(slot + 1, 2 * a.flows.size()));
  a.engine = &e;
  a.slot = slot;
  a.time = time;
  return a.flows[slot];
}

// The protocol of a connection, from its port or its first bytes.
void choose(Analysers &a, FlowAnalysis &f, const Conversation &c, const uint8_t *bytes, int64_t length) {
  const auto n = static_cast<size_t>(length);
  if (on(a, PROTO_MSG_DNS) && dnsPort(a, c)) {
    f.chosen = DNS_TCP;
    f.dns = dnsStreamOpen();
  } else if (on(a, PROTO_MSG_TLS) && tlsLooks(bytes, n)) {
    f.chosen = TLS;
    f.tls = tlsOpen();
  } else if (on(a, PROTO_MSG_HTTP) && httpLooks(bytes, n)) {
    f.chosen = HTTP;
    f.http = httpOpen();
  } else {
    f.chosen = NONE;
  }
}

void onData(Engine &e, int32_t slot, int dir, const uint8_t *bytes, int64_t length, int64_t time) {
  Analysers &a = of(e);
  FlowAnalysis &f = flowOf(a, e, slot, time);
  if (f.chosen == UNDECIDED) choose(a, f, e.flows[slot], bytes, length);
  const auto n = static_cast<size_t>(length);
  switch (f.chosen) {
    case DNS_TCP: dnsStreamData(*f.dns, dir, bytes, n, a.sink); break;
    case HTTP: httpData(*f.http, dir, bytes, n, a.sink); break;
    case TLS: tlsData(*f.tls, dir, bytes, n, a.sink); break;
    default: break;
  }
}

void onGap(Engine &e, int32_t slot, int dir, int64_t length, int64_t time) {
  Analysers &a = of(e);
  FlowAnalysis &f = flowOf(a, e, slot, time);
  switch (f.chosen) {
    case DNS_TCP: dnsStreamGap(*f.dns, dir); break;
    case HTTP: httpGap(*f.http, dir, static_cast<uint64_t>(length), a.sink); break;
    case TLS: tlsGap(*f.tls, dir, a.sink); break;
    case UNDECIDED: f.chosen = NONE; break;  // a connection seen from its middle
    default: break;
  }
}

void onEnd(Engine &e, int32_t slot, int64_t time) {
  Analysers &a = of(e);
  FlowAnalysis &f = flowOf(a, e, slot, time);
  if (f.chosen == HTTP) httpEnd(*f.http, a.sink);
  Analysers::release(f);
}

void onDatagram(Engine &e, int32_t slot, int dir, const uint8_t *payload, int length, int64_t time) {
  Analysers &a = of(e);
  if (!on(a, PROTO_MSG_DNS) || !dnsPort(a, e.flows[slot])) return;
  flowOf(a, e, slot, time);
  dnsDatagram(dir, payload, static_cast<size_t>(length), a.sink);
}

constexpr EngineHooks HOOKS = {onData, onGap, onEnd, onDatagram};

}  // namespace

void analysersEnable(Engine &e, const MessageSettings &s) {
  e.dataEvents = s.values[MSET_DATA_EVENTS] != 0 || s.values[MSET_PROTOCOLS] == 0;
  if (s.values[MSET_PROTOCOLS] == 0) {
    e.hooks = nullptr;
    e.hooked.reset();
    return;
  }
  auto a = std::make_shared<Analysers>();
  a->settings = s;
  a->sink.emit = emit;
  a->sink.context = a.get();
  a->sink.stats = a->stats;
  a->sink.settings = &a->settings;
  e.hooked = a;
  e.hooks = &HOOKS;
}

void analysersStatistics(const Engine &e, int64_t *into) {
  const auto *a = static_cast<const Analysers *>(e.hooked.get());
  for (int i = 0; i < MSTAT_COUNT; i++) into[i] = a ? a->stats[i] : 0;
}
