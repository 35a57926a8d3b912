// The built wrapper in the board simulator: the console transcript byte for
// byte, the hand-over to the kernel, the kernel and initrd in memory, every
// fatal message framed and followed by the halt loop, and the UART set-up
// in both branches as the simulator records the register accesses.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "board.h"
#include "gz_craft.h"
#include "layout.h"

using namespace gzt;

namespace {

// Addresses for the default image. The gzip member sits 0xF000 bytes above the wrapper, and the
// expected transcript lines and memory checks below are computed from these values.
constexpr uint32_t WRAPPER = 0x82000000, IMAGE = 0x8200F000, LOAD = 0x80100000, ENTRY = 0x80272040;
// Eight bytes below the page boundary 0x802E1000: the block opens with a four-byte magic and a
// four-byte length, so the initrd's own bytes start exactly on the page.
constexpr uint32_t INITRD_DEST = 0x802E0FF8;
constexpr uint32_t ARGV = 0x80800000;  // the firmware's argument array in these tests

Bytes read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// KERNEL_GZ_SIZE as the image tool wrote it into an image's parameter block.
uint32_t gz_size_of(const std::string &elf) {
  // This board is never run. Loading the ELF puts the parameter block in its memory, and the size
  // is read back from there.
  board::Board b{board::Config{}};
  std::string error;
  uint32_t size = 0;
  if (!b.load_elf(elf, &error) || !b.read(BOOT_PARAMS_ADDRESS + BP_KERNEL_GZ_SIZE, &size, 4))
    throw std::runtime_error("no parameter block in " + elf + ": " + error);
  return size;
}

std::string hex8(uint32_t v) {
  char t[9];
  std::snprintf(t, sizeof t, "%08X", v);
  return t;
}

// Lines end in LF then CR, in that order, as the wrapper sends them.
std::string line2(const char *label, uint32_t a, uint32_t b) { return label + hex8(a) + " " + hex8(b) + "\n\r"; }

// The second address of each pair is exclusive. Wrapper and member end at the same byte, IMAGE +
// gz_size, so both lines close with the same number. With a 751,476-byte member (0xB7774) that is
// 0x8200F000 + 0xB7774 = 0x820C6774.
std::string head_lines(uint32_t gz_size) {
  return line2("loaded at:     ", WRAPPER, IMAGE + gz_size) + line2("zimage at:     ", IMAGE, IMAGE + gz_size) +
         "Uncompressing Linux at load address " + hex8(LOAD) + "\n\r";
}

std::string kernel_line(const std::array<uint32_t, 4> &a) {
  return "test kernel: a0=" + hex8(a[0]) + " a1=" + hex8(a[1]) + " a2=" + hex8(a[2]) + " a3=" + hex8(a[3]) + "\n\r";
}

// A finished run. It owns the board, so a test can still read memory, console and UART log after
// boot() has returned.
struct Booted {
  std::unique_ptr<board::Board> board;
  board::Result result;
  std::string console() const { return board->transmitted(0); }
};

// Firmware arguments: a0 = 3, a1 = an array of three string pointers.
const std::array<uint32_t, 4> kArgs = {3, ARGV, 0x1234ABCD, 0xFFFFFFFF};
const char *kStrings[3] = {"bootwrap", "initrd=0x1000", "root=/dev/ram0"};

// Lays out the pointer array at ARGV and the strings from ARGV + 0x100 in slots of 0x40 bytes:
// 0x80800100, 0x80800140 and 0x80800180. A string must fit its slot with its terminator.
void put_arguments(board::Board &b) {
  uint32_t text = ARGV + 0x100;
  for (int i = 0; i < 3; i++) {
    uint32_t p = text;
    ASSERT_TRUE(b.write(ARGV + 4 * i, &p, 4));
    ASSERT_TRUE(b.write(text, kStrings[i], uint32_t(strlen(kStrings[i]) + 1)));
    text += 0x40;
  }
}

// Follows the pointer in the board's memory, so it sees what the wrapper left there. Reading 63 of
// the 64 zeroed bytes keeps the result terminated and within one slot of put_arguments.
std::string string_at(const board::Board &b, uint32_t argv, int i) {
  uint32_t p;
  EXPECT_TRUE(b.read(argv + 4 * i, &p, 4));
  char text[64] = {0};
  EXPECT_TRUE(b.read(p, text, 63));
  return text;
}

// The order matters: the patch runs after the image and the arguments are in memory, so it can
// overwrite either, and before the first instruction. Failures here use EXPECT because ASSERT
// needs a function returning void; the run goes on and the caller checks the stop reason.
Booted boot(const std::string &elf, board::Config config, const std::function<void(board::Board &)> &patch = {}) {
  Booted r;
  r.board = std::make_unique<board::Board>(config);
  std::string error;
  EXPECT_TRUE(r.board->load_elf(elf, &error)) << error;
  put_arguments(*r.board);
  if (patch) patch(*r.board);
  r.result = r.board->run();
  return r;
}

board::Config config_with_args() {
  board::Config c;
  c.args = kArgs;
  return c;
}

// Holds the member size and the initrd bytes as statics, so they are read once for the suite and
// not before each test.
class DefaultImage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gz_size = gz_size_of(DEFAULT_ELF);
    initrd = read_file(DEFAULT_INITRD);
  }
  static uint32_t gz_size;
  static Bytes initrd;
};
uint32_t DefaultImage::gz_size;
Bytes DefaultImage::initrd;

