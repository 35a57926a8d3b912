// The board simulator against tiny MIPS programs whose behaviour is known
// instruction by instruction.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board.h"
#include "le32.h"

namespace {

std::string program(const char *name) { return std::string(PROGRAM_DIR) + "/" + name + ".elf"; }

// A board with the named program loaded, as the firmware would start it.
std::unique_ptr<board::Board> load(const char *name, const board::Config &config = {}) {
  auto b = std::make_unique<board::Board>(config);
  std::string error;
  EXPECT_TRUE(b->load_elf(program(name), &error)) << error;
  return b;
}

board::Result run(const char *name, const board::Config &config = {}) { return load(name, config)->run(); }

TEST(Board, ConsoleHelloAndReturn) {
  auto b = load("hello");
  const board::Result r = b->run();
  EXPECT_EQ(r.stop, board::Stop::Return);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.pc, board::RETURN_TRAP);
  EXPECT_EQ(b->transmitted(0), "Hello from the board\n\r");
  EXPECT_EQ(b->transmitted(1), "");
  // Every byte waits for the transmitter: one status read, then the write.
  const auto &log = b->uart_log();
  ASSERT_EQ(log.size(), 2 * std::strlen("Hello from the board\n\r"));
  EXPECT_FALSE(log[0].write);
  EXPECT_EQ(log[0].reg, 5);
  EXPECT_EQ(log[0].value & 0x40, 0x40);
  EXPECT_TRUE(log[1].write);
  EXPECT_EQ(log[1].reg, 0);
  EXPECT_EQ(log[1].value, 'H');
}

TEST(Board, SignedStatusAndLineLengthRegister) {
  board::Config config;
  config.line_length = 3;
  EXPECT_EQ(run("status", config).status, -4);
  config.line_length = 4096;
  EXPECT_EQ(run("status", config).status, 4089);
}

TEST(Board, HaltLoopAndExactInstructionCount) {
  const board::Result r = run("halt");
  EXPECT_EQ(r.stop, board::Stop::Halt);
  EXPECT_EQ(r.pc, 0x80010014u);
  // li (1) + 1000 * (addiu, bnez, nop) + lui (1) + the halt loop once (2).
  EXPECT_EQ(r.instructions, 1u + 3000u + 1u + 2u);
}

TEST(Board, StopAtKernelEntryReportsArguments) {
  board::Config config;
  config.args = {0x00000003, 0x80F10000, 0xDEADBEEF, 0x12345678};
  config.has_stop_at = true;
  config.stop_at = 0x80272040;
  const board::Result r = run("jump", config);
  EXPECT_EQ(r.stop, board::Stop::StopAt);
  EXPECT_EQ(r.pc, 0x80272040u);
  EXPECT_EQ(r.a, config.args);
  EXPECT_EQ(r.instructions, 16u);  // the instructions before the jump target, nothing after
}

TEST(Board, BudgetStopsAfterExactlyThatManyInstructions) {
  struct Case {
    const char *program;
    uint64_t budget;
    board::Stop stop;
    uint32_t pc;
    uint64_t instructions;
  } cases[] = {
      {"halt", 1, board::Stop::Budget, 0x80010004, 1},  // li only
      {"halt", 2, board::Stop::Budget, 0x80010008, 2},  // inside the loop's block
      {"halt", 5, board::Stop::Budget, 0x80010008, 5},
      {"halt", 3002, board::Stop::Budget, 0x80010014, 3002},
      // The 3003rd would be the halt loop's branch, which goes with its delay slot.
      {"halt", 3003, board::Stop::Budget, 0x80010014, 3002},
      {"halt", 3004, board::Stop::Halt, 0x80010014, 3004},
      {"spin", 100000, board::Stop::Budget, 0x80010004, 100000},  // 33333 loops and one addiu
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.budget));
    board::Config config;
    config.budget = c.budget;
    const board::Result r = run(c.program, config);
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_EQ(r.pc, c.pc);
    EXPECT_EQ(r.instructions, c.instructions);
    EXPECT_EQ(r.registers[board::PC], c.pc);
  }
}

