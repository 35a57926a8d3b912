// The board: Unicorn's MIPS32 core with the device's memory map, its
// peripherals, and the boot firmware's way of starting and stopping a program.
#include "board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <kit_tool.h>

#include "elf32.h"
#include "png_writer.h"
#include "uart.h"

namespace board {

namespace {

constexpr uint32_t PAGE = 0x1000;
constexpr uint32_t KSEG0 = 0x80000000;
constexpr uint32_t KSEG2 = 0xC0000000;
constexpr uint32_t PHYSICAL_MASK = 0x1FFFFFFF;
constexpr uint32_t UART_PAGE = 0x1E000000;
constexpr uint32_t NO_EXIT = 0xFFFFFFFF;
constexpr uint32_t HALT_LOOP = 0x1000FFFF;  // b . (beq $0,$0,-1)
// Outside events (a timeout, a debugger's interrupt) are looked at every
// this many blocks.
constexpr uint32_t POLL_BLOCKS = 1024;
// Unicorn exposes only the status register of coprocessor 0: the others
// are read and written by one mfc0 or mtc0 through k0, run in the boot ROM
// at these offsets (each followed by a nop), the program's state kept.
constexpr uint32_t CP0_STUBS = 0x100;
struct Cp0Stub {
  int reg;
  uint32_t read, write;  // mfc0 / mtc0 k0, $n (0: not writable)
};
constexpr Cp0Stub CP0_STUB[] = {
    {CAUSE, 0x401A6800, 0x409A6800},  // $13
    {EPC, 0x401A7000, 0x409A7000},    // $14
    {BADVADDR, 0x401A4000, 0},        // $8
};
constexpr uint32_t STATUS_KSU = 0x18;  // user/supervisor mode bits

// Exception numbers of Unicorn's MIPS core that a program can raise.
const char *exception_name(uint32_t intno) {
  switch (intno) {
    case 12: return "address error on load or fetch";
    case 13: return "address error on store";
    case 15: return "bus error on fetch";
    case 16: return "breakpoint";
    case 17: return "syscall";
    case 18: return "break instruction";
    case 19: return "coprocessor unusable";
    case 20: return "reserved instruction";
    case 21: return "integer overflow";
    case 22: return "trap instruction";
    case 26: return "unmapped (TLB) address on load or fetch";
    case 27: return "unmapped (TLB) address on store";
    case 28: return "bus error on data access";
  }
  return "processor exception";
}

uint32_t page_round(uint32_t n) { return (n + PAGE - 1) & ~(PAGE - 1); }

// A branch or jump with a delay slot (MIPS32 release 1): Unicorn runs the
// pair as one step.
bool has_delay_slot(uint32_t insn) {
  const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, funct = insn & 0x3F;
  switch (op) {
    case 0: return funct == 8 || funct == 9;               // jr, jalr
    case 1: return rt <= 3 || (rt >= 16 && rt <= 19);      // bltz ... bgezall
    case 2: case 3: case 4: case 5: case 6: case 7:        // j, jal, beq, bne, blez, bgtz
    case 20: case 21: case 22: case 23: return true;       // the likely forms
    case 17: case 18: return rs == 8;                      // bc1, bc2
  }
  return false;
}

// Translates a program address to physical: kseg0 and kseg1 drop their
// top three bits; other addresses are taken as physical already.
bool physical(uint32_t address, uint32_t *out) {
  if (address >= KSEG0 && address < KSEG2) {
    *out = address & PHYSICAL_MASK;
    return true;
  }
  if (address <= PHYSICAL_MASK) {
    *out = address;
    return true;
  }
  return false;
}

struct FreeDeleter {
  void operator()(uint8_t *p) const { std::free(p); }
};
using Backing = std::unique_ptr<uint8_t[], FreeDeleter>;

// calloc: the kernel hands out zero pages lazily, so a large RAM costs
// only what the program touches.
Backing zeroed(size_t n) { return Backing(static_cast<uint8_t *>(std::calloc(n, 1))); }

struct Region {
  uint32_t base;  // physical
  uint32_t size;
  uint8_t *host;
};

// A debugger's change to the program's state, made after so many
// instructions: replayed at the same point when a fault is located.
struct Edit {
  uint64_t at;
  int reg;                     // a register, or -1 for memory
  uint32_t address_or_value;   // the memory address, or the register's value
  std::vector<uint8_t> bytes;  // the memory bytes
};

using Clock = std::chrono::steady_clock;

}  // namespace

const char *stop_name(Stop stop) {
  switch (stop) {
    case Stop::Return: return "return";
    case Stop::StopAt: return "stop-at";
    case Stop::Halt: return "halt";
    case Stop::Budget: return "budget";
    case Stop::Fault: return "fault";
    case Stop::Timeout: return "timeout";
    case Stop::Killed: return "killed";
    case Stop::Breakpoint: return "breakpoint";
    case Stop::Step: return "step";
    case Stop::Interrupt: return "interrupt";
  }
  return "fault";
}

bool is_final(Stop stop) { return stop != Stop::Breakpoint && stop != Stop::Step && stop != Stop::Interrupt; }

const char *register_name(int r) {
  static const char *const names[REGISTER_COUNT] = {
      "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5",
      "t6",   "t7", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1",
      "gp",   "sp", "s8", "ra", "hi", "lo", "pc", "status", "cause", "epc", "badvaddr"};
  return r >= 0 && r < REGISTER_COUNT ? names[r] : "?";
}

struct Board::Impl {
  Config config;
  uc_engine *uc = nullptr;
  Backing ram_low, ram_high, frame_buffer, rom;
  uint32_t frame_buffer_mapped = 0;
  std::vector<Region> regions;
  Uart uarts[UART_COUNT];
  std::vector<UartAccess> uart_log;
  uint64_t frame_buffer_writes = 0;
  bool has_deadline = false;
  Clock::time_point deadline;

