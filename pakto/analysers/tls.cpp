// The TLS hellos (RFC 8446 4.1.2 and 4.1.3, RFC 5246 7.4.1) of one TCP
// connection: records (RFC 8446 5.1) put back together across segments,
// handshake messages across records, the ClientHello and the ServerHello
// decoded with their extensions (RFC 6066 server_name, RFC 7301 ALPN,
// RFC 8446 supported_versions, RFC 8422 supported_groups and
// ec_point_formats, signature_algorithms), and their JA3 and JA3S
// fingerprints: the decimal fields joined by "-" and ",", GREASE values
// (RFC 8701) left out, hashed with MD5. Each direction stops at its hello.
#include "analysers/tls.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codec/decoders.h"

namespace {

constexpr size_t RECORD_HEADER = 5;
constexpr size_t MAX_RECORD = (1u << 14) + 2048;  // the largest record body TLS allows
constexpr size_t MAX_HANDSHAKE = 1u << 16;        // a hello longer than this is not one we read
constexpr uint8_t CONTENT_HANDSHAKE = 22;
constexpr uint8_t CLIENT_HELLO = 1, SERVER_HELLO = 2;

enum : uint16_t { EXT_SERVER_NAME = 0, EXT_GROUPS = 10, EXT_POINT_FORMATS = 11, EXT_SIGNATURE_ALGORITHMS = 13,
                  EXT_ALPN = 16, EXT_SUPPORTED_VERSIONS = 43 };

bool grease(uint16_t v) { return (v & 0x0F0F) == 0x0A0A && (v >> 8) == (v & 0xFF); }

struct Direction {
  std::vector<uint8_t> record;     // the record being collected, header first
  std::vector<uint8_t> handshake;  // handshake bytes of the records so far
  uint16_t recordVersion = 0;      // of the record that began the current handshake message
  bool done = false;               // its hello came, or its bytes are not TLS
};

// A bounds-checked reader over one handshake message's body.
struct Cursor {
  const uint8_t *p;
  size_t n, at = 0;
  bool ok = true;