TEST_F(DefaultImage, BootsWithExactTranscriptAndHandsOver) {
  Booted r = boot(DEFAULT_ELF, config_with_args());
  ASSERT_EQ(r.result.stop, board::Stop::Halt) << r.result.fault;
  // The initrd block follows the member directly. Its total counts the eight bytes of magic and
  // length ahead of the payload.
  const uint32_t start = IMAGE + gz_size, total = uint32_t(initrd.size()) + 8;
  std::string expect = head_lines(gz_size) + line2("initrd at:     ", start, start + total) +
                       line2("relocated to:  ", INITRD_DEST, INITRD_DEST + total) + "Booting linux kernel\n\r" +
                       kernel_line(kArgs);
  EXPECT_EQ(r.console(), expect);

  // The kernel's bytes at its load address, the initrd block at its place.
  Bytes kernel = read_file(KERNEL_BIN);
  Bytes loaded(kernel.size());
  ASSERT_TRUE(r.board->read(LOAD, loaded.data(), uint32_t(loaded.size())));
  EXPECT_TRUE(loaded == kernel);
  Bytes block(total);
  ASSERT_TRUE(r.board->read(INITRD_DEST, block.data(), total));
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), (Bytes{0x44, 0x52, 0x4E, 0x49}));
  uint32_t length;
  // The length word is taken in host byte order, so the comparison needs a host with the same byte
  // order as the board.
  memcpy(&length, block.data() + 4, 4);
  EXPECT_EQ(length, initrd.size());
  Bytes payload(initrd.size());
  // INITRD_DEST + 8, just past the magic and the length.
  ASSERT_TRUE(r.board->read(0x802E1000, payload.data(), uint32_t(payload.size())));
  EXPECT_TRUE(payload == initrd);

  // Argument strings 1 and 2 emptied in their first byte only; entry 0 kept.
  EXPECT_EQ(string_at(*r.board, ARGV, 0), kStrings[0]);
  EXPECT_EQ(string_at(*r.board, ARGV, 1), "");
  EXPECT_EQ(string_at(*r.board, ARGV, 2), "");
  uint32_t p1;
  ASSERT_TRUE(r.board->read(ARGV + 4, &p1, 4));
  char rest[16] = {0};
  // Skips the cleared first byte and reads the 12 characters left of "initrd=0x1000". The zeroed
  // buffer supplies the terminator, so a wrapper that wiped more than one byte would fail the
  // comparison.
  ASSERT_TRUE(r.board->read(p1 + 1, rest, 12));
  EXPECT_STREQ(rest, kStrings[1] + 1);
}

TEST_F(DefaultImage, KernelEnteredAtEntryWithFirmwareArguments) {
  board::Config c = config_with_args();
  c.has_stop_at = true;
  c.stop_at = ENTRY;
  // Stopping at the entry address shows the registers as the wrapper hands them over, independent
  // of what the test kernel prints.
  Booted r = boot(DEFAULT_ELF, c);
  ASSERT_EQ(r.result.stop, board::Stop::StopAt) << r.result.fault;
  EXPECT_EQ(r.result.pc, ENTRY);
  EXPECT_EQ(r.result.a, kArgs);
}

TEST_F(DefaultImage, WithoutInitrdBlock) {
  // The word after the member no longer holds the magic.
  Booted r = boot(DEFAULT_ELF, config_with_args(), [&](board::Board &b) {
    // Only the first word of the block is cleared; the length and payload stay in place, so the
    // magic alone decides whether an initrd is seen.
    uint32_t zero = 0;
    ASSERT_TRUE(b.write(IMAGE + gz_size, &zero, 4));
  });
  ASSERT_EQ(r.result.stop, board::Stop::Halt) << r.result.fault;
  EXPECT_EQ(r.console(), head_lines(gz_size) + "Booting linux kernel\n\r" + kernel_line(kArgs));
  for (int i = 0; i < 3; i++) EXPECT_EQ(string_at(*r.board, ARGV, i), kStrings[i]);
  uint32_t dest[4];
  ASSERT_TRUE(r.board->read(INITRD_DEST, dest, sizeof dest));
  // Relies on this memory reading as zero when nothing has written to it. One OR over the four
  // words covers magic, length and the first payload bytes.
  EXPECT_EQ(dest[0] | dest[1] | dest[2] | dest[3], 0u) << "nothing is copied";
}