  // What was put into memory before the run, and what a debugger changed
  // during it, kept so that a faulting run can be replayed from the same
  // start (see locate_fault()).
  std::vector<elf32::Segment> loaded;
  std::vector<Edit> edits;
  std::string queued[UART_COUNT];
  uint32_t entry = 0;

  // Run state. The block hook counts whole translation blocks; a stop in
  // the middle of a block takes back the instructions not executed.
  bool started = false;
  uint64_t instructions = 0;
  uint32_t block_start = 0, block_size = 0;
  bool done = false;    // a final stop
  bool paused = false;  // a debugger's pause in the current advance()
  Result result;
  std::string pending_fault;  // set by a callback, completed after the run

  // Limits of the current advance(): the instruction count a debugger's
  // step ends at, its breakpoints (passed in the first block, where the
  // program stands), and its interrupt.
  uint64_t step_end = UINT64_MAX;
  std::vector<uint32_t> breakpoints;
  bool first_block = false;
  const std::function<bool()> *interrupted = nullptr;
  uint32_t blocks_to_poll = POLL_BLOCKS;

  // A stop inside a block: the block hook stops at the block's start, and
  // its first tail_units instructions then run alone (run_tail()).
  bool tail_pending = false, tail_mode = false;
  uint32_t tail_pc = 0, tail_size = 0;
  uint64_t tail_units = 0;
  Stop tail_stop = Stop::Budget;

  bool side_run = false;  // a coprocessor-0 stub runs; the hooks keep out

  // Replay of a faulting block with an instruction hook: the last
  // instruction seen there and the address its load or store would use.
  bool tracing = false;
  uint32_t trace_begin = 0, trace_end = 0;
  uint32_t traced_pc = 0;
  bool traced_memory = false;
  uint32_t traced_address = 0;

  explicit Impl(const Config &c);
  ~Impl() {
    if (uc) uc_close(uc);
  }

  uint8_t *host(uint32_t physical, uint32_t length) {
    for (const Region &r : regions)
      if (physical >= r.base && physical - r.base <= r.size && length <= r.size - (physical - r.base))
        return r.host + (physical - r.base);
    return nullptr;
  }

  // The instruction word at a program address (0 where there is no memory).
  uint32_t code_at(uint32_t address) {
    uint32_t p, insn = 0;
    if (!physical(address, &p)) return 0;
    if (const uint8_t *h = host(p, 4)) std::memcpy(&insn, h, 4);
    return insn;
  }

  bool timed_out() const { return has_deadline && Clock::now() >= deadline; }

  void finish(Stop stop) {
    if (done) return;
    done = true;
    result.stop = stop;
    uc_emu_stop(uc);
  }

  void fault(const std::string &what) {
    if (done || side_run) return;
    pending_fault = what;
    finish(Stop::Fault);
  }

  // Stops before the instruction at pc: a final stop, or a pause.
  void stop_before(uint32_t pc, Stop why) {
    if (done || paused) return;
    result.pc = pc;
    if (is_final(why)) {
      finish(why);
    } else {
      paused = true;
      result.stop = why;
      uc_emu_stop(uc);
    }
  }

