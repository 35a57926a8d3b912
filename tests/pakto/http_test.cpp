// Tests of the HTTP analyser: exchanges fed as stream bytes, whole and one
// byte at a time, with keep-alive, pipelining, every way a body ends,
// gzip and deflate bodies, tunnels, gaps, bounds and bytes that are not HTTP.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "analysers/http.h"
#include "message_fields.h"

namespace {

// One piece of the conversation: direction (0: client) and bytes.
struct Piece {
  int dir;
  std::string bytes;
};

// `m` is a shorthand bound to this object's own sink. A copied Conn would still refer to the
// messages of the one it was copied from.
struct Conn {
  CollectingSink sink;
  std::vector<Message> &m = sink.messages;
};

// Feeds the pieces whole or one byte at a time, then the end unless `open`.
void feed(Conn &r, const std::vector<Piece> &pieces, bool byteWise, bool end = true) {
  // One parser serves both directions of the conversation, which lets it match responses to the
  // requests before them.
  HttpConnection *c = httpOpen();
  for (const Piece &p : pieces) {
    const auto *b = reinterpret_cast<const uint8_t *>(p.bytes.data());
    if (byteWise) {
      // One call per byte puts a call boundary at every position, including inside a line ending,
      // a chunk size or a compressed body, so the parser must carry its state across all of them.
      for (size_t i = 0; i < p.bytes.size(); i++) httpData(*c, p.dir, b + i, 1, r.sink.sink);
    } else {
      httpData(*c, p.dir, b, p.bytes.size(), r.sink.sink);
    }
  }
  // The end of the stream can itself produce messages: a body that runs until the close, or one
  // cut short, gets its end message here.
  if (end) httpEnd(*c, r.sink.sink);
  httpClose(c);
}

// `bits` is zlib's windowBits and selects the wrapping: 15 + 16 writes gzip, 15 a zlib header, -15
// raw deflate.
std::string compress(const std::string &text, int bits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
  // deflate is called once with Z_FINISH, so the output must fit at once; the 64 spare bytes cover
  // the wrapping and the overhead on the short texts used here.
  std::string out(text.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A compact summary of the messages: kind, index, and what matters of each.
std::vector<std::string> summary(const std::vector<Message> &ms) {
  std::vector<std::string> out;
  // Body text gathers here per role, 0 for the request and 1 for the response, until that message
  // ends. Body pieces add no line of their own, so the summary is the same however the parser
  // split the body.
  std::string body[2];
  auto end = [&](const Message &m, uint64_t role, const std::string &index) {
    // Prints the body, then decoded bytes over wire bytes, then the flags: "end-resp 0 [hello] 5/5
    // flags 0". The two counts differ for compressed or chunked bodies.
    out.push_back(std::string(role ? "end-resp " : "end-req ") + index + " [" + body[role] + "] " +
                  std::to_string(m.number(F_HTTP_BODY_BYTES)) + "/" + std::to_string(m.number(F_HTTP_WIRE_BYTES)) +
                  " flags " + std::to_string(m.number(F_HTTP_FLAGS)));
    // Without this the next message of the same role on the connection would start with the old
    // body.
    body[role].clear();
  };
  for (const Message &m : ms) {
    const std::string index = std::to_string(m.number(F_HTTP_INDEX));
    switch (m.kind) {
      case MSG_HTTP_REQUEST:
        out.push_back("req " + index + " " + m.text(F_HTTP_METHOD) + " " + m.text(F_HTTP_URI) + " " +
                      m.text(F_HTTP_VERSION));
        if (m.has(F_HTTP_FLAGS)) end(m, 0, index);  // no body: its end came with the head
        break;
      case MSG_HTTP_RESPONSE:
        out.push_back("resp " + index + " " + std::to_string(m.number(F_HTTP_STATUS)) + " " + m.text(F_HTTP_REASON));
        if (m.has(F_HTTP_FLAGS)) end(m, 1, index);
        break;
      case MSG_HTTP_BODY:
      case MSG_HTTP_BODY_END: {
        const auto role = m.number(F_HTTP_ROLE);
        // An end message may come without data, so the field is tested first.
        if (m.has(F_HTTP_DATA)) body[role] += m.text(F_HTTP_DATA);
        if (m.kind == MSG_HTTP_BODY_END) end(m, role, index);
        break;
      }
      default:
        out.push_back("other");
    }
  }
  return out;
}

// `expected` is the whole summary, so an extra message fails a case just as a missing one does.
struct Case {
  const char *what;
  std::vector<Piece> pieces;
  std::vector<std::string> expected;
};

TEST(Http, ExchangesWholeAndByteByByte) {
  // The three wrappings a server may send: gzip under its own coding name, and both zlib and raw
  // streams under "deflate".
  const std::string gz = compress("hello, gzip world", 15 + 16);
  const std::string zl = compress("zlib-wrapped deflate", 15);
  const std::string raw = compress("raw deflate", -15);
  // The compressed size is known only at run time, so the chunk-size line is built from it. The
  // expected wire count of that case adds up the chunked framing too: the size digits, 8 for
  // ";ext=1" and its line end, the data, 2 for the line end after it, 3 for the last chunk's line,
  // 14 for the trailer and 2 for the empty line.
  const std::string hex = [&] {
    char b[16];
    std::snprintf(b, sizeof b, "%zx", gz.size());
    return std::string(b);
  }();
  // Some cases hinge on lengths that must not be believed. The answer to HEAD announces 99 bytes
  // and the 304 announces 7, yet neither has a body; taking them at their word would swallow the
  // response that follows the HEAD's. The 100 Continue leaves no line and uses up no index, so the
  // 201 is still response 0. Flag 2 marks a body cut short, and flag 8 a coding that is not
  // decoded, whose bytes are passed on as they came.
  const Case cases[] = {
      {"keep-alive with Content-Length",
       {{0, "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"}, {1, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
        {0, "GET /b HTTP/1.1\r\nHost: x\r\n\r\n"}, {1, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}},
       {"req 0 GET /a HTTP/1.1", "end-req 0 [] 0/0 flags 0", "resp 0 200 OK", "end-resp 0 [hello] 5/5 flags 0",
        "req 1 GET /b HTTP/1.1", "end-req 1 [] 0/0 flags 0", "resp 1 404 Not Found", "end-resp 1 [] 0/0 flags 0"}},
      {"pipelined requests, responses in one piece",
       {{0, "GET /1 HTTP/1.1\r\n\r\nHEAD /2 HTTP/1.1\r\n\r\nGET /3 HTTP/1.1\r\n\r\n"},
        {1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabHTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n"
            "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n"}},
       {"req 0 GET /1 HTTP/1.1", "end-req 0 [] 0/0 flags 0", "req 1 HEAD /2 HTTP/1.1", "end-req 1 [] 0/0 flags 0",
        "req 2 GET /3 HTTP/1.1", "end-req 2 [] 0/0 flags 0", "resp 0 200 OK", "end-resp 0 [ab] 2/2 flags 0",
        "resp 1 200 OK", "end-resp 1 [] 0/0 flags 0", "resp 2 304 Not Modified", "end-resp 2 [] 0/0 flags 0"}},
      {"chunked with trailers and a gzip body",
       {{0, "GET /z HTTP/1.1\r\n\r\n"},
        {1, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n\r\n" + hex + ";ext=1\r\n" + gz +
                "\r\n0\r\nX-Trailer: t\r\n\r\n"}},
       {"req 0 GET /z HTTP/1.1", "end-req 0 [] 0/0 flags 0", "resp 0 200 OK",
        "end-resp 0 [hello, gzip world] 17/" + std::to_string(gz.size() + hex.size() + 8 + 2 + 3 + 14 + 2) + " flags 0"}},
      {"POST with 100-continue, then zlib and raw deflate",
       {{0, "POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"},
        {1, "HTTP/1.1 100 Continue\r\n\r\n"}, {0, "data"},
        {1, "HTTP/1.1 201 Created\r\nContent-Encoding: deflate\r\nContent-Length: " + std::to_string(zl.size()) +
                "\r\n\r\n" + zl},
        {0, "GET /r HTTP/1.1\r\n\r\n"},
        {1, "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " + std::to_string(raw.size()) +
                "\r\n\r\n" + raw}},
       {"req 0 POST /p HTTP/1.1", "end-req 0 [data] 4/4 flags 0", "resp 0 201 Created",
        "end-resp 0 [zlib-wrapped deflate] 20/" + std::to_string(zl.size()) + " flags 0", "req 1 GET /r HTTP/1.1",
        "end-req 1 [] 0/0 flags 0", "resp 1 200 OK",
        "end-resp 1 [raw deflate] 11/" + std::to_string(raw.size()) + " flags 0"}},
      {"HTTP/1.0 body until the close, 204 and an unknown coding",
       {{0, "GET /n HTTP/1.1\r\n\r\n"}, {1, "HTTP/1.1 204 No Content\r\n\r\n"},
        {0, "GET /x HTTP/1.0\r\n\r\n"}, {1, "HTTP/1.0 200 OK\r\nContent-Encoding: br\r\n\r\nto the end"}},
       {"req 0 GET /n HTTP/1.1", "end-req 0 [] 0/0 flags 0", "resp 0 204 No Content", "end-resp 0 [] 0/0 flags 0",
        "req 1 GET /x HTTP/1.0", "end-req 1 [] 0/0 flags 0", "resp 1 200 OK", "end-resp 1 [to the end] 10/10 flags 8"}},
      {"CONNECT tunnel: nothing parsed after its 200",
       {{0, "CONNECT host:443 HTTP/1.1\r\n\r\n"}, {1, "HTTP/1.1 200 Connection established\r\n\r\n"},
        {0, "\x16\x03\x01 not http"}, {1, "HTTP/1.1 200 OK\r\n\r\n"}},
       {"req 0 CONNECT host:443 HTTP/1.1", "end-req 0 [] 0/0 flags 0", "resp 0 200 Connection established",
        "end-resp 0 [] 0/0 flags 0"}},
      {"Upgrade: 101 ends parsing",
       {{0, "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"},
        {1, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x05hello"}, {0, "GET / HTTP/1.1\r\n\r\n"}},
       {"req 0 GET /ws HTTP/1.1", "end-req 0 [] 0/0 flags 0", "resp 0 101 Switching Protocols",
        "end-resp 0 [] 0/0 flags 0"}},
      {"bare LF lines and leading empty lines",
       {{0, "\r\nGET /lf HTTP/1.1\nHost: x\n\n"}, {1, "HTTP/1.1 200 OK\nContent-Length: 1\n\nz"}},
       {"req 0 GET /lf HTTP/1.1", "end-req 0 [] 0/0 flags 0", "resp 0 200 OK", "end-resp 0 [z] 1/1 flags 0"}},
      {"a body cut by the end of the stream",
       {{0, "GET /c HTTP/1.1\r\n\r\n"}, {1, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nonly5"}},
       {"req 0 GET /c HTTP/1.1", "end-req 0 [] 0/0 flags 0", "resp 0 200 OK", "end-resp 0 [only5] 5/5 flags 2"}},
      {"bytes that are not HTTP after a message stop parsing",
       {{0, "GET /g HTTP/1.1\r\n\r\n"}, {0, "\x01\x02garbage\r\n\r\n"}, {1, "HTTP/1.1 200 OK\r\n\r\n"}},
       {"req 0 GET /g HTTP/1.1", "end-req 0 [] 0/0 flags 0"}},
  };
  for (const Case &c : cases) {
    // Both ways of feeding are held to the same expected list, with a fresh Conn for each so that
    // no messages carry over.
    for (bool byteWise : {false, true}) {
      Conn r;
      feed(r, c.pieces, byteWise);
      EXPECT_EQ(summary(r.m), c.expected) << c.what << (byteWise ? " (byte by byte)" : "");
    }
  }
}

TEST(Http, HeadersInOrderAndCounted) {
  Conn r;
  feed(r, {{0, "GET / HTTP/1.1\r\nHost: example.com\r\nUser-Agent: curl/8\r\nX-Fold: a\r\n  b\r\nhost: again\r\n\r\n"}},
       false);
  ASSERT_FALSE(r.m.empty());
  // Names keep their case and repeats stay separate, so "Host" and "host" are two entries.
  EXPECT_EQ(r.m[0].all(F_HTTP_HEADER_NAME), (std::vector<std::string>{"Host", "User-Agent", "X-Fold", "host"}));
  // The names and values pair up by position. The folded line joins its value with a single space:
  // "a", the line break and "  b" become "a b".
  EXPECT_EQ(r.m[0].all(F_HTTP_HEADER_VALUE), (std::vector<std::string>{"example.com", "curl/8", "a b", "again"}));
  EXPECT_EQ(r.sink.stats[MSTAT_HTTP_REQUESTS], 1);
  EXPECT_EQ(r.sink.stats[MSTAT_HTTP_MALFORMED], 0);
}

TEST(Http, GapsBoundsAndBadInputCounted) {
  {  // A gap ends the message in progress and the connection's parsing.
    CollectingSink s;
    HttpConnection *c = httpOpen();
    const std::string a = "GET / HTTP/1.1\r\n\r\n", b = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc";
    httpData(*c, 0, reinterpret_cast<const uint8_t *>(a.data()), a.size(), s.sink);
    httpData(*c, 1, reinterpret_cast<const uint8_t *>(b.data()), b.size(), s.sink);
    // The gap of 50 is shorter than the 97 body bytes still due, but the message ends all the same
    // instead of resuming after it.
    httpGap(*c, 1, 50, s.sink);
    // A complete response head after the gap must be ignored; the response count below stays at 1.
    httpData(*c, 1, reinterpret_cast<const uint8_t *>(b.data()), b.size(), s.sink);
    httpEnd(*c, s.sink);
    httpClose(c);
    // The gap already ended the message, so this is still the last one after httpEnd. It carries
    // the same flag as a body cut by the end of the stream.
    EXPECT_EQ(summary(s.messages).back(), "end-resp 0 [abc] 3/3 flags 2");
    EXPECT_EQ(s.stats[MSTAT_HTTP_GAPS], 1);
    EXPECT_EQ(s.stats[MSTAT_HTTP_RESPONSES], 1);
  }
  {  // The body bound: bytes past it counted, not delivered.
    Conn r;
    // The bound is per connection setting and has to be in place before the feed. With 4 of 10
    // bytes delivered, both counts still say 10 and flag 1 marks the cut; byte-wise feeding shows
    // that the bound holds across calls.
    r.sink.settings.values[MSET_MAX_BODY] = 4;
    feed(r, {{0, "GET / HTTP/1.1\r\n\r\n"}, {1, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"}}, true);
    EXPECT_EQ(summary(r.m).back(), "end-resp 0 [0123] 10/10 flags 1");
    EXPECT_EQ(r.sink.stats[MSTAT_HTTP_TRUNCATED], 1);
  }
  {  // Heads past the header bound, bad lengths, bad chunks, bad gzip: counted, parsing stops.
    // In turn: a length list with differing values, two differing length fields, a chunk size that
    // is not hexadecimal, a header line without a colon, and a status that is not a number.
    const char *bad[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n",
        "HTTP/1.1 2x0 OK\r\n\r\n",
    };
    for (const char *b : bad) {
      Conn r;
      feed(r, {{0, "GET / HTTP/1.1\r\n\r\n"}, {1, b}}, false);
      // Exactly 1: neither the rest of the bytes nor the end of the stream may count the same
      // fault again.
      EXPECT_EQ(r.sink.stats[MSTAT_HTTP_MALFORMED], 1) << b;
    }
    // A NUL is no token character, in a field name or a method.
    const char nulName[] = "HTTP/1.1 200 OK\r\nX\0Y: 1\r\n\r\n", nulMethod[] = "G\0T / HTTP/1.1\r\n\r\n";
    Conn named, method;
    // The explicit size keeps the embedded NUL and drops the literal's terminator; built from the
    // bare pointer, the string would stop after "X".
    feed(named, {{0, "GET / HTTP/1.1\r\n\r\n"}, {1, std::string(nulName, sizeof nulName - 1)}}, false);
    EXPECT_EQ(named.sink.stats[MSTAT_HTTP_MALFORMED], 1);
    feed(method, {{0, std::string(nulMethod, sizeof nulMethod - 1)}}, false);
    EXPECT_TRUE(method.m.empty());
    Conn big;
    big.sink.settings.values[MSET_MAX_HEADER] = 100;
    // The 200-byte value alone passes the bound of 100, so no request is emitted at all, not even
    // a shortened one.
    feed(big, {{0, "GET / HTTP/1.1\r\nX: " + std::string(200, 'a') + "\r\n\r\n"}}, true);
    EXPECT_EQ(big.sink.stats[MSTAT_HTTP_MALFORMED], 1);
    EXPECT_TRUE(big.m.empty());
    Conn gz;
    feed(gz, {{0, "GET / HTTP/1.1\r\n\r\n"}, {1, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\n\r\nnot gzip"}},
         false);
    // A body that fails to decode still ends normally: 0 bytes decoded out of 8 on the wire, with
    // flag 4.
    EXPECT_EQ(summary(gz.m).back(), "end-resp 0 [] 0/8 flags 4");
    EXPECT_EQ(gz.sink.stats[MSTAT_HTTP_DECODE_ERRORS], 1);
  }
  // A beginning that can still grow into a method is enough, so "GE" passes, while "GETX" can no
  // longer become one.
  EXPECT_TRUE(httpLooks(reinterpret_cast<const uint8_t *>("GE"), 2));
  EXPECT_TRUE(httpLooks(reinterpret_cast<const uint8_t *>("HTTP/1.1 200"), 12));
  EXPECT_FALSE(httpLooks(reinterpret_cast<const uint8_t *>("GETX /"), 6));
  EXPECT_FALSE(httpLooks(reinterpret_cast<const uint8_t *>("\x16\x03\x01"), 3));
}

}  // namespace