  bool need(size_t k) {
    if (at + k > n) ok = false;
    return ok;
  }
  uint32_t u8() { return need(1) ? p[at++] : 0; }
  uint32_t u16() {
    if (!need(2)) return 0;
    at += 2;
    return get16(p + at - 2);
  }
  // A vector with a length prefix of `bytes` bytes: its start and length.
  Cursor sub(int bytes) {
    const size_t len = bytes == 1 ? u8() : u16();
    Cursor c{p, 0};
    if (!ok || !need(len)) {
      c.ok = false;
      return c;
    }
    c = Cursor{p + at, len};
    at += len;
    return c;
  }
};

void appendNumber(std::string &s, uint32_t v) { s += std::to_string(v); }

// "a-b-c" of the 16-bit values of `c`, GREASE left out.
void ja3List(std::string &s, const uint8_t *p, size_t count) {
  bool first = true;
  for (size_t i = 0; i < count; i++) {
    const uint16_t v = get16(p + 2 * i);
    if (grease(v)) continue;
    if (!first) s += '-';
    appendNumber(s, v);
    first = false;
  }
}

// Parses a hello body; false when it does not hold together.
bool hello(uint8_t type, const uint8_t *body, size_t length, uint16_t recordVersion, MessageFields &f) {
  Cursor c{body, length};
  const uint32_t legacy = c.u16();
  c.need(32);
  c.at += 32;  // random
  Cursor session = c.sub(1);
  if (!c.ok || session.n > 32) return false;
  f.number(F_TLS_RECORD_VERSION, recordVersion);
  f.number(F_TLS_LEGACY_VERSION, legacy);
  f.add(F_TLS_SESSION_ID, session.p, session.n);
  Cursor ciphers{nullptr, 0};
  uint32_t cipher = 0;
  if (type == CLIENT_HELLO) {
    ciphers = c.sub(2);
    Cursor compression = c.sub(1);
    if (!c.ok || (ciphers.n & 1) || compression.n == 0) return false;
    f.list16(F_TLS_CIPHERS, ciphers.p, ciphers.n / 2);
  } else {
    cipher = c.u16();
    c.u8();  // compression
    if (!c.ok) return false;
    f.number(F_TLS_CIPHER, cipher);
  }
  // Extensions may be absent altogether (before TLS 1.2 they were optional).
  std::vector<uint8_t> types;
  Cursor groups{nullptr, 0}, points{nullptr, 0};
  if (c.at < c.n) {
    Cursor ext = c.sub(2);
    if (!c.ok) return false;
    while (ext.at < ext.n) {
      const uint16_t t = static_cast<uint16_t>(ext.u16());
      Cursor d = ext.sub(2);
      if (!ext.ok) return false;
      types.push_back(static_cast<uint8_t>(t >> 8));
      types.push_back(static_cast<uint8_t>(t));
      if (t == EXT_SERVER_NAME && type == CLIENT_HELLO) {
        Cursor list = d.sub(2);
        while (list.ok && list.at < list.n) {
          const uint32_t nameType = list.u8();
          Cursor name = list.sub(2);
          if (list.ok && nameType == 0) f.text(F_TLS_SNI, reinterpret_cast<const char *>(name.p), name.n);
        }
      } else if (t == EXT_ALPN) {
        Cursor list = d.sub(2);
        while (list.ok && list.at < list.n) {
          Cursor name = list.sub(1);
          if (list.ok) f.text(F_TLS_ALPN, reinterpret_cast<const char *>(name.p), name.n);
        }
      } else if (t == EXT_SUPPORTED_VERSIONS) {
        if (type == CLIENT_HELLO) {
          Cursor list = d.sub(1);
          if (list.ok && !(list.n & 1)) f.list16(F_TLS_VERSIONS, list.p, list.n / 2);
        } else {
          const uint32_t chosen = d.u16();
          if (d.ok) f.number(F_TLS_VERSION, chosen);
        }
      } else if (t == EXT_GROUPS) {
        groups = d.sub(2);
        if (groups.ok && !(groups.n & 1)) f.list16(F_TLS_GROUPS, groups.p, groups.n / 2);
      } else if (t == EXT_POINT_FORMATS) {
        points = d.sub(1);
        if (points.ok) f.add(F_TLS_POINT_FORMATS, points.p, points.n);
      } else if (t == EXT_SIGNATURE_ALGORITHMS) {
        Cursor list = d.sub(2);
        if (list.ok && !(list.n & 1)) f.list16(F_TLS_SIGNATURE_ALGORITHMS, list.p, list.n / 2);
      }
    }
  }
  f.list16(F_TLS_EXTENSIONS, types.data(), types.size() / 2);
  // JA3: version,ciphers,extensions,groups,point formats; JA3S: version,cipher,extensions.
  std::string ja3;
  appendNumber(ja3, legacy);
  ja3 += ',';
  if (type == CLIENT_HELLO) {
    ja3List(ja3, ciphers.p, ciphers.n / 2);
  } else {
    appendNumber(ja3, cipher);
  }
  ja3 += ',';
  ja3List(ja3, types.data(), types.size() / 2);
  if (type == CLIENT_HELLO) {
    ja3 += ',';
    if (groups.ok && groups.p) ja3List(ja3, groups.p, groups.n / 2);
    ja3 += ',';
    for (size_t i = 0; points.ok && points.p && i < points.n; i++) {
      if (i) ja3 += '-';
      appendNumber(ja3, points.p[i]);
    }
  }
  char hash[33];
  md5Hex(reinterpret_cast<const uint8_t *>(ja3.data()), ja3.size(), hash);
  f.text(F_TLS_JA3, ja3.data(), ja3.size());
  f.text(F_TLS_JA3_HASH, hash, 32);
  return true;
}

}  // namespace

struct TlsConnection {
  Direction side[2];
  int client = -1;  // direction of the ClientHello
  MessageFields fields;
};

