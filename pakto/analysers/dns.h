// DNS messages (RFC 1035, with RFC 3596 AAAA, RFC 2782 SRV, RFC 6891 EDNS0,
// RFC 8659 CAA, RFC 9460 SVCB/HTTPS as raw data): header, questions and
// every record of the three sections; names decompressed with a bound on
// pointers and length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysers/messages.h"

enum DnsError : int {
  DNS_OK = 0,
  DNS_TRUNCATED = 1,     // the message ends inside a field
  DNS_BAD_NAME = 2,      // a label type not in use, a name longer than 255 bytes
  DNS_BAD_POINTER = 3,   // a compression pointer forward, to itself, or too many of them
};

// Decodes one message of `length` bytes into `fields` (F_DNS_*); what came
// before an error is kept and F_DNS_ERROR says where it stopped. Returns
// the error.
DnsError dnsDecode(const uint8_t *message, size_t length, MessageFields &fields);

// DNS over TCP (RFC 1035 4.2.2): two-byte lengths, several messages per
// segment or one message over several.
struct DnsStream;
[[nodiscard]] DnsStream *dnsStreamOpen();
void dnsStreamClose(DnsStream *s);
void dnsStreamData(DnsStream &s, int direction, const uint8_t *bytes, size_t length, const MessageSink &sink);
void dnsStreamGap(DnsStream &s, int direction);
// One message: a UDP payload, or a TCP message without its length.
void dnsDatagram(int direction, const uint8_t *payload, size_t length, const MessageSink &sink);
