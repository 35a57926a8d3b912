// Tests of the TLS analyser: MD5 against RFC 1321's suite, a ClientHello
// and a ServerHello built field by field (GREASE, SNI, ALPN, versions) read
// whole, byte by byte and across records, and bytes that are not TLS.
#include <gtest/gtest.h>

#include <string>

#include "analysers/tls.h"
#include "frames.h"
#include "message_fields.h"

namespace {

TEST(Tls, Md5OfRfc1321Suite) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &[text, hex] : cases) {
    // 32 hex digits and the terminating zero that the std::string below relies on.
    char out[33];
    md5Hex(reinterpret_cast<const uint8_t *>(text.data()), text.size(), out);
    EXPECT_EQ(std::string(out), hex) << text;
  }
}

Bytes extension(unsigned type, const Bytes &data) {
  Bytes e;
  put16(e, type);
  put16(e, static_cast<unsigned>(data.size()));
  return e + data;
}

Bytes vector16(const Bytes &b) {
  Bytes out;
  put16(out, static_cast<unsigned>(b.size()));
  return out + b;
}

// The length field is three bytes wide; its high byte is fixed at 0, so body must stay under 65536
// bytes.
Bytes handshake(unsigned type, const Bytes &body) {
  Bytes h{static_cast<uint8_t>(type), 0};
  put16(h, static_cast<unsigned>(body.size()));
  return h + body;
}

// Cuts the handshake bytes into records of at most perRecord payload bytes, each behind its own
// five-byte header. perRecord must not be 0, or the loop would never advance.
Bytes records(const Bytes &hs, size_t perRecord, unsigned version = 0x0301) {
  Bytes out;
  for (size_t at = 0; at < hs.size(); at += perRecord) {
    const size_t n = std::min(perRecord, hs.size() - at);
    out.push_back(22);
    put16(out, version);
    put16(out, static_cast<unsigned>(n));
    out.insert(out.end(), hs.begin() + static_cast<long>(at), hs.begin() + static_cast<long>(at + n));
  }
  return out;
}