  // Takes back the instructions of the current block from pc onwards.
  void stop_inside_block(uint32_t pc) {
    if (pc >= block_start && pc < block_start + block_size)
      instructions -= (block_start + block_size - pc) / 4;
  }

  // Stops at or inside a block that would pass the budget, a debugger's
  // step or a breakpoint; true when it does.
  bool limit_inside(uint32_t at, uint32_t size, bool first);

  uint32_t reg(int r) {
    uint32_t v = 0;
    uc_reg_read(uc, r, &v);
    return v;
  }

  void start();
  Result advance(uint64_t steps, const std::function<bool()> *poll);
  void run_tail();
  Result report();
  uint32_t cp0(const Cp0Stub &stub, bool write, uint32_t value);
  Registers read_registers();
  bool write_register(int r, uint32_t value);
  bool store(uint32_t address, const void *in, uint32_t length);
};

namespace {

Board::Impl *impl_of(void *user) { return static_cast<Board::Impl *>(user); }

// Whether the block at `at` is a halt loop: two instructions that branch
// to themselves.
bool halt_loop(Board::Impl &b, uint32_t at, uint32_t size) {
  if (size != 8 || at == RETURN_TRAP || at < KSEG0 || at >= KSEG2) return false;
  const uint32_t insn = b.code_at(at), opcode = insn >> 26;
  const bool beq_self = opcode == 4 && ((insn >> 21) & 31) == ((insn >> 16) & 31) && (insn & 0xFFFF) == 0xFFFF;
  const bool j_self = opcode == 2 && ((at & 0xF0000000) | (insn & 0x03FFFFFF) << 2) == at;
  return beq_self || j_self;
}

void on_block(uc_engine *, uint64_t address, uint32_t size, void *user) {
  Board::Impl &b = *impl_of(user);
  if (b.side_run) return;
  const uint32_t at = static_cast<uint32_t>(address);
  const uint32_t previous_start = b.block_start, previous_size = b.block_size;
  b.block_start = at;
  b.block_size = size;
  if (b.tail_mode) {  // see run_tail()
    b.instructions += size / 4;
    return;
  }
  const bool first = b.first_block;
  b.first_block = false;
  if (--b.blocks_to_poll == 0) {
    b.blocks_to_poll = POLL_BLOCKS;
    if (b.timed_out()) return b.stop_before(at, Stop::Timeout);
    if (b.interrupted && (*b.interrupted)()) return b.stop_before(at, Stop::Interrupt);
  }
  // A halt loop is counted once: when the block before ran the same branch
  // already (a fall-through into the loop), this pass is not counted.
  const bool halt = halt_loop(b, at, size);
  if (halt && at >= previous_start && at < previous_start + previous_size) {
    b.result.pc = at;
    return b.finish(Stop::Halt);
  }
  if (b.limit_inside(at, size, first)) return;
  b.instructions += size / 4;
  if (halt) {
    b.result.pc = at;
    b.finish(Stop::Halt);
  }
}

void on_return_trap(uc_engine *, uint64_t address, uint32_t, void *user) {
  Board::Impl &b = *impl_of(user);
  b.stop_inside_block(static_cast<uint32_t>(address));
  b.result.pc = static_cast<uint32_t>(address);
  b.result.status = static_cast<int32_t>(b.reg(UC_MIPS_REG_V0));
  b.finish(Stop::Return);
}

void on_stop_at(uc_engine *, uint64_t address, uint32_t, void *user) {
  Board::Impl &b = *impl_of(user);
  b.stop_inside_block(static_cast<uint32_t>(address));
  b.result.pc = static_cast<uint32_t>(address);
  b.finish(Stop::StopAt);
}

void on_trace(uc_engine *uc, uint64_t address, uint32_t, void *user) {
  Board::Impl &b = *impl_of(user);
  b.traced_pc = static_cast<uint32_t>(address);
  b.traced_memory = false;
  uint32_t insn = 0;
  if (uc_mem_read(uc, address, &insn, 4) != UC_ERR_OK) return;
  const uint32_t opcode = insn >> 26;
  const bool load = opcode >= 0x20 && opcode <= 0x26;
  const bool store = (opcode >= 0x28 && opcode <= 0x2B) || opcode == 0x2E;
  const bool coprocessor = (opcode >= 0x30 && opcode <= 0x3E);
  if (load || store || coprocessor) {
    const int rs = static_cast<int>((insn >> 21) & 31);
    const int32_t offset = static_cast<int16_t>(insn & 0xFFFF);
    b.traced_memory = true;
    b.traced_address = b.reg(UC_MIPS_REG_0 + rs) + static_cast<uint32_t>(offset);
  }
}

bool on_unmapped(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t, void *user) {
  Board::Impl &b = *impl_of(user);
  const char *what = type == UC_MEM_FETCH_UNMAPPED ? "fetch from"
                     : type == UC_MEM_WRITE_UNMAPPED ? "write to"
                                                      : "read of";
  b.fault(std::string(what) + " unmodelled memory at " + kit_hex(static_cast<uint32_t>(address)) +
          " (" + kit_bytes(static_cast<uint64_t>(size)) + ")");
  return false;
}

void on_exception(uc_engine *, uint32_t intno, void *user) {
  Board::Impl &b = *impl_of(user);
  b.fault(std::string(exception_name(intno)) + " (exception " + std::to_string(intno) + ")");
}

bool on_invalid(uc_engine *, void *user) {
  impl_of(user)->fault("invalid instruction");
  return false;
}

void on_frame_buffer_write(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *user) {
  impl_of(user)->frame_buffer_writes++;
}

// The port and register a byte access in the UART page reaches; false for
// any other offset or width.
bool uart_register(uint64_t offset, unsigned size, int *port, int *reg) {
  for (int p = 0; p < UART_COUNT; p++) {
    const uint32_t base = UART_BASE[p] - UART_PAGE;
    if (offset >= base && offset < base + UART_REGISTERS && size == 1) {
      *port = p;
      *reg = static_cast<int>(offset - base);
      return true;
    }
  }
  return false;
}

uint64_t uart_mmio_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
  Board::Impl &b = *impl_of(user);
  int port, reg;
  if (!uart_register(offset, size, &port, &reg)) {
    b.fault(std::to_string(size) + "-byte read of unmodelled UART register at " +
            kit_hex(static_cast<uint32_t>(UART_PAGE + offset)));
    return 0;
  }
  Uart &u = b.uarts[port];
  const bool dlab = (u.lcr & UART_LCR_DLAB) != 0;
  const uint8_t value = uart_read(u, reg);
  b.uart_log.push_back({port, reg, false, value, dlab});
  return value;
}

void uart_mmio_write(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
  Board::Impl &b = *impl_of(user);
  int port, reg;
  if (!uart_register(offset, size, &port, &reg)) {
    b.fault(std::to_string(size) + "-byte write to unmodelled UART register at " +
            kit_hex(static_cast<uint32_t>(UART_PAGE + offset)));
    return;
  }
  Uart &u = b.uarts[port];
  const bool dlab = (u.lcr & UART_LCR_DLAB) != 0;
  b.uart_log.push_back({port, reg, true, static_cast<uint8_t>(value), dlab});
  uart_write(u, reg, static_cast<uint8_t>(value));
}

uint64_t display_mmio_read(uc_engine *, uint64_t offset, unsigned size, void *user) {
  Board::Impl &b = *impl_of(user);
  if (offset == (LINE_LENGTH_REGISTER - DISPLAY_PAGE) && size == 4) return b.config.line_length;
  b.fault(std::to_string(size) + "-byte read of unmodelled display register at " +
          kit_hex(static_cast<uint32_t>(DISPLAY_PAGE + offset)));
  return 0;
}

void display_mmio_write(uc_engine *, uint64_t offset, unsigned size, uint64_t, void *user) {
  impl_of(user)->fault(std::to_string(size) + "-byte write to display register at " +
                       kit_hex(static_cast<uint32_t>(DISPLAY_PAGE + offset)));
}

}  // namespace

