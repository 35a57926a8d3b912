// DNS messages (RFC 1035 4.1; AAAA RFC 3596, SRV RFC 2782, OPT RFC 6891,
// CAA RFC 8659, others in the generic form of RFC 3597) into message
// fields, over UDP datagrams and over TCP with two-byte lengths (RFC 1035
// 4.2.2).
#include "analysers/dns.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/decoders.h"

namespace {

constexpr size_t HEADER = 12;
constexpr int MAX_POINTERS = 64;    // more compression pointers in one name is a loop
constexpr size_t MAX_NAME = 255;    // wire bytes of a name (RFC 1035 3.1)

enum : uint16_t { T_A = 1, T_NS = 2, T_CNAME = 5, T_SOA = 6, T_PTR = 12, T_MX = 15, T_TXT = 16, T_AAAA = 28,
                  T_SRV = 33, T_DNAME = 39, T_OPT = 41, T_CAA = 257 };

struct Reader {
  const uint8_t *m;
  size_t length;
};

void appendLabel(std::string &out, const uint8_t *label, size_t n) {
  if (!out.empty()) out += '.';
  for (size_t i = 0; i < n; i++) {
    const uint8_t c = label[i];
    if (c == '.' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c <= 0x20 || c >= 0x7F) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03u", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
}

// The name at `*at` as text; `*at` moves past it (past its first pointer).
// Every pointer must lead back, before the place it was read from.
DnsError readName(const Reader &r, size_t *at, std::string &out) {
  out.clear();
  size_t p = *at;
  size_t wire = 0;
  int pointers = 0;
  bool jumped = false;
  for (;;) {
    if (p >= r.length) return DNS_TRUNCATED;
    const uint8_t len = r.m[p];
    if ((len & 0xC0) == 0xC0) {
      if (p + 2 > r.length) return DNS_TRUNCATED;
      const size_t target = static_cast<size_t>(get16(r.m + p) & 0x3FFF);
      if (target >= p || ++pointers > MAX_POINTERS) return DNS_BAD_POINTER;
      if (!jumped) *at = p + 2;
      jumped = true;
      p = target;
      continue;
    }
    if (len & 0xC0) return DNS_BAD_NAME;  // extended and binary labels are not in use
    wire += 1u + len;
    if (wire > MAX_NAME) return DNS_BAD_NAME;
    if (len == 0) {
      if (!jumped) *at = p + 1;
      return DNS_OK;
    }
    if (p + 1 + len > r.length) return DNS_TRUNCATED;
    appendLabel(out, r.m + p + 1, len);
    p += 1u + len;
  }
}

void hex(std::string &out, const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
}

// A character-string (RFC 1035 3.3) in double quotes.
void quoted(std::string &out, const uint8_t *p, size_t n) {
  out += '"';
  for (size_t i = 0; i < n; i++) {
    const uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03u", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// The readable form of record data [at, at + n): names for the types that
// hold them, the RFC 3597 generic form for the others and for data that
// does not hold together.
DnsError recordText(const Reader &r, uint16_t type, size_t at, size_t n, std::string &out) {
  const uint8_t *d = r.m + at;
  const size_t end = at + n;
  std::string name;
  out.clear();
  char buf[64];
  auto number = [&](uint64_t v) {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    out += buf;
  };
  // A name that must end within the data.
  auto nameAt = [&](size_t *p) -> bool {
    if (readName(r, p, name) != DNS_OK || *p > end) return false;
    out += name;
    return true;
  };
  switch (type) {
    case T_A:
      if (n != 4) break;
      inet_ntop(AF_INET, d, buf, sizeof buf);
      out = buf;
      return DNS_OK;
    case T_AAAA:
      if (n != 16) break;
      inet_ntop(AF_INET6, d, buf, sizeof buf);
      out = buf;
      return DNS_OK;
    case T_NS:
    case T_CNAME:
    case T_PTR:
    case T_DNAME: {
      size_t p = at;
      if (nameAt(&p) && p == end) return DNS_OK;
      break;
    }
    case T_MX: {
      if (n < 3) break;
      number(get16(d));
      out += ' ';
      size_t p = at + 2;
      if (nameAt(&p) && p == end) return DNS_OK;
      break;
    }
    case T_SRV: {
      if (n < 7) break;
      number(get16(d));
      out += ' ';
      number(get16(d + 2));
      out += ' ';
      number(get16(d + 4));
      out += ' ';
      size_t p = at + 6;
      if (nameAt(&p) && p == end) return DNS_OK;
      break;
    }
    case T_SOA: {
      size_t p = at;
      if (!nameAt(&p)) break;
      out += ' ';
      if (!nameAt(&p) || p + 20 != end) break;
      for (int i = 0; i < 5; i++) {
        out += ' ';
        number(get32(r.m + p + 4 * i));
      }
      return DNS_OK;
    }
    case T_TXT: {
      size_t p = 0;
      while (p < n && p + 1 + d[p] <= n) {
        if (p) out += ' ';
        quoted(out, d + p + 1, d[p]);
        p += 1u + d[p];
      }
      if (p == n && n > 0) return DNS_OK;
      break;
    }
    case T_CAA: {
      if (n < 2 || 2u + d[1] > n) break;
      number(d[0]);
      out += ' ';
      out.append(reinterpret_cast<const char *>(d + 2), d[1]);
      out += ' ';
      quoted(out, d + 2 + d[1], n - 2 - d[1]);
      return DNS_OK;
    }
    case T_OPT: {
      // Options: code, length, data (RFC 6891 6.1.2).
      size_t p = 0;
      while (p + 4 <= n && p + 4 + get16(d + p + 2) <= n) {
        if (p) out += ' ';
        number(get16(d + p));
        out += ':';
        hex(out, d + p + 4, get16(d + p + 2));
        p += 4u + get16(d + p + 2);
      }
      if (p == n) return DNS_OK;
      break;
    }
    default:
      break;
  }
  out = "\\# ";
  number(n);
  if (n) out += ' ';
  hex(out, d, n);
  return DNS_OK;
}

}  // namespace

DnsError dnsDecode(const uint8_t *message, size_t length, MessageFields &f) {
  if (length < HEADER) {
    f.number(F_DNS_ERROR, DNS_TRUNCATED);
    return DNS_TRUNCATED;
  }
  const Reader r{message, length};
  f.number(F_DNS_ID, get16(message));
  const uint16_t flags = get16(message + 2);
  f.number(F_DNS_FLAGS, flags);
  f.list16(F_DNS_COUNTS, message + 4, 4);
  uint32_t rcode = flags & 0xF;
  size_t at = HEADER;
  std::string name, text;
  DnsError error = DNS_OK;
  for (int section = 0; section < 4 && error == DNS_OK; section++) {
    const uint16_t count = get16(message + 4 + 2 * section);
    for (uint32_t i = 0; i < count; i++) {
      error = readName(r, &at, name);
      if (error != DNS_OK) break;
      const size_t fixed = section == 0 ? 4 : 10;
      if (at + fixed > length) {
        error = DNS_TRUNCATED;
        break;
      }
      const uint16_t type = get16(message + at), klass = get16(message + at + 2);
      f.number(F_DNS_SECTION, static_cast<uint64_t>(section));
      f.text(F_DNS_NAME, name.data(), name.size());
      f.number(F_DNS_TYPE, type);
      f.number(F_DNS_CLASS, klass);
      if (section == 0) {
        at += fixed;
        continue;
      }
      const uint32_t ttl = get32(message + at + 4);
      const size_t rdlength = get16(message + at + 8);
      at += fixed;
      f.number(F_DNS_TTL, ttl);
      if (at + rdlength > length) {
        error = DNS_TRUNCATED;
        break;
      }
      if (type == T_OPT) rcode |= (ttl >> 24) << 4;
      recordText(r, type, at, rdlength, text);
      f.text(F_DNS_DATA, text.data(), text.size());
      f.add(F_DNS_RAW, message + at, rdlength);
      at += rdlength;
    }
  }
  f.number(F_DNS_RCODE, rcode);
  if (error != DNS_OK) f.number(F_DNS_ERROR, error);
  return error;
}

namespace {

void emitMessage(int direction, const uint8_t *m, size_t length, const MessageSink &sink) {
  thread_local MessageFields f;  // reused: an engine runs on one thread at a time
  f.clear();
  const DnsError error = dnsDecode(m, length, f);
  sink.stats[MSTAT_DNS_MESSAGES]++;
  if (error != DNS_OK) sink.stats[MSTAT_DNS_MALFORMED]++;
  sink.emit(sink.context, MSG_DNS, direction, f);
}

}  // namespace

void dnsDatagram(int direction, const uint8_t *payload, size_t length, const MessageSink &sink) {
  if (length < HEADER) {
    sink.stats[MSTAT_DNS_MALFORMED]++;  // not even a header: no message
    return;
  }
  emitMessage(direction, payload, length, sink);
}

// Per direction: the bytes of the message being collected, its length
// prefix included. `lost`: a gap came, so message boundaries are unknown.
struct DnsStream {
  std::vector<uint8_t> pending[2];
  bool lost[2] = {false, false};
};

DnsStream *dnsStreamOpen() { return new DnsStream; }
void dnsStreamClose(DnsStream *s) { delete s; }

void dnsStreamData(DnsStream &s, int direction, const uint8_t *bytes, size_t length, const MessageSink &sink) {
  if (s.lost[direction]) return;
  std::vector<uint8_t> &p = s.pending[direction];
  while (length > 0) {
    if (p.size() < 2) {
      p.push_back(*bytes++);
      length--;
      continue;
    }
    const size_t want = 2u + get16(p.data());  // at most 65537: the bound is the prefix's
    if (p.size() == 2 && length >= want - 2) {
      // The whole message is in this piece: no copy.
      dnsDatagram(direction, bytes, want - 2, sink);
      bytes += want - 2;
      length -= want - 2;
      p.clear();
      continue;
    }
    const size_t take = std::min(length, want - p.size());
    p.insert(p.end(), bytes, bytes + take);
    bytes += take;
    length -= take;
    if (p.size() == want) {
      dnsDatagram(direction, p.data() + 2, want - 2, sink);
      p.clear();
    }
  }
}

void dnsStreamGap(DnsStream &s, int direction) {
  s.lost[direction] = true;
  s.pending[direction].clear();
}
