// HTTP/1.0 and 1.1 over one TCP connection (RFC 9112): request and status
// lines, header fields, message bodies by Content-Length, chunked transfer
// coding (with trailers) or the connection's close; requests and responses
// paired in order (keep-alive, pipelining), no body after HEAD, 1xx, 204 and
// 304, interim 1xx responses passed over, the bytes after a CONNECT's 2xx or
// a 101 not parsed. Bodies are decoded from the gzip and deflate content
// codings (RFC 9110 8.4.1) through zlib.
#include "analysers/http.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr size_t PIECE = 32 << 10;       // decoded bytes per MSG_HTTP_BODY
constexpr size_t CHUNK_LINE = 1024;      // a chunk-size line longer than this is malformed
constexpr int CLIENT_UNKNOWN = -1;

const char *const METHODS[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH",
                               "PROPFIND", "PROPPATCH", "MKCOL", "COPY", "MOVE", "LOCK", "UNLOCK", "REPORT",
                               "MKACTIVITY", "CHECKOUT", "MERGE", "SEARCH", "PURGE"};

enum Phase : uint8_t {
  HEAD,          // collecting a start line and header fields
  LENGTH,        // a body of `remaining` bytes
  CHUNK_SIZE,    // a chunk-size line
  CHUNK_DATA,    // `remaining` bytes of a chunk
  CHUNK_END,     // the CRLF after a chunk's data
  TRAILERS,      // trailer fields after the last chunk, up to an empty line
  UNTIL_CLOSE,   // a response body that ends with the connection
};

enum Coding : uint8_t { IDENTITY, GZIP, DEFLATE, OTHER };

// One direction: the message it is sending.
struct Side {
  Phase phase = HEAD;
  std::string head;        // start line and fields so far (HEAD), or the chunk line, or trailer bytes
  size_t scanned = 0;      // bytes of `head` already searched for the end of the head
  uint64_t remaining = 0;
  uint64_t index = 0;      // exchange of the message being sent
  int role = 0;            // 0 request, 1 response
  uint64_t decoded = 0, wire = 0;
  uint32_t flags = 0;
  Coding coding = IDENTITY;
  bool inflating = false;
  bool inflateFailed = false;
  z_stream z{};
  bool opaqueAfter = false;  // the connection turns opaque once this message's body ends
};

// A request that waits for its response.
struct Asked {
  uint64_t index;
  bool head;     // HEAD: no body in the response
  bool connect;  // CONNECT: a 2xx makes the connection a tunnel
};

}  // namespace

struct HttpConnection {
  int client = CLIENT_UNKNOWN;  // direction of the requests
  bool stopped = false;         // no more parsing: malformed, a gap, a tunnel or another protocol
  uint64_t nextIndex = 0;
  std::deque<Asked> asked;
  Side side[2];
  MessageFields fields;  // scratch
  uint8_t out[PIECE];    // inflate output
};