bool tlsLooks(const uint8_t *bytes, size_t length) {
  return length > 0 && bytes[0] == CONTENT_HANDSHAKE && (length < 2 || bytes[1] == 3) && (length < 3 || bytes[2] <= 4);
}

TlsConnection *tlsOpen() { return new TlsConnection; }
void tlsClose(TlsConnection *c) { delete c; }

namespace {

void giveUp(Direction &d, const MessageSink &sink) {
  if (!d.done) sink.stats[MSTAT_TLS_MALFORMED]++;
  d.done = true;
  d.record.clear();
  d.handshake.clear();
}

// The handshake messages that have come whole: the hello of this direction.
void handshakeMessages(TlsConnection &c, int dir, const MessageSink &sink) {
  Direction &d = c.side[dir];
  size_t at = 0;
  while (!d.done && d.handshake.size() - at >= 4) {
    const uint8_t type = d.handshake[at];
    const size_t length = static_cast<size_t>(d.handshake[at + 1]) << 16 | get16(d.handshake.data() + at + 2);
    if (length > MAX_HANDSHAKE) {
      giveUp(d, sink);
      return;
    }
    if (d.handshake.size() - at - 4 < length) break;
    const uint8_t *body = d.handshake.data() + at + 4;
    const bool wanted = (type == CLIENT_HELLO && (c.client < 0 || c.client == dir)) ||
                        (type == SERVER_HELLO && c.client >= 0 && c.client != dir);
    if (wanted) {
      c.fields.clear();
      if (!hello(type, body, length, d.recordVersion, c.fields)) {
        giveUp(d, sink);
        return;
      }
      if (type == CLIENT_HELLO) c.client = dir;
      sink.stats[type == CLIENT_HELLO ? MSTAT_TLS_CLIENT_HELLOS : MSTAT_TLS_SERVER_HELLOS]++;
      sink.emit(sink.context, type == CLIENT_HELLO ? MSG_TLS_CLIENT_HELLO : MSG_TLS_SERVER_HELLO, dir, c.fields);
      d.done = true;  // nothing after a direction's hello is read
      d.handshake.clear();
      return;
    }
    if (type != 0 /* HelloRequest */ || length != 0) {  // another message first: not a handshake we follow
      giveUp(d, sink);
      return;
    }
    at += 4 + length;
  }
  d.handshake.erase(d.handshake.begin(), d.handshake.begin() + static_cast<long>(at));
}

}  // namespace

void tlsData(TlsConnection &c, int dir, const uint8_t *bytes, size_t length, const MessageSink &sink) {
  Direction &d = c.side[dir];
  while (length > 0 && !d.done) {
    if (d.record.size() < RECORD_HEADER) {
      const size_t take = std::min(length, RECORD_HEADER - d.record.size());
      d.record.insert(d.record.end(), bytes, bytes + take);
      bytes += take;
      length -= take;
      if (d.record.size() < RECORD_HEADER) return;
      const size_t body = get16(d.record.data() + 3);
      if (d.record[0] != CONTENT_HANDSHAKE || d.record[1] != 3 || body > MAX_RECORD || body == 0) {
        giveUp(d, sink);
        return;
      }
      continue;
    }
    const size_t want = RECORD_HEADER + get16(d.record.data() + 3);
    const size_t take = std::min(length, want - d.record.size());
    d.record.insert(d.record.end(), bytes, bytes + take);
    bytes += take;
    length -= take;
    if (d.record.size() < want) return;
    if (d.handshake.empty()) d.recordVersion = get16(d.record.data() + 1);
    if (d.handshake.size() + want - RECORD_HEADER > MAX_HANDSHAKE + 4) {
      giveUp(d, sink);
      return;
    }
    d.handshake.insert(d.handshake.end(), d.record.begin() + RECORD_HEADER, d.record.end());
    d.record.clear();
    handshakeMessages(c, dir, sink);
  }
}

void tlsGap(TlsConnection &c, int dir, const MessageSink &) {
  Direction &d = c.side[dir];
  d.done = true;  // record boundaries are lost
  d.record.clear();
  d.handshake.clear();
}
