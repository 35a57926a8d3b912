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
#include <string_view>
#include <strings.h>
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

// One direction: the message it is sending. What every piece reads comes
// first (the state is cold at each piece of each of many connections); the
// body's decoding after.
struct Side {
  Phase phase = HEAD;
  Coding coding = IDENTITY;
  bool inflateFailed = false;
  bool opaqueAfter = false;  // the connection turns opaque once this message's body ends
  int role = 0;              // 0 request, 1 response
  uint32_t flags = 0;
  uint64_t remaining = 0;
  uint64_t index = 0;        // exchange of the message being sent
  uint64_t decoded = 0, wire = 0;
  size_t scanned = 0;        // bytes of `head` already searched for the end of the head
  std::string head;          // start line and fields so far (HEAD), or the chunk line, or trailer bytes
  std::string held;          // decoded body bytes not yet handed on (less than PIECE)
  z_stream *z = nullptr;     // the inflater of an encoded body in progress
};

// A request that waits for its response.
struct Asked {
  uint64_t index;
  bool head;     // HEAD: no body in the response
  bool connect;  // CONNECT: a 2xx makes the connection a tunnel
};

}  // namespace

constexpr size_t MAX_ASKED = 16;  // requests waiting for their responses; more is not a client we follow

struct HttpConnection {
  int client = CLIENT_UNKNOWN;  // direction of the requests
  bool stopped = false;         // no more parsing: malformed, a gap, a tunnel or another protocol
  uint64_t nextIndex = 0;
  size_t askedHead = 0, askedCount = 0;
  Side side[2];
  Asked asked[MAX_ASKED];       // a ring: the oldest at askedHead
};