namespace {

bool token(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool startsWith(const uint8_t *b, size_t n, const char *word) {
  const size_t w = std::strlen(word);
  return std::memcmp(b, word, std::min(n, w)) == 0;
}

bool sameText(const std::string &a, const char *b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) b--;
  return s.substr(a, b - a);
}

// The last comma-separated element of a field value, lowercase and trimmed.
std::string lastElement(const std::string &v) {
  const size_t comma = v.rfind(',');
  std::string e = trim(comma == std::string::npos ? v : v.substr(comma + 1));
  for (char &c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

void stopInflate(Side &s) {
  if (s.inflating) inflateEnd(&s.z);
  s.inflating = false;
}

void emitBody(HttpConnection &c, int dir, const uint8_t *bytes, size_t n, const MessageSink &sink) {
  Side &s = c.side[dir];
  const auto bound = static_cast<uint64_t>(std::max<int64_t>(0, sink.settings->values[MSET_MAX_BODY]));
  const uint64_t before = s.decoded;
  s.decoded += n;
  if (before >= bound) {
    s.flags |= HTTP_BODY_TRUNCATED;
    return;
  }
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(n, bound - before));
  if (keep < n) s.flags |= HTTP_BODY_TRUNCATED;
  for (size_t at = 0; at < keep; at += PIECE) {
    c.fields.clear();
    c.fields.number(F_HTTP_INDEX, s.index);
    c.fields.number(F_HTTP_ROLE, static_cast<uint64_t>(s.role));
    c.fields.add(F_HTTP_DATA, bytes + at, std::min(PIECE, keep - at));
    sink.emit(sink.context, MSG_HTTP_BODY, dir, c.fields);
  }
}

// Body bytes as on the wire: decoded from their content coding, then handed on.
void bodyBytes(HttpConnection &c, int dir, const uint8_t *bytes, size_t n, const MessageSink &sink) {
  Side &s = c.side[dir];
  s.wire += n;
  if (s.coding != GZIP && s.coding != DEFLATE) {
    emitBody(c, dir, bytes, n, sink);
    return;
  }
  if (s.inflateFailed) return;
  if (!s.inflating && n > 0) {
    // deflate is meant to be zlib-wrapped (RFC 9110 8.4.1.2); some servers send it raw.
    int bits = 15 + 16;
    // A zlib header's first byte: method 8, a window of at most 32 KiB.
    if (s.coding == DEFLATE) bits = (bytes[0] & 0x0F) == 8 && (bytes[0] >> 4) <= 7 ? 15 : -15;
    s.z = z_stream{};
    if (inflateInit2(&s.z, bits) != Z_OK) {
      s.inflateFailed = true;
      s.flags |= HTTP_BODY_DECODE_ERROR;
      return;
    }
    s.inflating = true;
  }
  s.z.next_in = const_cast<Bytef *>(bytes);
  s.z.avail_in = static_cast<uInt>(n);
  while (s.inflating && s.z.avail_in > 0) {
    s.z.next_out = c.out;
    s.z.avail_out = sizeof c.out;
    const int r = inflate(&s.z, Z_NO_FLUSH);
    const size_t made = sizeof c.out - s.z.avail_out;
    if (made) emitBody(c, dir, c.out, made, sink);
    if (r == Z_STREAM_END) {
      // A gzip body may hold several members.
      if (s.coding == GZIP && s.z.avail_in > 0 && inflateReset(&s.z) == Z_OK) continue;
      stopInflate(s);
    } else if (r != Z_OK && !(r == Z_BUF_ERROR && made > 0)) {
      s.inflateFailed = true;
      s.flags |= HTTP_BODY_DECODE_ERROR;
      sink.stats[MSTAT_HTTP_DECODE_ERRORS]++;
      stopInflate(s);
    }
  }
}

void bodyEnd(HttpConnection &c, int dir, uint32_t extra, const MessageSink &sink) {
  Side &s = c.side[dir];
  stopInflate(s);
  s.flags |= extra;
  if (s.flags & HTTP_BODY_TRUNCATED) sink.stats[MSTAT_HTTP_TRUNCATED]++;
  c.fields.clear();
  c.fields.number(F_HTTP_INDEX, s.index);
  c.fields.number(F_HTTP_ROLE, static_cast<uint64_t>(s.role));
  c.fields.number(F_HTTP_BODY_BYTES, s.decoded);
  c.fields.number(F_HTTP_WIRE_BYTES, s.wire);
  c.fields.number(F_HTTP_FLAGS, s.flags);
  sink.emit(sink.context, MSG_HTTP_BODY_END, dir, c.fields);
  const bool opaque = s.opaqueAfter;
  s = Side{};
  if (opaque) c.stopped = true;
}

void malformed(HttpConnection &c, const MessageSink &sink) {
  if (!c.stopped) sink.stats[MSTAT_HTTP_MALFORMED]++;
  c.stopped = true;
}

// The head of `s` is complete (without its final empty line): parse it,
// emit the message, and set up its body. False when it is not HTTP.
bool headDone(HttpConnection &c, int dir, const MessageSink &sink) {
  Side &s = c.side[dir];
  std::string &h = s.head;
  // Lines, CRLF or bare LF.
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < h.size()) {
    size_t nl = h.find('\n', at);
    if (nl == std::string::npos) nl = h.size();
    std::string line = h.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = nl + 1;
  }
  if (lines.empty()) return false;
  const std::string &start = lines[0];
  const size_t sp1 = start.find(' ');
  if (sp1 == std::string::npos) return false;
  const bool request = dir == c.client;
  MessageFields &f = c.fields;
  f.clear();
  std::string version;
  int status = 0;
  Asked asked{0, false, false};
  if (request) {
    const size_t sp2 = start.rfind(' ');
    if (sp2 == sp1) return false;
    const std::string method = start.substr(0, sp1), uri = start.substr(sp1 + 1, sp2 - sp1 - 1);
    version = start.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), token) || version.rfind("HTTP/1.", 0) != 0) return false;
    s.index = c.nextIndex++;
    s.role = 0;
    f.number(F_HTTP_INDEX, s.index);
    f.text(F_HTTP_METHOD, method.data(), method.size());
    f.text(F_HTTP_URI, uri.data(), uri.size());
    f.text(F_HTTP_VERSION, version.data(), version.size());
    asked = {s.index, method == "HEAD", method == "CONNECT"};
  } else {
    version = start.substr(0, sp1);
    if (version.rfind("HTTP/", 0) != 0 || start.size() < sp1 + 4) return false;
    const std::string code = start.substr(sp1 + 1, 3);
    if (!std::all_of(code.begin(), code.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return false;
    status = std::stoi(code);
    const std::string reason = start.size() > sp1 + 5 ? start.substr(sp1 + 5) : std::string();
    if (status >= 100 && status < 200 && status != 101) {
      s.head.clear();  // interim: the final response follows
      s.scanned = 0;
      return true;
    }
    if (!c.asked.empty()) {
      asked = c.asked.front();
      c.asked.pop_front();
    } else {
      asked = {c.nextIndex++, false, false};  // its request was not seen
    }
    s.index = asked.index;
    s.role = 1;
    f.number(F_HTTP_INDEX, s.index);
    f.text(F_HTTP_VERSION, version.data(), version.size());
    f.number(F_HTTP_STATUS, static_cast<uint64_t>(status));
    f.text(F_HTTP_REASON, reason.data(), reason.size());
  }
  // Header fields, obsolete line folding joined (RFC 9112 5.2).
  std::string contentLength, transfer, encoding, upgrade;
  bool lengthConflict = false;
  std::vector<std::pair<std::string, std::string>> fieldList;
  for (size_t i = 1; i < lines.size(); i++) {
    const std::string &line = lines[i];
    if ((line[0] == ' ' || line[0] == '\t') && !fieldList.empty()) {
      fieldList.back().second += " " + trim(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || !std::all_of(line.begin(), line.begin() + static_cast<long>(colon), token)) {
      return false;
    }
    fieldList.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
  }
  for (const auto &[name, value] : fieldList) {
    f.text(F_HTTP_HEADER_NAME, name.data(), name.size());
    f.text(F_HTTP_HEADER_VALUE, value.data(), value.size());
    if (sameText(name, "Content-Length")) {
      if (!contentLength.empty() && contentLength != value) lengthConflict = true;
      contentLength = value;
    } else if (sameText(name, "Transfer-Encoding")) {
      transfer = transfer.empty() ? value : transfer + ", " + value;
    } else if (sameText(name, "Content-Encoding")) {
      encoding = encoding.empty() ? value : encoding + ", " + value;
    } else if (sameText(name, "Upgrade")) {
      upgrade = value;
    }
  }
  sink.stats[request ? MSTAT_HTTP_REQUESTS : MSTAT_HTTP_RESPONSES]++;
  sink.emit(sink.context, request ? MSG_HTTP_REQUEST : MSG_HTTP_RESPONSE, dir, f);
  s.head.clear();
  s.scanned = 0;
  if (request) c.asked.push_back(asked);

  const std::string coding = lastElement(encoding);
  s.coding = encoding.empty() || coding == "identity" ? IDENTITY
             : (coding == "gzip" || coding == "x-gzip") && encoding.find(',') == std::string::npos ? GZIP
             : coding == "deflate" && encoding.find(',') == std::string::npos ? DEFLATE : OTHER;
  if (s.coding == OTHER) s.flags |= HTTP_BODY_UNDECODED;
  // Where the body ends (RFC 9112 6.3).
  const bool tunnel = !request && ((asked.connect && status >= 200 && status < 300) || status == 101);
  if (!request && (asked.head || status == 204 || status == 304 || tunnel)) {
    s.opaqueAfter = tunnel;
    bodyEnd(c, dir, 0, sink);
    return true;
  }
  if (!transfer.empty()) {
    if (lastElement(transfer) == "chunked") {
      s.phase = CHUNK_SIZE;
      return true;
    }
    if (request) return false;  // a request must say where its body ends
    s.phase = UNTIL_CLOSE;
    return true;
  }
  if (!contentLength.empty()) {
    char *end = nullptr;
    const unsigned long long n = std::strtoull(contentLength.c_str(), &end, 10);
    if (lengthConflict || *end != '\0' || !std::isdigit(static_cast<unsigned char>(contentLength[0]))) return false;
    if (n == 0) {
      bodyEnd(c, dir, 0, sink);
    } else {
      s.phase = LENGTH;
      s.remaining = n;
    }
    return true;
  }
  if (request) {
    bodyEnd(c, dir, 0, sink);
  } else {
    s.phase = UNTIL_CLOSE;
  }
  (void)upgrade;  // a 101 answers an Upgrade; the request itself goes on as usual
  return true;
}

// Consumes bytes of `dir`; returns how many (all, unless parsing stopped).
size_t step(HttpConnection &c, int dir, const uint8_t *b, size_t n, const MessageSink &sink) {
  Side &s = c.side[dir];
  switch (s.phase) {
    case HEAD: {
      // Empty lines before a start line are ignored (RFC 9112 2.2).
      size_t i = 0;
      if (s.head.empty()) {
        while (i < n && (b[i] == '\r' || b[i] == '\n')) i++;
        if (i == n) return n;
      }
      const auto bound = static_cast<size_t>(std::max<int64_t>(64, sink.settings->values[MSET_MAX_HEADER]));
      // The end of the head: an empty line, found from where the last search stopped.
      const size_t before = s.head.size();
      const size_t take = std::min(n - i, bound + 4 - std::min(bound + 4, before));
      s.head.append(reinterpret_cast<const char *>(b + i), take);
      // An end may straddle the pieces: "\n\r" before, "\n" now.
      const size_t from = s.scanned >= 2 ? s.scanned - 2 : 0;
      for (size_t k = from; k < s.head.size(); k++) {
        if (s.head[k] != '\n') continue;
        size_t e = k + 1;
        if (e < s.head.size() && s.head[e] == '\r') e++;
        if (e < s.head.size() && s.head[e] == '\n') {
          // Head ends at k; the rest belongs to what follows.
          const size_t used = e + 1 - before;  // bytes of this call's piece (from i) that were the head
          s.head.resize(k);
          if (!headDone(c, dir, sink)) {
            malformed(c, sink);
            return n;
          }
          return i + used;
        }
      }
      s.scanned = s.head.size();
      if (s.head.size() > bound) malformed(c, sink);
      return n;
    }
    case LENGTH: {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, s.remaining));
      bodyBytes(c, dir, b, take, sink);
      s.remaining -= take;
      if (s.remaining == 0) bodyEnd(c, dir, 0, sink);
      return take;
    }
    case UNTIL_CLOSE:
      bodyBytes(c, dir, b, n, sink);
      return n;
    case CHUNK_SIZE:
    case CHUNK_END:
    case TRAILERS: {
      const uint8_t *nl = static_cast<const uint8_t *>(std::memchr(b, '\n', n));
      const size_t take = nl ? static_cast<size_t>(nl - b) + 1 : n;
      s.head.append(reinterpret_cast<const char *>(b), take);
      s.wire += take;
      if (!nl) {
        if (s.head.size() > CHUNK_LINE && s.phase != TRAILERS) malformed(c, sink);
        if (static_cast<int64_t>(s.head.size()) > sink.settings->values[MSET_MAX_HEADER]) malformed(c, sink);
        return take;
      }
      std::string line = s.head;
      s.head.clear();
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      if (s.phase == CHUNK_END) {
        if (!line.empty()) malformed(c, sink);
        s.phase = CHUNK_SIZE;
      } else if (s.phase == TRAILERS) {
        if (line.empty()) bodyEnd(c, dir, 0, sink);  // trailer fields are not reported
      } else {
        char *end = nullptr;
        const unsigned long long size = std::strtoull(line.c_str(), &end, 16);
        if (end == line.c_str() || (*end != '\0' && *end != ';' && *end != ' ' && *end != '\t')) {
          malformed(c, sink);
        } else if (size == 0) {
          s.phase = TRAILERS;
        } else {
          s.phase = CHUNK_DATA;
          s.remaining = size;
        }
      }
      return take;
    }
    case CHUNK_DATA: {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, s.remaining));
      bodyBytes(c, dir, b, take, sink);
      s.remaining -= take;
      if (s.remaining == 0) s.phase = CHUNK_END;
      return take;
    }
  }
  return n;
}