TEST_F(DefaultImage, NullArgumentArrayIsLeftAlone) {
  // Firmware that passes no argument array (a1 = 0) or null entries: the
  // wrapper does not write through them and still starts the kernel.
  for (uint32_t a1 : {0u, ARGV}) {
    board::Config c;
    c.args = {0, a1, 0, 0};
    // The initrd block stays in the image on purpose: without one the strings are left alone
    // anyway, and the null checks would not be exercised.
    Booted r = boot(DEFAULT_ELF, c, [&](board::Board &b) {
      uint32_t null = 0;
      ASSERT_TRUE(b.write(ARGV + 4, &null, 4));
      ASSERT_TRUE(b.write(ARGV + 8, &null, 4));
    });
    ASSERT_EQ(r.result.stop, board::Stop::Halt) << r.result.fault;
    // A partial match, because a1 differs between the two rounds while a0 is 0 in both.
    EXPECT_NE(r.console().find("Booting linux kernel\n\rtest kernel: a0=00000000"), std::string::npos);
    EXPECT_EQ(string_at(*r.board, ARGV, 0), kStrings[0]);
  }
}

TEST(ShippedLayout, SixLinesOfTheTable) {
  // A kernel member stored in 751,476 bytes and a 12,585,387-byte initrd.
  board::Config c = config_with_args();
  c.has_stop_at = true;
  c.stop_at = ENTRY;
  Booted r = boot(TABLE_ELF, c);
  ASSERT_EQ(r.result.stop, board::Stop::StopAt) << r.result.fault;
  // The initrd range is 12,585,387 + 8 bytes, 0xC009B3: 0x820C6774 + 0xC009B3 = 0x82CC7127, and at
  // the destination 0x802E0FF8 + 0xC009B3 = 0x80EE19AB. That destination range covers ARGV, so
  // this test checks the argument registers and not the strings.
  EXPECT_EQ(r.console(),
            "loaded at:     82000000 820C6774\n\r"
            "zimage at:     8200F000 820C6774\n\r"
            "Uncompressing Linux at load address 80100000\n\r"
            "initrd at:     820C6774 82CC7127\n\r"
            "relocated to:  802E0FF8 80EE19AB\n\r"
            "Booting linux kernel\n\r");
  EXPECT_EQ(r.result.a, kArgs);
}

// --- fatal messages ---------------------------------------------------------

Bytes fixed_hello() {
  // One final block with the fixed codes: 3 header bits, five 8-bit literals and the 7-bit end
  // code make 50 bits, padded to 7 bytes.
  BitWriter w;
  w.put(1, 1);
  w.put(1, 2);
  Code lit(fixed_lit_lengths());
  for (char ch : std::string("hello")) lit.put(w, ch);
  lit.put(w, 256);
  return w.bytes();
}
const Bytes kHello = {'h', 'e', 'l', 'l', 'o'};

// A final dynamic block whose header lists the given lengths one by one. The lists need at least
// 257 and 1 entries, because the header stores the counts less those minimums.
Bytes dynamic_with(const std::vector<int> &lit, const std::vector<int> &dist) {
  BitWriter w;
  w.put(1, 1);
  w.put(2, 2);
  put_dynamic_header(w, int(lit.size()), int(dist.size()), full_clen_lengths(), plain_sequence(lit, dist));
  // Filler bits in place of symbols; the callers expect the block to be refused while its tables
  // are built.
  w.put(0, 32);
  return w.bytes();
}

// One way to make the wrapper give up. The member builder receives the storage size because a case
// may have to fill it completely, and the message is written without the CRs the console adds.
struct Fatal {
  const char *name;
  std::function<Bytes(uint32_t gz_size)> member;
  std::string message;
};