Board::Impl::Impl(const Config &c) : config(c) {
  if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc) !=
      UC_ERR_OK) {
    std::fprintf(stderr, "board: cannot start the Unicorn engine\n");
    std::abort();
  }
  // MIPS32 release 1 without a floating-point unit, as the device's core.
  uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_4KC);

  frame_buffer_mapped = page_round(config.frame_buffer_size);
  if (frame_buffer_mapped > FRAME_BUFFER_APERTURE) frame_buffer_mapped = FRAME_BUFFER_APERTURE;
  ram_low = zeroed(RAM_LOW_END);
  ram_high = zeroed(RAM_HIGH_END - RAM_HIGH_BASE);
  frame_buffer = zeroed(frame_buffer_mapped ? frame_buffer_mapped : 1);
  rom = zeroed(PAGE);
  regions = {{0, RAM_LOW_END, ram_low.get()},
             {RAM_HIGH_BASE, RAM_HIGH_END - RAM_HIGH_BASE, ram_high.get()},
             {BOOT_ROM, PAGE, rom.get()}};
  if (frame_buffer_mapped) regions.push_back({FRAME_BUFFER_BASE, frame_buffer_mapped, frame_buffer.get()});
  for (const Region &r : regions) uc_mem_map_ptr(uc, r.base, r.size, UC_PROT_ALL, r.host);
  // The return trap is a halt loop of its own, in case the hook is missed.
  std::memcpy(rom.get(), &HALT_LOOP, 4);
  for (size_t i = 0; i < std::size(CP0_STUB); i++) {
    std::memcpy(rom.get() + CP0_STUBS + 16 * i, &CP0_STUB[i].read, 4);
    if (CP0_STUB[i].write) std::memcpy(rom.get() + CP0_STUBS + 16 * i + 8, &CP0_STUB[i].write, 4);
  }
  if (config.timeout > 0) {
    has_deadline = true;
    const std::chrono::duration<double> seconds(config.timeout);
    deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(seconds);
  }

  uc_mmio_map(uc, UART_PAGE, PAGE, uart_mmio_read, this, uart_mmio_write, this);
  uc_mmio_map(uc, DISPLAY_PAGE, PAGE, display_mmio_read, this, display_mmio_write, this);

  for (int port = 0; port < UART_COUNT; port++) {
    uarts[port].lcr = config.uart_init[port].lcr;
    uarts[port].dll = config.uart_init[port].dll;
    uarts[port].dlm = config.uart_init[port].dlm;
    uarts[port].mcr = config.uart_init[port].mcr;
  }

  // Kernel mode with the error and exception levels clear, so that an
  // access below 0x80000000 takes the TLB exception instead of reaching
  // physical memory unmapped.
  uint32_t status = 0;
  uc_reg_read(uc, UC_MIPS_REG_CP0_STATUS, &status);
  status &= ~uint32_t{0x6};
  uc_reg_write(uc, UC_MIPS_REG_CP0_STATUS, &status);
}

