/* libFuzzer target: one gzip member through the host build of the
   wrapper's decoder, with the input in a buffer of exactly its size and a
   bounded destination and heap. Every member must either unpack or end in
   one of the wrapper's messages, and zlib is the oracle: a member both
   accept unpacks to the same bytes, and one accepted by only one of them
   differs from zlib in a way the wrapper's format allows. ASan and UBSan
   catch the rest. */
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gz_host.h"

namespace {

constexpr size_t DEST_CAPACITY = 1u << 20;
constexpr size_t HEAP_SIZE = 64u << 10;

constexpr const char *messages[] = {
    "bad gzip magic numbers",
    "internal error, invalid method",
    "Input is encrypted\n",
    "Multi part input\n",
    "Input has invalid flags\n",
    "ran out of input data\n",
    "Malloc error\n",
    "\nOut of memory\n",
    "invalid compressed format (err=1)",
    "invalid compressed format (err=2)",
    "out of memory",
    "invalid compressed format (other)",
    " incomplete literal tree\n",
    " incomplete distance tree\n",
    "crc error",
    "length error",
};

/* What zlib says of the member: Z_STREAM_END with the output in out, or
   its error text. */
struct ZlibOutcome {
  bool ok;
  const char *message;
  size_t used; /* input bytes of the member */
};
ZlibOutcome zlib_gunzip(const uint8_t *data, size_t size, std::vector<uint8_t> *out) {
  z_stream s{};
  if (inflateInit2(&s, 16 + 15) != Z_OK) __builtin_trap();
  out->resize(DEST_CAPACITY + 1);
  s.next_in = const_cast<Bytef *>(data);
  s.avail_in = static_cast<uInt>(size);
  s.next_out = out->data();
  s.avail_out = static_cast<uInt>(out->size());
  int rc = inflate(&s, Z_FINISH);
  out->resize(s.total_out);
  ZlibOutcome o{rc == Z_STREAM_END, s.msg ? s.msg : "", size - s.avail_in};
  inflateEnd(&s);
  return o;
}

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> dest(DEST_CAPACITY), heap(HEAP_SIZE);
  /* A copy of exactly size bytes (one for an empty input, which the decoder
     must not read): ASan then flags any read past the member. */
  std::vector<uint8_t> input(size ? size : 1);
  if (size) std::memcpy(input.data(), data, size);
  gz_host_result r = gz_host_unpack(dest.data(), DEST_CAPACITY, input.data(), static_cast<uint32_t>(size),
                                    heap.data(), HEAP_SIZE);
  if (r.status == GZ_HOST_HALTED) {
    bool known = false;
    for (const char *m : messages)
      if (std::strcmp(r.message, m) == 0) known = true;
    if (!known) __builtin_trap();
  }
  if (r.out_size > DEST_CAPACITY) __builtin_trap();

  std::vector<uint8_t> ref;
  const ZlibOutcome z = zlib_gunzip(data, size, &ref);
  if (r.status == GZ_HOST_OK && z.ok) {
    if (ref.size() != r.out_size || std::memcmp(ref.data(), dest.data(), ref.size()) != 0) __builtin_trap();
    /* Both take the member up to its trailer's last byte. */
    if (r.in_size != z.used) __builtin_trap();
  } else if (r.status == GZ_HOST_OK) {
    /* Accepted here only: ID2 0x9E, a distance before the output's start
       (which reads the window's zeros), a first code-length symbol 16
       (which repeats length 0), or a code-length code of a single one-bit
       code. */
    if (!(size > 1 && data[1] == 0x9E) && !is(z.message, "invalid distance too far back") &&
        !is(z.message, "invalid bit length repeat") && !is(z.message, "invalid code lengths set"))
      __builtin_trap();
  } else if (z.ok && r.status == GZ_HOST_HALTED) {
    /* Refused here only: a header CRC, or a heap too small for the tables. */
    if (!is(r.message, "Multi part input\n") && !is(r.message, "\nOut of memory\n")) __builtin_trap();
  }
  /* The heap comes back after every block, whatever the block's result. */
  if (r.status == GZ_HOST_OK && r.heap_after != r.heap_before) __builtin_trap();
  return 0;
}