TEST(Board, EveryRegisterAtTheStop) {
  auto b = load("regs");
  const board::Result r = b->run();
  ASSERT_EQ(r.stop, board::Stop::Return) << r.fault;
  const board::Registers &g = r.registers;
  EXPECT_EQ(g[8], 0x11111111u);   // t0
  EXPECT_EQ(g[9], 0x22222222u);   // t1
  EXPECT_EQ(g[23], 0x77777777u);  // s7
  EXPECT_EQ(g[26], 0x1234ABCDu);  // k0, which the board's coprocessor-0 reads borrow
  EXPECT_EQ(g[29], 0x80F00000u);  // sp as the firmware set it
  EXPECT_EQ(g[board::HI], 0x11111111u);
  EXPECT_EQ(g[board::LO], 0x22222222u);
  EXPECT_EQ(g[board::PC], board::RETURN_TRAP);
  EXPECT_EQ(g[board::EPC], 0x80010000u);
  EXPECT_EQ(g[board::CAUSE], 0x300u);
  EXPECT_EQ(g[board::STATUS] & 0x1F, 0u);  // kernel mode, exception and error levels clear
  // Reading them again changes nothing.
  EXPECT_EQ(b->registers(), g);
  EXPECT_STREQ(board::register_name(26), "k0");
  EXPECT_STREQ(board::register_name(board::EPC), "epc");
}

TEST(Board, TimeoutStopsARunawayLoop) {
  board::Config config;
  config.timeout = 0.2;
  const board::Result r = run("spin", config);
  EXPECT_EQ(r.stop, board::Stop::Timeout);
  EXPECT_GE(r.pc, 0x80010000u);
  EXPECT_LE(r.pc, 0x80010008u);
  EXPECT_GT(r.instructions, 0u);
}

// What a debugger does through the board: breakpoints inside a block,
// steps over a branch and its delay slot, interrupts, register changes.
TEST(Board, DebuggerPausesAndResumes) {
  auto b = load("halt");
  const std::function<bool()> never = [] { return false; };
  EXPECT_EQ(b->registers()[board::PC], 0x80010000u);  // at the entry before it runs
  b->set_breakpoint(0x80010008);  // the loop's bnez
  board::Result r = b->resume(0, never);
  EXPECT_EQ(r.stop, board::Stop::Breakpoint);
  EXPECT_EQ(r.pc, 0x80010008u);
  EXPECT_EQ(r.instructions, 2u);  // li, addiu
  r = b->resume(0, never);        // from the breakpoint: one more loop
  EXPECT_EQ(r.stop, board::Stop::Breakpoint);
  EXPECT_EQ(r.instructions, 5u);
  EXPECT_EQ(r.registers[8], 998u);  // t0
  r = b->resume(1, never);          // bnez and its nop
  EXPECT_EQ(r.stop, board::Stop::Step);
  EXPECT_EQ(r.pc, 0x80010004u);
  EXPECT_EQ(r.instructions, 7u);
  r = b->resume(1, never);
  EXPECT_EQ(r.stop, board::Stop::Step);
  EXPECT_EQ(r.pc, 0x80010008u);
  EXPECT_EQ(r.instructions, 8u);
  b->clear_breakpoint(0x80010008);
  const uint64_t at_change = r.instructions;  // at the bnez, t0 = 997
  ASSERT_TRUE(b->set_register(8, 10));        // ten decrements left
  r = b->resume(0, never);
  EXPECT_EQ(r.stop, board::Stop::Halt);
  // This bnez and nop, ten more loops, lui and the halt loop once.
  EXPECT_EQ(r.instructions, at_change + 2 + 10 * 3 + 1 + 2);
  EXPECT_EQ(b->resume(0, never).stop, board::Stop::Halt);  // a final stop stays
  EXPECT_FALSE(b->set_register(8, 1));
}

TEST(Board, DebuggerInterruptsARunawayLoop) {
  auto b = load("spin");
  int asked = 0;
  const board::Result r = b->resume(0, [&] { return ++asked == 3; });
  EXPECT_EQ(r.stop, board::Stop::Interrupt);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(r.pc, 0x80010000u);  // the loop's one block
  EXPECT_EQ(r.instructions % 3, 0u);
  EXPECT_EQ(r.registers[8], r.instructions / 3);  // t0 counts the loops
  const board::Result more = b->resume(0, [] { return true; });
  EXPECT_EQ(more.stop, board::Stop::Interrupt);
  EXPECT_GT(more.instructions, r.instructions);
  EXPECT_EQ(b->end(board::Stop::Killed).stop, board::Stop::Killed);
}