bool Board::Impl::limit_inside(uint32_t at, uint32_t size, bool first) {
  // Reaching the return trap or --stop-at is the program's own stop,
  // whatever the limits.
  if (at == RETURN_TRAP || (config.has_stop_at && at == config.stop_at)) return false;
  Stop why = Stop::Budget;
  uint64_t end = config.budget;
  if (step_end < end) {
    end = step_end;
    why = Stop::Step;
  }
  uint64_t room = end > instructions ? end - instructions : 0;
  for (uint32_t bp : breakpoints) {
    if (bp < at || bp - at >= size || (first && bp == at)) continue;
    const uint32_t k = (bp - at) / 4;
    // A breakpoint in a delay slot cannot be stopped at.
    if (k < room && !(k > 0 && has_delay_slot(code_at(bp - 4)))) {
      room = k;
      why = Stop::Breakpoint;
    }
  }
  const uint32_t n = size / 4;
  if (room >= n) return false;
  // The instructions before the stop, a branch and its delay slot together.
  uint64_t units = 0;
  while (units < room) {
    const uint64_t unit = has_delay_slot(code_at(at + static_cast<uint32_t>(units) * 4)) ? 2 : 1;
    if (units + unit > room) break;
    units += unit;
  }
  if (units == 0 && why == Stop::Step && first) {  // a step always moves on
    units = has_delay_slot(code_at(at)) ? 2 : 1;
    if (units >= n) return false;  // the whole block: the next one stops
  }
  if (units == 0) {
    stop_before(at, why);
    return true;
  }
  tail_pending = true;
  tail_pc = at;
  tail_units = units;
  tail_size = size;
  tail_stop = why;
  uc_emu_stop(uc);
  return true;
}

void Board::Impl::start() {
  started = true;
  uc_hook hook;
  uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(on_block), this, 1, 0);
  uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(on_return_trap), this,
              uint64_t{RETURN_TRAP}, uint64_t{RETURN_TRAP});
  if (config.has_stop_at)
    uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(on_stop_at), this,
                uint64_t{config.stop_at}, uint64_t{config.stop_at});
  if (tracing)
    uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(on_trace), this,
                uint64_t{trace_begin}, uint64_t{trace_end - 1});
  uc_hook_add(uc, &hook, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(on_unmapped), this, 1, 0);
  uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(on_exception), this, 1, 0);
  uc_hook_add(uc, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(on_invalid), this, 1, 0);
  if (frame_buffer_mapped)
    for (uint32_t window : {KSEG0, uint32_t{0xA0000000}})
      uc_hook_add(uc, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(on_frame_buffer_write), this,
                  uint64_t{window | FRAME_BUFFER_BASE},
                  uint64_t{(window | FRAME_BUFFER_BASE) + frame_buffer_mapped - 1});

  for (int i = 0; i < 4; i++) uc_reg_write(uc, UC_MIPS_REG_A0 + i, &config.args[i]);
  uc_reg_write(uc, UC_MIPS_REG_SP, &config.sp);
  uint32_t ra = RETURN_TRAP;
  uc_reg_write(uc, UC_MIPS_REG_RA, &ra);
  uc_reg_write(uc, UC_MIPS_REG_PC, &entry);
  result.pc = entry;
}