namespace {

// Scratch of the parsers, shared by the connections of a thread (an engine
// runs on one at a time): a connection's own would be cold at each message.
struct HttpScratch {
  MessageFields fields;
  std::vector<std::pair<std::string_view, std::string_view>> headerViews;
  std::deque<std::string> folded;  // folded values made by headDone
};
thread_local HttpScratch scratch;

// Which bytes are token characters, by value: a lookup per byte of every
// method and field name rather than a search of the symbols.
struct TokenTable {
  bool is[256];
  TokenTable() {
    for (int c = 0; c < 256; c++) {
      // (strchr also finds the symbols' terminator: a NUL is no token character.)
      is[c] = c != 0 && (std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
    }
  }
};
const TokenTable TOKENS;

bool token(char c) { return TOKENS.is[static_cast<unsigned char>(c)]; }

bool startsWith(const uint8_t *b, size_t n, const char *word) {
  const size_t w = std::strlen(word);
  return std::memcmp(b, word, std::min(n, w)) == 0;
}




// Inflaters not in use, ready for inflateReset2: making one allocates its
// 32 KiB window, too much to do per body, and too much to keep per
// connection. An engine runs on one thread at a time.
struct SpareInflaters {
  std::vector<z_stream *> spare;
  ~SpareInflaters() {
    for (z_stream *z : spare) {
      inflateEnd(z);
      delete z;
    }
  }
};
thread_local SpareInflaters inflaters;
constexpr size_t SPARE_INFLATERS = 16;
thread_local uint8_t inflated[PIECE];  // inflate's output, handed on at once

z_stream *takeInflater(int bits) {
  while (!inflaters.spare.empty()) {
    z_stream *z = inflaters.spare.back();
    inflaters.spare.pop_back();
    if (inflateReset2(z, bits) == Z_OK) return z;
    inflateEnd(z);
    delete z;
  }
  auto *z = new z_stream{};
  if (inflateInit2(z, bits) == Z_OK) return z;
  delete z;
  return nullptr;
}

void stopInflate(Side &s) {
  if (!s.z) return;
  if (inflaters.spare.size() < SPARE_INFLATERS) {
    inflaters.spare.push_back(s.z);
  } else {
    inflateEnd(s.z);
    delete s.z;
  }
  s.z = nullptr;
}

// Begins the fields of a body message of `dir` with the bytes held.
void emitPiece(HttpConnection &c, int dir) {
  Side &s = c.side[dir];
  scratch.fields.clear();
  scratch.fields.number(F_HTTP_INDEX, s.index);
  scratch.fields.number(F_HTTP_ROLE, static_cast<uint64_t>(s.role));
  if (!s.held.empty()) scratch.fields.add(F_HTTP_DATA, s.held.data(), s.held.size());
  s.held.clear();
}

// Decoded body bytes: held until a piece is full (the last piece goes with
// the body's end), as far as the body bound lets them through.
void emitBody(HttpConnection &c, int dir, const uint8_t *bytes, size_t n, const MessageSink &sink) {
  Side &s = c.side[dir];
  const auto bound = static_cast<uint64_t>(std::max<int64_t>(0, sink.settings->values[MSET_MAX_BODY]));
  const uint64_t before = s.decoded;
  s.decoded += n;
  if (before >= bound) {
    s.flags |= HTTP_BODY_TRUNCATED;
    return;
  }
  size_t keep = static_cast<size_t>(std::min<uint64_t>(n, bound - before));
  if (keep < n) s.flags |= HTTP_BODY_TRUNCATED;
  while (keep > 0) {
    const size_t take = std::min(keep, PIECE - s.held.size());
    s.held.append(reinterpret_cast<const char *>(bytes), take);
    bytes += take;
    keep -= take;
    if (s.held.size() == PIECE) {
      emitPiece(c, dir);
      sink.emit(sink.context, MSG_HTTP_BODY, dir, scratch.fields);
    }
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
  if (!s.z && n > 0) {
    // deflate is meant to be zlib-wrapped (RFC 9110 8.4.1.2); some servers send it raw.
    int bits = 15 + 16;
    // A zlib header's first byte: method 8, a window of at most 32 KiB.
    if (s.coding == DEFLATE) bits = (bytes[0] & 0x0F) == 8 && (bytes[0] >> 4) <= 7 ? 15 : -15;
    s.z = takeInflater(bits);
    if (!s.z) {
      s.inflateFailed = true;
      s.flags |= HTTP_BODY_DECODE_ERROR;
      return;
    }
  }
  if (!s.z) return;  // the body's encoded stream has ended: what follows is ignored
  z_stream &z = *s.z;
  z.next_in = const_cast<Bytef *>(bytes);
  z.avail_in = static_cast<uInt>(n);
  while (s.z && z.avail_in > 0) {
    z.next_out = inflated;
    z.avail_out = sizeof inflated;
    const int r = inflate(&z, Z_NO_FLUSH);
    const size_t made = sizeof inflated - z.avail_out;
    if (made) emitBody(c, dir, inflated, made, sink);
    if (r == Z_STREAM_END) {
      // A gzip body may hold several members.
      if (s.coding == GZIP && z.avail_in > 0 && inflateReset(&z) == Z_OK) continue;
      stopInflate(s);
      s.inflateFailed = true;  // done: bytes after the end are not decoded
    } else if (r != Z_OK && !(r == Z_BUF_ERROR && made > 0)) {
      s.inflateFailed = true;
      s.flags |= HTTP_BODY_DECODE_ERROR;
      sink.stats[MSTAT_HTTP_DECODE_ERRORS]++;
      stopInflate(s);
    }
  }
}

// The end fields of the body of `dir`'s message, after what `f` holds.
void endFields(Side &s, uint32_t extra, const MessageSink &sink, MessageFields &f) {
  stopInflate(s);
  s.flags |= extra;
  if (s.flags & HTTP_BODY_TRUNCATED) sink.stats[MSTAT_HTTP_TRUNCATED]++;
  f.number(F_HTTP_BODY_BYTES, s.decoded);
  f.number(F_HTTP_WIRE_BYTES, s.wire);
  f.number(F_HTTP_FLAGS, s.flags);
}

// The message of `dir` is done: ready for the next.
void nextMessage(HttpConnection &c, int dir) {
  Side &s = c.side[dir];
  const bool opaque = s.opaqueAfter;
  s.phase = HEAD;
  s.head.clear();
  s.scanned = 0;
  s.remaining = s.decoded = s.wire = 0;
  s.flags = 0;
  s.coding = IDENTITY;
  s.inflateFailed = s.opaqueAfter = false;
  if (opaque) c.stopped = true;
}

void bodyEnd(HttpConnection &c, int dir, uint32_t extra, const MessageSink &sink) {
  Side &s = c.side[dir];
  emitPiece(c, dir);
  endFields(s, extra, sink, scratch.fields);
  sink.emit(sink.context, MSG_HTTP_BODY_END, dir, scratch.fields);
  nextMessage(c, dir);
}

void malformed(HttpConnection &c, const MessageSink &sink) {
  if (!c.stopped) sink.stats[MSTAT_HTTP_MALFORMED]++;
  c.stopped = true;
}

// A view's blanks (and a line's CR) trimmed at both ends.
std::string_view trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

bool sameName(std::string_view a, const char *b) {
  const size_t n = std::strlen(b);
  return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

// The last comma-separated element of a field value, trimmed.
std::string_view lastOf(std::string_view v) {
  const size_t comma = v.rfind(',');
  return trimmed(comma == std::string_view::npos ? v : v.substr(comma + 1));
}

// The head `h` of `dir`'s message is complete (without its final empty line): parse it,
// emit the message, and set up its body. False when it is not HTTP. Works
// on views of the head: no allocation but for folded lines.
bool headDone(HttpConnection &c, int dir, std::string_view h, const MessageSink &sink) {
  Side &s = c.side[dir];
  // The start line, then field lines; CRLF or bare LF.
  size_t nl = h.find('\n');
  const std::string_view start = trimmed(h.substr(0, nl));
  const size_t sp1 = start.find(' ');
  if (sp1 == std::string_view::npos) return false;
  const bool request = dir == c.client;
  MessageFields &f = scratch.fields;
  f.clear();
  int status = 0;
  Asked asked{0, false, false};
  if (request) {
    const size_t sp2 = start.rfind(' ');
    if (sp2 == sp1) return false;
    const std::string_view method = start.substr(0, sp1), uri = start.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = start.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), token) || version.substr(0, 7) != "HTTP/1.") return false;
    s.index = c.nextIndex++;
    s.role = 0;
    f.number(F_HTTP_INDEX, s.index);
    f.text(F_HTTP_METHOD, method.data(), method.size());
    f.text(F_HTTP_URI, uri.data(), uri.size());
    f.text(F_HTTP_VERSION, version.data(), version.size());
    asked = {s.index, method == "HEAD", method == "CONNECT"};
  } else {
    const std::string_view version = start.substr(0, sp1);
    if (version.substr(0, 5) != "HTTP/" || start.size() < sp1 + 4) return false;
    const std::string_view code = start.substr(sp1 + 1, 3);
    if (!std::all_of(code.begin(), code.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return false;
    status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    const std::string_view reason = start.size() > sp1 + 5 ? start.substr(sp1 + 5) : std::string_view();
    if (status >= 100 && status < 200 && status != 101) {
      s.head.clear();  // interim: the final response follows
      s.scanned = 0;
      return true;
    }
    if (c.askedCount > 0) {
      asked = c.asked[c.askedHead];
      c.askedHead = (c.askedHead + 1) % MAX_ASKED;
      c.askedCount--;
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
  // Header fields; a line of obsolete folding (RFC 9112 5.2) joins the one before.
  std::vector<std::pair<std::string_view, std::string_view>> &fields = scratch.headerViews;
  fields.clear();
  scratch.folded.clear();
  while (nl != std::string_view::npos) {
    const size_t from = nl + 1;
    nl = h.find('\n', from);
    const std::string_view line = h.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    if (line.empty() || line == "\r") continue;
    if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
      scratch.folded.emplace_back(std::string(fields.back().second) + " " + std::string(trimmed(line)));
      fields.back().second = scratch.folded.back();
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::all_of(line.begin(), line.begin() + colon, token)) return false;
    fields.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  }
  std::string_view contentLength, transfer, encoding;
  bool lengthConflict = false, manyTransfer = false, manyEncoding = false;
  for (const auto &[name, value] : fields) {
    f.text(F_HTTP_HEADER_NAME, name.data(), name.size());
    f.text(F_HTTP_HEADER_VALUE, value.data(), value.size());
    if (sameName(name, "Content-Length")) {
      if (!contentLength.empty() && contentLength != value) lengthConflict = true;
      contentLength = value;
    } else if (sameName(name, "Transfer-Encoding")) {
      manyTransfer = !transfer.empty();
      transfer = value;
    } else if (sameName(name, "Content-Encoding")) {
      manyEncoding = manyEncoding || !encoding.empty();
      encoding = value;
    }
  }
  sink.stats[request ? MSTAT_HTTP_REQUESTS : MSTAT_HTTP_RESPONSES]++;
  if (request) {
    if (c.askedCount == MAX_ASKED) return false;
    c.asked[(c.askedHead + c.askedCount++) % MAX_ASKED] = asked;
  }

  // One coding of gzip or deflate is decoded; identity is none; others stay as sent.
  const std::string_view coding = lastOf(encoding);
  const bool single = !manyEncoding && encoding.find(',') == std::string_view::npos;
  s.coding = encoding.empty() || sameName(coding, "identity") ? IDENTITY
             : single && (sameName(coding, "gzip") || sameName(coding, "x-gzip")) ? GZIP
             : single && sameName(coding, "deflate") ? DEFLATE : OTHER;
  if (s.coding == OTHER) s.flags |= HTTP_BODY_UNDECODED;
  const bool chunked = !transfer.empty() && sameName(lastOf(transfer), "chunked");
  (void)manyTransfer;  // several Transfer-Encoding lines: the last names the framing
  unsigned long long length = 0;
  if (transfer.empty() && !contentLength.empty()) {
    if (lengthConflict || !std::all_of(contentLength.begin(), contentLength.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) ||
        contentLength.size() > 18) {
      return false;
    }
    for (char ch : contentLength) length = length * 10 + static_cast<unsigned>(ch - '0');
  }
  // Where the body ends (RFC 9112 6.3).
  const bool tunnel = !request && ((asked.connect && status >= 200 && status < 300) || status == 101);
  bool none = false;  // no body: the head message carries the end's fields
  if (!request && (asked.head || status == 204 || status == 304 || tunnel)) {
    s.opaqueAfter = tunnel;
    none = true;
  } else if (chunked) {
    s.phase = CHUNK_SIZE;
  } else if (!transfer.empty()) {
    if (request) return false;  // a request must say where its body ends
    s.phase = UNTIL_CLOSE;
  } else if (!contentLength.empty()) {
    none = length == 0;
    s.phase = LENGTH;
    s.remaining = length;
  } else if (request) {
    none = true;
  } else {
    s.phase = UNTIL_CLOSE;
  }
  s.head.clear();
  s.scanned = 0;
  if (none) endFields(s, 0, sink, f);
  sink.emit(sink.context, request ? MSG_HTTP_REQUEST : MSG_HTTP_RESPONSE, dir, f);
  if (none) nextMessage(c, dir);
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
      // The end of the head: an empty line, found from where the last search
      // stopped, over the bytes held and this piece; only the head's bytes
      // are copied.
      const size_t before = s.head.size();
      const size_t avail = std::min(n - i, bound + 4 - std::min(bound + 4, before));
      const uint8_t *piece = b + i;
      auto at = [&](size_t k) { return k < before ? static_cast<uint8_t>(s.head[k]) : piece[k - before]; };
      const size_t total = before + avail;
      // An end may straddle the pieces: "\n\r" before, "\n" now.
      for (size_t k = s.scanned >= 2 ? s.scanned - 2 : 0; k < total; k++) {
        if (k >= before) {
          const void *nl = std::memchr(piece + (k - before), '\n', total - k);
          if (!nl) break;
          k = before + static_cast<size_t>(static_cast<const uint8_t *>(nl) - piece);
        } else if (at(k) != '\n') {
          continue;
        }
        size_t e = k + 1;
        if (e < total && at(e) == '\r') e++;
        if (e < total && at(e) == '\n') {
          // The head ends at k; what follows its empty line is the body's.
          // A head within this piece is read where it lies.
          const size_t used = e + 1 - before;
          std::string_view head(reinterpret_cast<const char *>(piece), k);
          if (before > 0) {
            s.head.append(reinterpret_cast<const char *>(piece), used);
            s.head.resize(k);
            head = s.head;
          }
          if (!headDone(c, dir, head, sink)) {
            malformed(c, sink);
            return n;
          }
          return i + used;
        }
      }
      s.head.append(reinterpret_cast<const char *>(piece), avail);
      s.scanned = s.head.size();
      if (s.head.size() > bound) malformed(c, sink);
      return n;
    }
    case LENGTH: {
      const auto bound = static_cast<uint64_t>(std::max<int64_t>(0, sink.settings->values[MSET_MAX_BODY]));
      if (s.held.empty() && s.coding == IDENTITY && s.remaining <= n && s.decoded + s.remaining <= bound) {
        // The rest of the body lies in this piece: straight into the end's message.
        const auto take = static_cast<size_t>(s.remaining);
        s.wire += take;
        s.decoded += take;
        scratch.fields.clear();
        scratch.fields.number(F_HTTP_INDEX, s.index);
        scratch.fields.number(F_HTTP_ROLE, static_cast<uint64_t>(s.role));
        scratch.fields.add(F_HTTP_DATA, b, take);
        endFields(s, 0, sink, scratch.fields);
        sink.emit(sink.context, MSG_HTTP_BODY_END, dir, scratch.fields);
        nextMessage(c, dir);
        return take;
      }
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