// The body is 133 bytes, 137 with the handshake header, which makes 20 records at 7 bytes each. A
// GREASE value sits in the ciphers, versions, groups and extension types, so the test can tell
// where the analyser keeps it and where it drops it.
Bytes clientHello() {
  Bytes b;
  put16(b, 0x0303);
  b = b + Bytes(32, 0x11) + Bytes{0};                                          // random, no session
  b = b + vector16({0x2a, 0x2a, 0x13, 0x01, 0xc0, 0x2b, 0x00, 0x2f});          // GREASE, 4865, 49195, 47
  b = b + Bytes{1, 0};                                                         // null compression
  // Three nested lengths: the name (11), the entry with its type byte 0 (14) and the list around
  // it (16).
  Bytes sni = vector16(Bytes{0} + vector16({'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'o', 'r', 'g'}));
  Bytes alpn = vector16({2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'});
  // This list has a one-byte length, unlike the vector16 ones.
  Bytes versions{6, 0x3a, 0x3a, 0x03, 0x04, 0x03, 0x03};
  Bytes groups = vector16({0x4a, 0x4a, 0x00, 0x1d, 0x00, 0x17});
  Bytes ext = extension(0x0a0a, {}) + extension(0, sni) + extension(16, alpn) + extension(43, versions) +
              extension(10, groups) + extension(11, {1, 0}) + extension(13, vector16({0x04, 0x03})) +
              extension(0xfafa, {0});
  return handshake(1, b + vector16(ext));
}

Bytes serverHello() {
  Bytes b;
  put16(b, 0x0303);
  b = b + Bytes(32, 0x22) + Bytes{0} + Bytes{0x13, 0x01, 0};
  // Extension 43 selects 0x0304 while the hello's own version stays 0x0303, so the two can be told
  // apart in the results.
  Bytes ext = extension(43, {0x03, 0x04}) + extension(16, vector16({2, 'h', '2'})) + extension(51, Bytes(36, 1));
  return handshake(2, b + vector16(ext));
}

TEST(Tls, HellosAndFingerprintsWholeByteByByteAndAcrossRecords) {
  // 771 is the hello's own version 0x0303, not the 0x0304 offered in extension 43. GREASE is left
  // out, and extensions keep the order sent.
  const std::string ja3 = "771,4865-49195-47,0-16-43-10-11-13,29-23,0";
  char ja3Hash[33];
  md5Hex(reinterpret_cast<const uint8_t *>(ja3.data()), ja3.size(), ja3Hash);
  // 100000 exceeds either hello, giving one record or one call. Records of 7 payload bytes take 12
  // on the wire, so calls of 13 bytes drift across the record boundaries, and single-byte calls
  // split every header.
  for (size_t perRecord : {size_t{100000}, size_t{7}}) {
    for (size_t perCall : {size_t{100000}, size_t{1}, size_t{13}}) {
      CollectingSink s;
      TlsConnection *c = tlsOpen();
      const Bytes up = records(clientHello(), perRecord), down = records(serverHello(), perRecord, 0x0303);
      for (size_t at = 0; at < up.size(); at += perCall) tlsData(*c, 0, up.data() + at, std::min(perCall, up.size() - at), s.sink);
      for (size_t at = 0; at < down.size(); at += perCall) tlsData(*c, 1, down.data() + at, std::min(perCall, down.size() - at), s.sink);
      tlsClose(c);
      // Must be an ASSERT, since the references below index both messages. Exactly two also shows
      // that no split yields a duplicate.
      ASSERT_EQ(s.messages.size(), 2u) << perRecord << " " << perCall;
      const Message &ch = s.messages[0], &sh = s.messages[1];
      EXPECT_EQ(ch.kind, MSG_TLS_CLIENT_HELLO);
      EXPECT_EQ(ch.number(F_TLS_RECORD_VERSION), 0x0301u);
      EXPECT_EQ(ch.text(F_TLS_SNI), "example.org");
      EXPECT_EQ(ch.all(F_TLS_ALPN), (std::vector<std::string>{"h2", "http/1.1"}));
      // The lists keep GREASE, here 0x3a3a, although the fingerprint drops it.
      EXPECT_EQ(ch.list(F_TLS_VERSIONS), (std::vector<uint16_t>{0x3a3a, 0x0304, 0x0303}));
      EXPECT_EQ(ch.list(F_TLS_CIPHERS), (std::vector<uint16_t>{0x2a2a, 0x1301, 0xc02b, 0x002f}));
      EXPECT_EQ(ch.text(F_TLS_JA3), ja3);
      EXPECT_EQ(ch.text(F_TLS_JA3_HASH), std::string(ja3Hash));
      EXPECT_EQ(sh.kind, MSG_TLS_SERVER_HELLO);
      EXPECT_EQ(sh.direction, 1);
      EXPECT_EQ(sh.number(F_TLS_VERSION), 0x0304u);
      EXPECT_EQ(sh.number(F_TLS_CIPHER), 0x1301u);
      EXPECT_EQ(sh.all(F_TLS_ALPN), (std::vector<std::string>{"h2"}));
      // The fingerprint takes 771 from the hello's version field, although F_TLS_VERSION above
      // reports the selected 0x0304.
      EXPECT_EQ(sh.text(F_TLS_JA3), "771,4865,43-16-51");
      EXPECT_EQ(s.stats[MSTAT_TLS_CLIENT_HELLOS], 1);
      EXPECT_EQ(s.stats[MSTAT_TLS_SERVER_HELLOS], 1);
    }
  }
}

// Each case sends bad bytes and then a valid hello in the same direction. No message and a
// malformed count of exactly 1 show that the valid hello is neither read nor counted as a second
// error.
TEST(Tls, BadInputIsCountedAndEndsTheDirection) {
  Bytes hello = clientHello();
  Bytes cutExtensions = hello;
  // Byte 3 is the low byte of the message length: 133 becomes 130 without a borrow. The
  // extensions' own length still says 84, with 81 bytes left.
  cutExtensions[3] = static_cast<uint8_t>(cutExtensions[3] - 3);  // message shorter than its extensions say
  cutExtensions.resize(cutExtensions.size() - 3);
  Bytes huge = hello;
  // Only the announced length grows; the record still carries 137 bytes, so the refusal has to
  // come from the header and not from data received.
  huge[1] = 0x10;  // a 1 MiB handshake message
  const std::pair<const char *, Bytes> cases[] = {
      {"alert record first", Bytes{21, 3, 3, 0, 2, 2, 40}},
      {"record longer than TLS allows", Bytes{22, 3, 3, 0x50, 0x00}},
      {"extensions past the message", records(cutExtensions, 100000)},
      {"handshake message over the bound", records(huge, 100000)},
      {"another message before the hello", records(handshake(11, Bytes(10, 0)), 100000)},
  };
  for (const auto &[what, bytes] : cases) {
    CollectingSink s;
    TlsConnection *c = tlsOpen();
    tlsData(*c, 0, bytes.data(), bytes.size(), s.sink);
    const Bytes good = records(hello, 100000);
    tlsData(*c, 0, good.data(), good.size(), s.sink);
    tlsClose(c);
    EXPECT_TRUE(s.messages.empty()) << what;
    EXPECT_EQ(s.stats[MSTAT_TLS_MALFORMED], 1) << what;
  }
  // A single byte 22 is enough to look like TLS, so a first segment cut short is not ruled out.
  EXPECT_TRUE(tlsLooks(Bytes{22}.data(), 1));
  EXPECT_TRUE(tlsLooks(Bytes{22, 3, 1}.data(), 3));
  EXPECT_FALSE(tlsLooks(Bytes{23, 3, 3}.data(), 3));
  EXPECT_FALSE(tlsLooks(reinterpret_cast<const uint8_t *>("GET"), 3));
}

}  // namespace