Result Board::Impl::advance(uint64_t steps, const std::function<bool()> *poll) {
  if (!started) start();
  if (!done) {
    paused = false;
    step_end = steps ? instructions + steps : UINT64_MAX;
    interrupted = poll;
    first_block = true;
    const uc_err err = uc_emu_start(uc, reg(UC_MIPS_REG_PC), NO_EXIT, 0, 0);
    if (tail_pending) run_tail();
    interrupted = nullptr;
    if (!done && !paused) {
      if (err != UC_ERR_OK)
        fault(std::string("emulation stopped: ") + uc_strerror(err));
      else
        fault("emulation stopped without a reason");
    }
    if (done && result.stop == Stop::Fault) {
      result.fault = pending_fault;
      result.pc = block_start;
    }
    // The next advance, and the reports, start from the stop.
    uc_reg_write(uc, UC_MIPS_REG_PC, &result.pc);
  }
  return report();
}

// The first tail_units instructions of the block at tail_pc, run to an
// exit address inside it (no branch lies before it). Unicorn knows exit
// addresses only in blocks translated while they are set: the block is
// translated afresh for the tail, and again after it.
void Board::Impl::run_tail() {
  tail_pending = false;
  const uint64_t base = instructions;
  const uint32_t until = tail_pc + static_cast<uint32_t>(tail_units) * 4;
  uc_ctl_remove_cache(uc, tail_pc, uint64_t{tail_pc} + tail_size);
  tail_mode = true;
  uc_emu_start(uc, tail_pc, until, 0, 0);
  tail_mode = false;
  uc_ctl_remove_cache(uc, tail_pc, uint64_t{tail_pc} + tail_size);
  if (done) return;  // the program's own stop inside the tail
  instructions = base + tail_units;
  stop_before(until, tail_stop);
}

Result Board::Impl::report() {
  Result r = result;
  for (int i = 0; i < 4; i++) r.a[i] = reg(UC_MIPS_REG_A0 + i);
  r.instructions = instructions;
  r.registers = read_registers();
  return r;
}

// One coprocessor-0 stub run with k0 in and out; the program's k0, pc and
// status are restored (the status only to run in kernel mode).
uint32_t Board::Impl::cp0(const Cp0Stub &stub, bool write, uint32_t value) {
  const uint32_t k0 = reg(UC_MIPS_REG_K0), pc = reg(UC_MIPS_REG_PC), status = reg(UC_MIPS_REG_CP0_STATUS);
  const uint32_t kernel = status & ~STATUS_KSU;
  uc_reg_write(uc, UC_MIPS_REG_CP0_STATUS, &kernel);
  uc_reg_write(uc, UC_MIPS_REG_K0, &value);
  const uint32_t at = RETURN_TRAP + CP0_STUBS + 16 * static_cast<uint32_t>(&stub - CP0_STUB) + (write ? 8 : 0);
  side_run = true;
  uc_emu_start(uc, at, at + 4, 0, 0);
  side_run = false;
  const uint32_t out = reg(UC_MIPS_REG_K0);
  uc_reg_write(uc, UC_MIPS_REG_K0, &k0);
  uc_reg_write(uc, UC_MIPS_REG_PC, &pc);
  uc_reg_write(uc, UC_MIPS_REG_CP0_STATUS, &status);
  return out;
}

Registers Board::Impl::read_registers() {
  Registers r{};
  for (int i = 0; i < 32; i++) r[i] = reg(UC_MIPS_REG_0 + i);
  r[HI] = reg(UC_MIPS_REG_HI);
  r[LO] = reg(UC_MIPS_REG_LO);
  r[PC] = reg(UC_MIPS_REG_PC);
  r[STATUS] = reg(UC_MIPS_REG_CP0_STATUS);
  for (const Cp0Stub &stub : CP0_STUB) r[stub.reg] = cp0(stub, false, 0);
  return r;
}