TEST(Board, FaultFoundAfterTheDebuggerChangedTheProgram) {
  // faults.elf takes its fault from a0: 0 (as started) reads unmodelled
  // memory, 1 (as the debugger sets it) reads below the kernel segments.
  board::Config config;
  config.args = {0, 0x1000, 0, 0};
  config.frame_buffer_size = 0x1000;
  auto b = load("faults", config);
  ASSERT_TRUE(b->set_register(4, 1));
  const board::Result r = b->resume(0, nullptr);
  EXPECT_EQ(r.stop, board::Stop::Fault);
  EXPECT_EQ(r.pc, 0x80010048u) << r.fault;
  EXPECT_NE(r.fault.find("address 0x00000010"), std::string::npos) << r.fault;
  EXPECT_EQ(r.registers[board::PC], 0x80010048u);
}

struct FaultCase {
  const char *what;
  uint32_t selector;
  uint32_t pc;
  const char *text;  // expected inside the fault description
};

TEST(Board, FaultsNameTheInstructionAndAddress) {
  // pc: the faulting instruction's address in faults.elf (llvm-objdump -d).
  const FaultCase cases[] = {
      {"unmodelled physical memory", 0, 0x80010038, "address 0xB0000004"},
      {"address below the kernel segments", 1, 0x80010048, "address 0x00000010"},
      {"release-2 instruction", 2, 0x80010054, "reserved instruction"},
      {"store past the frame buffer", 3, 0x80010070, "address 0xA7801000"},
      {"word access to a UART register", 4, 0x80010024, "UART register at 0x1E000010"},
  };
  for (const FaultCase &c : cases) {
    SCOPED_TRACE(c.what);
    board::Config config;
    config.args = {c.selector, 0x1000, 0, 0};
    config.frame_buffer_size = 0x1000;
    const board::Result r = run("faults", config);
    EXPECT_EQ(r.stop, board::Stop::Fault);
    EXPECT_EQ(r.pc, c.pc) << r.fault;
    EXPECT_NE(r.fault.find(c.text), std::string::npos) << r.fault;
  }
}