bool isRequestStart(const uint8_t *b, size_t n) {
  for (const char *m : METHODS) {
    const size_t w = std::strlen(m);
    if (n <= w ? startsWith(b, n, m) : (std::memcmp(b, m, w) == 0 && b[w] == ' ')) return true;
  }
  return false;
}

}  // namespace

bool httpLooks(const uint8_t *bytes, size_t length) {
  return length > 0 && (isRequestStart(bytes, length) || startsWith(bytes, length, "HTTP/"));
}

HttpConnection *httpOpen() { return new HttpConnection; }

void httpClose(HttpConnection *c) {
  if (!c) return;
  for (Side &s : c->side) stopInflate(s);
  delete c;
}

void httpData(HttpConnection &c, int dir, const uint8_t *bytes, size_t length, const MessageSink &sink) {
  if (c.stopped || length == 0) return;
  if (c.client == CLIENT_UNKNOWN) {
    // The side that asks first is the client; a status line first names the server.
    size_t blank = 0;
    while (blank < length && (bytes[blank] == '\r' || bytes[blank] == '\n')) blank++;
    if (blank == length) return;
    bytes += blank;
    length -= blank;
    if (isRequestStart(bytes, length)) {
      c.client = dir;
    } else if (startsWith(bytes, length, "HTTP/")) {
      c.client = 1 - dir;
    } else {
      malformed(c, sink);
      return;
    }
  }
  while (length > 0 && !c.stopped) {
    const size_t used = step(c, dir, bytes, length, sink);
    bytes += used;
    length -= used;
  }
}

void httpGap(HttpConnection &c, int, uint64_t, const MessageSink &sink) {
  if (c.stopped) return;
  sink.stats[MSTAT_HTTP_GAPS]++;
  for (int d = 0; d < 2; d++) {
    if (c.side[d].phase != HEAD) bodyEnd(c, d, HTTP_BODY_ABORTED, sink);
  }
  c.stopped = true;
}

void httpEnd(HttpConnection &c, const MessageSink &sink) {
  if (c.stopped) return;
  for (int d = 0; d < 2; d++) {
    const Phase p = c.side[d].phase;
    if (p == UNTIL_CLOSE) {
      bodyEnd(c, d, 0, sink);
    } else if (p != HEAD) {
      bodyEnd(c, d, HTTP_BODY_ABORTED, sink);
    }
  }
  c.stopped = true;
}