bool Board::Impl::write_register(int r, uint32_t value) {
  if (r >= 0 && r < 32) return uc_reg_write(uc, UC_MIPS_REG_0 + r, &value) == UC_ERR_OK;
  const int direct[][2] = {{HI, UC_MIPS_REG_HI}, {LO, UC_MIPS_REG_LO}, {PC, UC_MIPS_REG_PC},
                           {STATUS, UC_MIPS_REG_CP0_STATUS}};
  for (const auto &d : direct)
    if (d[0] == r) return uc_reg_write(uc, d[1], &value) == UC_ERR_OK;
  for (const Cp0Stub &stub : CP0_STUB)
    if (stub.reg == r && stub.write) {
      cp0(stub, true, value);
      return true;
    }
  return false;
}

bool Board::Impl::store(uint32_t address, const void *in, uint32_t length) {
  uint32_t p;
  if (!physical(address, &p)) return false;
  uint8_t *h = host(p, length);
  if (!h) return false;
  std::memcpy(h, in, length);
  // Code changed under Unicorn is translated again.
  if (started && length) uc_ctl_remove_cache(uc, address, uint64_t{address} + length);
  return true;
}

Board::Board(const Config &config) : impl_(new Impl(config)) {}

Board::~Board() { delete impl_; }

bool Board::load_elf(const std::string &path, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return load_elf_bytes(bytes, error);
}

bool Board::load_elf_bytes(const std::vector<uint8_t> &bytes, std::string *error) {
  // Every segment is checked against the board's memory before the reader
  // allocates it, and all of them together against its size: segments
  // piled on one another each fit, but not their copies.
  uint64_t memory = 0;
  for (const Region &r : impl_->regions) memory += r.size;
  const elf32::Fits in_memory =
      elf32::fits_within_total(memory, [this](uint32_t address, uint32_t size) { return modelled(address, size); });
  elf32::Image image;
  if (!elf32::parse_elf(bytes, &image, error, in_memory)) return false;
  for (const elf32::Segment &s : image.segments) {
    if (!write(s.address, s.data.data(), static_cast<uint32_t>(s.data.size()))) {
      *error = "segment at " + kit_hex(s.address) + " (" + kit_bytes(s.data.size()) +
               ") lies outside the board's memory";
      return false;
    }
  }
  impl_->entry = image.entry;
  return true;
}