std::vector<Fatal> fatal_cases() {
  std::vector<Fatal> v;
  v.push_back({"bad_magic", [](uint32_t) { auto m = member(fixed_hello(), kHello); m[1] = 0x8C; return m; },
               "bad gzip magic numbers"});
  v.push_back({"invalid_method", [](uint32_t) { auto m = member(fixed_hello(), kHello); m[2] = 9; return m; },
               "internal error, invalid method"});
  v.push_back({"encrypted", [](uint32_t) { return member(fixed_hello(), kHello, gzip_header(0x20)); },
               "Input is encrypted\n"});
  v.push_back({"multi_part", [](uint32_t) { return member(fixed_hello(), kHello, gzip_header(0x02)); },
               "Multi part input\n"});
  // Bit 0x20 stays clear, since setting it gives the "encrypted" message instead.
  v.push_back({"invalid_flags", [](uint32_t) { return member(fixed_hello(), kHello, gzip_header(0xC0)); },
               "Input has invalid flags\n"});
  v.push_back({"ran_out_of_input",
               [](uint32_t size) {
                 Bytes m = gzip_header(0);
                 // The name flag is set by hand because gzip_header(0x08) would append the
                 // terminating zero that this case must not have. Filling to the full storage size
                 // also leaves no room for zero padding, which would end the name.
                 m[3] = 0x08;
                 m.resize(size, 'x');  // a name that never ends within the member's storage
                 return m;
               },
               "ran out of input data\n"});
  // A stored block whose second length word should be the complement of the first: for 5 that is
  // 0xFFFA, but 5 is written again.
  v.push_back({"err_1", [](uint32_t) { BitWriter w; w.put(1, 1); w.put(0, 2); w.align(); w.put(5, 16); w.put(5, 16);
                                       return member(w.bytes(), {}); },
               "invalid compressed format (err=1)"});
  v.push_back({"err_1_in_fast_loop",  // literal/length symbol 286 after 601 literals, deep in the fast loop
               [](uint32_t) {
                 BitWriter w; w.put(1, 1); w.put(1, 2);
                 Code lit(fixed_lit_lengths());
                 for (int i = 0; i < 601; i++) lit.put(w, 'a' + i % 7);
                 // Symbol 286 has an 8-bit code in the fixed table but stands for no match length,
                 // so the decoder can read it and must then refuse it.
                 lit.put(w, 286);
                 return member(w.bytes(), {});
               },
               "invalid compressed format (err=1)"});
  // Block type 3 is reserved in DEFLATE.
  v.push_back({"err_2", [](uint32_t) { BitWriter w; w.put(1, 1); w.put(3, 2); return member(w.bytes(), {}); },
               "invalid compressed format (err=2)"});
  v.push_back({"incomplete_literal_tree",
               [](uint32_t) {
                 std::vector<int> lit(257, 0);
                 // Two codes of 2 bits use only half of the code space, which leaves the literal
                 // tree incomplete.
                 lit['a'] = lit[256] = 2;
                 return member(dynamic_with(lit, {1}), {});
               },
               " incomplete literal tree\n"});
  v.push_back({"incomplete_distance_tree",
               [](uint32_t) { return member(dynamic_with(complete_lengths({'a', 256}, 257), {2, 2}), {}); },
               " incomplete distance tree\n"});
  // The trailer is four CRC bytes then four length bytes, so size - 6 is the third CRC byte.
  // Flipping one bit there leaves data and length correct.
  v.push_back({"crc_error", [](uint32_t) { auto m = member(fixed_hello(), kHello); m[m.size() - 6] ^= 0x10; return m; },
               "crc error"});
  // Size - 4 is the low byte of the stored length, changed from 5 to 6. The CRC still matches, so
  // the length is the one thing wrong.
  v.push_back({"length_error", [](uint32_t) { auto m = member(fixed_hello(), kHello); m[m.size() - 4] = 6; return m; },
               "length error"});
  return v;
}

std::string with_cr(const std::string &s) {
  std::string out;
  for (char ch : s) {
    out += ch;
    if (ch == '\n') out += '\r';
  }
  return out;
}

TEST_F(DefaultImage, EveryFatalMessageIsFramedAndHalts) {
  for (const Fatal &f : fatal_cases()) {
    SCOPED_TRACE(f.name);
    Bytes m = f.member(gz_size);
    ASSERT_LE(m.size(), gz_size);
    // Zero padding up to gz_size replaces the whole original member, so none of its bytes remain
    // behind the short one, and the initrd block after it is untouched.
    m.resize(gz_size, 0);
    Booted r = boot(DEFAULT_ELF, config_with_args(), [&](board::Board &b) { ASSERT_TRUE(b.write(IMAGE, m.data(), gz_size)); });
    ASSERT_EQ(r.result.stop, board::Stop::Halt) << r.result.fault;
    EXPECT_GE(r.result.pc, WRAPPER);  // the wrapper's own halt loop, not the kernel
    EXPECT_LT(r.result.pc, IMAGE);
    // A message ending in its own newline gives three line ends before the halt text. The head
    // lines come first because they are printed before unpacking starts.
    EXPECT_EQ(r.console(), head_lines(gz_size) + "\n\r\n\r" + with_cr(f.message) + "\n\r\n\r -- System halted");
  }
}