TEST(Board, UartSetUpInBothBranches) {
  struct Case {
    const char *what;
    board::UartInit init;
    std::vector<std::pair<int, uint8_t>> writes;  // (register, value) in order
  } cases[] = {
      {"untouched port is programmed", {}, {{3, 0x80}, {0, 13}, {1, 0}, {3, 3}, {4, 3}, {2, 7}, {0, 'x'}}},
      {"firmware set-up is kept", {0x03, 1, 0, 0}, {{3, 0x80}, {3, 0x03}, {2, 7}, {0, 'x'}}},
      {"divisor high of 5 is reprogrammed", {0x03, 0, 5, 0}, {{3, 0x80}, {0, 13}, {1, 0}, {3, 3}, {4, 3}, {2, 7}, {0, 'x'}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    board::Config config;
    config.uart_init[0] = c.init;
    auto b = load("uart_setup", config);
    b->queue_input(0, "x");
    const board::Result r = b->run();
    EXPECT_EQ(r.stop, board::Stop::Return);
    EXPECT_EQ(r.status, 'x');
    std::vector<std::pair<int, uint8_t>> writes;
    for (const board::UartAccess &a : b->uart_log()) {
      EXPECT_EQ(a.port, 0);
      if (a.write) writes.emplace_back(a.reg, a.value);
    }
    EXPECT_EQ(writes, c.writes);
    EXPECT_EQ(b->transmitted(0), "x");  // divisor writes are not transmitted bytes
  }
}

TEST(Board, FrameBufferWindowsAliasAndPngReadsWithStride) {
  board::Config config;
  config.line_length = 64;
  auto b = load("paint", config);
  const board::Result r = b->run();
  EXPECT_EQ(r.stop, board::Stop::Return);
  EXPECT_EQ(static_cast<uint32_t>(r.status), 0x0000FF00u);  // read back through kseg0
  EXPECT_EQ(b->frame_buffer_writes(), 4u);
  uint32_t word = 0;
  ASSERT_TRUE(b->read(0x07800000 + 64 + 4, &word, 4));  // physical address
  EXPECT_EQ(word, 0x00123456u);
  std::string error;
  std::FILE *png = std::tmpfile();
  ASSERT_NE(png, nullptr);
  EXPECT_TRUE(b->write_png(png, 2, 2, &error)) << error;
  EXPECT_GT(std::ftell(png), 8);
  EXPECT_FALSE(b->write_png(png, 17, 2, &error));  // wider than the line length
  EXPECT_FALSE(b->png_fits(2, 0x10000, &error));   // past the frame buffer
  std::fclose(png);
}

// A 32-bit little-endian MIPS ELF file with one loadable segment of 16
// file bytes at vaddr and memsz bytes in memory.
std::vector<uint8_t> one_segment_elf(uint32_t vaddr, uint32_t memsz) {
  std::vector<uint8_t> f(52 + 32 + 16, 0);
  auto put16 = [&](size_t at, uint32_t v) { f[at] = v & 0xFF, f[at + 1] = (v >> 8) & 0xFF; };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  std::memcpy(f.data(), "\x7f" "ELF\x01\x01\x01", 7);
  put16(16, 2), put16(18, 8), put32(20, 1), put32(24, vaddr), put32(28, 52), put16(40, 52), put16(42, 32),
      put16(44, 1);
  put32(52, 1), put32(56, 84), put32(60, vaddr), put32(64, vaddr), put32(68, 16), put32(72, memsz);
  return f;
}

long max_resident_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(Board, SegmentsAreCheckedAgainstMemoryBeforeTheyAreAllocated) {
  struct Case {
    uint32_t vaddr, memsz;
    bool fits;
  } cases[] = {
      {0x80010000, 0x1000, true},
      {0x80010000, 0xBFFFFFFF, false},   // gigabytes of zeros asked for
      {0x80000000, 0x40000000, false},   // more than the RAM
      {0x87FFF000, 0x2000, false},       // runs into the frame-buffer hole
      {0x8FFFF000, 0x1000, true},        // the last page of RAM
      {0x8FFFF000, 0x1001, false},
      {0xFFFFFF00, 0x200, false},        // past the address space
  };
  const long before = max_resident_kib();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.vaddr);
    SCOPED_TRACE(c.memsz);
    board::Board b{board::Config{}};
    std::string error;
    EXPECT_EQ(b.load_elf_bytes(one_segment_elf(c.vaddr, c.memsz), &error), c.fits) << error;
    if (!c.fits) EXPECT_NE(error.find("lies outside the board's memory"), std::string::npos) << error;
  }
  // The refused segments were never allocated: the largest asks for 3 GiB.
  EXPECT_LT(max_resident_kib() - before, 256 * 1024);
}

TEST(Board, SegmentsPiledOnOneAnotherAreBoundedTogether) {
  // 64 segments of 64 MiB at one address: each fits, all together 4 GiB.
  constexpr uint32_t COUNT = 64, MEMSZ = 0x04000000, VADDR = 0x80100000;
  std::vector<uint8_t> f = one_segment_elf(VADDR, MEMSZ);
  std::vector<uint8_t> phdr(f.begin() + 52, f.begin() + 84);
  f.resize(52);
  for (uint32_t i = 0; i < COUNT; i++) f.insert(f.end(), phdr.begin(), phdr.end());
  f.resize(f.size() + 16, 0);
  for (uint32_t i = 0; i < COUNT; i++) le32_put(f.data() + 52 + 32 * i + 4, 52 + 32 * COUNT);  // p_offset
  f[44] = COUNT;                                                                               // e_phnum
  const long before = max_resident_kib();
  board::Board b{board::Config{}};
  std::string error;
  EXPECT_FALSE(b.load_elf_bytes(f, &error));
  EXPECT_NE(error.find("lies outside the board's memory"), std::string::npos) << error;
  EXPECT_LT(max_resident_kib() - before, 512 * 1024);
}

TEST(Board, LoadErrors) {
  board::Board b{board::Config{}};
  std::string error;
  EXPECT_FALSE(b.load_elf(program("missing"), &error));
  EXPECT_FALSE(b.load_elf_bytes({0x7f, 'E', 'L', 'F'}, &error));
  EXPECT_EQ(error, "not an ELF file");
}

}  // namespace