bool Board::load_raw(const std::vector<uint8_t> &bytes, uint32_t address, std::string *error) {
  if (bytes.size() > 0xFFFFFFFFu - address ||
      !write(address, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    *error = "image at " + kit_hex(address) + " (" + kit_bytes(bytes.size()) +
             ") lies outside the board's memory";
    return false;
  }
  impl_->entry = address;
  return true;
}

uint32_t Board::entry() const { return impl_->entry; }

bool Board::modelled(uint32_t address, uint32_t length) const {
  uint32_t p;
  return physical(address, &p) && impl_->host(p, length) != nullptr;
}

bool Board::read(uint32_t address, void *out, uint32_t length) const {
  uint32_t p;
  if (!physical(address, &p)) return false;
  const uint8_t *h = impl_->host(p, length);
  if (!h) return false;
  std::memcpy(out, h, length);
  return true;
}

bool Board::write(uint32_t address, const void *in, uint32_t length) {
  if (!impl_->store(address, in, length)) return false;
  const uint8_t *bytes = static_cast<const uint8_t *>(in);
  if (impl_->started)
    impl_->edits.push_back({impl_->instructions, -1, address, std::vector<uint8_t>(bytes, bytes + length)});
  else
    impl_->loaded.push_back({address, std::vector<uint8_t>(bytes, bytes + length)});
  return true;
}

Result Board::run() { return resume(0, nullptr); }

Result Board::resume(uint64_t steps, const std::function<bool()> &interrupted) {
  const bool was_done = impl_->done;
  Result result = impl_->advance(steps, interrupted ? &interrupted : nullptr);
  if (!was_done && result.stop == Stop::Fault && impl_->block_size != 0) locate_fault(&result);
  return result;
}

// Unicorn reports a fault only with the start of its block. The run is
// deterministic, so replay it from the same start (with a debugger's
// changes at the same points) with an instruction hook on that block: the
// last instruction seen there is the one that faulted.
void Board::locate_fault(Result *result) {
  Impl replay(impl_->config);
  replay.has_deadline = false;
  for (const elf32::Segment &s : impl_->loaded)
    replay.store(s.address, s.data.data(), static_cast<uint32_t>(s.data.size()));
  replay.entry = impl_->entry;
  for (int port = 0; port < UART_COUNT; port++)
    for (char c : impl_->queued[port]) replay.uarts[port].received.push_back(static_cast<uint8_t>(c));
  replay.tracing = true;
  replay.trace_begin = impl_->block_start;
  replay.trace_end = impl_->block_start + impl_->block_size;
  replay.start();
  for (const Edit &e : impl_->edits) {
    if (e.at > replay.instructions &&
        (replay.advance(e.at - replay.instructions, nullptr).stop != Stop::Step || replay.instructions != e.at))
      break;
    if (e.reg < 0)
      replay.store(e.address_or_value, e.bytes.data(), static_cast<uint32_t>(e.bytes.size()));
    else
      replay.write_register(e.reg, e.address_or_value);
  }
  replay.advance(0, nullptr);
  if (replay.traced_pc != 0) {
    impl_->result.pc = replay.traced_pc;
    impl_->result.fault += " at pc " + kit_hex(replay.traced_pc);
    if (replay.traced_memory) impl_->result.fault += ", address " + kit_hex(replay.traced_address);
    impl_->stop_inside_block(replay.traced_pc);
    uc_reg_write(impl_->uc, UC_MIPS_REG_PC, &impl_->result.pc);
    *result = impl_->report();
  }
}

Result Board::end(Stop stop) {
  Impl &b = *impl_;
  if (!b.started) b.start();
  if (!b.done) {
    b.result.pc = b.reg(UC_MIPS_REG_PC);
    b.finish(stop);
  }
  return b.report();
}

void Board::set_breakpoint(uint32_t address) {
  auto &bps = impl_->breakpoints;
  if (std::find(bps.begin(), bps.end(), address) == bps.end()) bps.push_back(address);
}

void Board::clear_breakpoint(uint32_t address) {
  auto &bps = impl_->breakpoints;
  bps.erase(std::remove(bps.begin(), bps.end(), address), bps.end());
}

Registers Board::registers() {
  if (!impl_->started) impl_->start();
  return impl_->read_registers();
}

bool Board::set_register(int r, uint32_t value) {
  Impl &b = *impl_;
  if (!b.started) b.start();
  if (b.done || !b.write_register(r, value)) return false;
  b.edits.push_back({b.instructions, r, value, {}});
  if (r == PC) b.result.pc = value;
  return true;
}

double Board::seconds_left() const {
  if (!impl_->has_deadline) return 1e9;
  return std::chrono::duration<double>(impl_->deadline - Clock::now()).count();
}

const std::string &Board::transmitted(int port) const { return impl_->uarts[port].transmitted; }

const std::vector<UartAccess> &Board::uart_log() const { return impl_->uart_log; }

void Board::queue_input(int port, const std::string &bytes) {
  for (char c : bytes) impl_->uarts[port].received.push_back(static_cast<uint8_t>(c));
  impl_->queued[port] += bytes;
}

uint64_t Board::frame_buffer_writes() const { return impl_->frame_buffer_writes; }

bool Board::png_fits(uint32_t width, uint32_t height, std::string *error) const {
  const uint32_t stride = impl_->config.line_length;
  if (width == 0 || height == 0 || uint64_t{width} * 4 > stride) {
    *error = "a " + std::to_string(width) + "x" + std::to_string(height) +
             " picture does not fit a line length of " + kit_bytes(stride);
    return false;
  }
  const uint64_t span = uint64_t{stride} * (height - 1) + uint64_t{width} * 4;
  if (span > impl_->frame_buffer_mapped) {
    *error = "a " + std::to_string(width) + "x" + std::to_string(height) +
             " picture reaches past the frame buffer";
    return false;
  }
  return true;
}

bool Board::write_png(std::FILE *out, uint32_t width, uint32_t height, std::string *error) const {
  if (!png_fits(width, height, error)) return false;
  const uint32_t stride = impl_->config.line_length;
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; y++) {
    const uint8_t *line = impl_->frame_buffer.get() + size_t{stride} * y;
    for (uint32_t x = 0; x < width; x++) {
      uint32_t pixel;
      std::memcpy(&pixel, line + size_t{x} * 4, 4);
      uint8_t *out = &rgb[(size_t{y} * width + x) * 3];
      out[0] = static_cast<uint8_t>(pixel >> 16);
      out[1] = static_cast<uint8_t>(pixel >> 8);
      out[2] = static_cast<uint8_t>(pixel);
    }
  }
  return write_rgb_png(out, width, height, rgb, error);
}

}  // namespace board