// --- UART set-up --------------------------------------------------------------

struct Access {
  int reg;
  bool write;
  uint8_t value;
  bool operator==(const Access &o) const { return reg == o.reg && write == o.write && value == o.value; }
};
// Lets gtest show a mismatch readably: writing 0x80 to register 3 prints as W3=128.
std::ostream &operator<<(std::ostream &os, const Access &a) {
  return os << (a.write ? "W" : "R") << a.reg << "=" << int(a.value);
}

// Port 0's accesses up to its first transmitted byte.
std::vector<Access> setup_accesses(board::UartInit init) {
  board::Config c = config_with_args();
  c.uart_init[0] = init;
  c.budget = 200000;  // past the zeroing and the set-up, long before the unpacking ends
  Booted r = boot(DEFAULT_ELF, c);
  std::vector<Access> out;
  for (const board::UartAccess &a : r.board->uart_log()) {
    EXPECT_EQ(a.port, 0) << "only the console port is touched";
    if (a.reg == 5 && !a.write) continue;  // line-status polls
    // Register 0 is the divisor's low byte while DLAB is set and the data register otherwise, so
    // only a write with DLAB clear is a transmitted byte.
    if (a.reg == 0 && a.write && !a.dlab) break;  // first byte sent
    out.push_back({a.reg, a.write, a.value});
  }
  return out;
}

TEST(UartSetup, ProgrammedWithDivisor13) {
  // A port the firmware never touched, or one whose divisor high byte reads
  // 5 or more, or whose line control has bit 1 clear.
  for (board::UartInit init : {board::UartInit{}, board::UartInit{0x03, 0x00, 0x05, 0}, board::UartInit{0x01, 0x01, 0x00, 0}}) {
    // DLAB must be set before the divisor's high byte can be read at register 1. It stays set
    // while divisor 13 is written low byte then high byte, and the write of 0x03 to line control
    // clears it and selects 8N1.
    std::vector<Access> expect = {{3, false, init.lcr}, {3, true, 0x80}, {1, false, init.dlm}, {0, true, 13},
                                  {1, true, 0},         {3, true, 0x03}, {4, true, 0x03},      {2, true, 0x07}};
    EXPECT_EQ(setup_accesses(init), expect) << "lcr " << int(init.lcr) << " dlm " << int(init.dlm);
  }
}

TEST(UartSetup, KeptAsTheFirmwareLeftIt) {
  board::UartInit init{0x03, 0x0D, 0x00, 0x03};  // 8N1 at divisor 13
  // Line control is written back as it was read, which also clears DLAB. The divisor and modem
  // control are not written, but the FIFO control write happens in this branch too.
  std::vector<Access> expect = {{3, false, 0x03}, {3, true, 0x80}, {1, false, 0x00}, {3, true, 0x03}, {2, true, 0x07}};
  EXPECT_EQ(setup_accesses(init), expect);
  // The edge of what is kept: a high byte of 4 passes where 5 is reprogrammed, and 0x02 has bit 1
  // set although it is not 8N1.
  board::UartInit seven_bits{0x02, 0x40, 0x04, 0x00};  // high byte 4, 7 data bits
  expect = {{3, false, 0x02}, {3, true, 0x80}, {1, false, 0x04}, {3, true, 0x02}, {2, true, 0x07}};
  EXPECT_EQ(setup_accesses(seven_bits), expect);
}

TEST(UartOutput, EveryByteWaitsForAnEmptyTransmitter) {
  board::Config c = config_with_args();
  c.budget = 200000;
  Booted r = boot(DEFAULT_ELF, c);
  bool polled = false;
  int sent = 0;
  for (const board::UartAccess &a : r.board->uart_log()) {
    // Holds the result of the latest line-status read; bit 0x40 means the transmitter is
    // completely empty.
    if (a.reg == 5 && !a.write) polled = (a.value & 0x40) != 0;
    if (a.reg == 0 && a.write && !a.dlab) {
      EXPECT_TRUE(polled) << "byte " << sent << " sent without an empty transmitter";
      // Each byte uses up its poll, so a second byte sent on the same status read fails.
      polled = false;
      sent++;
    }
  }
  // Keeps the test from passing on an empty log. The first console line is 34 bytes, so more than
  // 40 means output went on into the second.
  EXPECT_GT(sent, 40);
}

}  // namespace
