// The board: Unicorn's MIPS32 core with the device's memory map, its
// peripherals, and the boot firmware's way of starting and stopping a program.
#include "board.h"

#include <unicorn/unicorn.h>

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

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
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

}  // namespace

const char *stop_name(Stop stop) {
  switch (stop) {
    case Stop::Return: return "return";
    case Stop::StopAt: return "stop-at";
    case Stop::Halt: return "halt";
    case Stop::Budget: return "budget";
    case Stop::Fault: return "fault";
  }
  return "fault";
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

  // What was put into memory before the run, kept so that a faulting run
  // can be replayed from the same start (see run()).
  std::vector<elf32::Segment> loaded;
  std::string queued[UART_COUNT];
  uint32_t entry = 0;

  // Run state. The block hook counts whole translation blocks; a stop in
  // the middle of a block takes back the instructions not executed.
  uint64_t instructions = 0;
  uint32_t block_start = 0, block_size = 0;
  bool done = false;
  Result result;
  std::string pending_fault;  // set by a callback, completed after the run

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

  void finish(Stop stop) {
    if (done) return;
    done = true;
    result.stop = stop;
    uc_emu_stop(uc);
  }

  void fault(const std::string &what) {
    if (done) return;
    pending_fault = what;
    finish(Stop::Fault);
  }

  // Takes back the instructions of the current block from pc onwards.
  void stop_inside_block(uint32_t pc) {
    if (pc >= block_start && pc < block_start + block_size)
      instructions -= (block_start + block_size - pc) / 4;
  }

  uint32_t reg(int r) {
    uint32_t v = 0;
    uc_reg_read(uc, r, &v);
    return v;
  }

  Result execute();
};

namespace {

Board::Impl *impl_of(void *user) { return static_cast<Board::Impl *>(user); }

void on_block(uc_engine *, uint64_t address, uint32_t size, void *user) {
  Board::Impl &b = *impl_of(user);
  const uint32_t at = static_cast<uint32_t>(address);
  const uint32_t previous_start = b.block_start, previous_size = b.block_size;
  b.block_start = at;
  b.block_size = size;
  b.instructions += size / 4;
  // A two-instruction block that branches to itself is a halt loop. It is
  // counted once: when the block before it ran the same branch already (a
  // fall-through into the loop), this pass is taken back.
  if (size == 8 && at != RETURN_TRAP) {
    uint32_t physical = at & PHYSICAL_MASK;
    const uint8_t *code = (at >= KSEG0 && at < KSEG2) ? b.host(physical, 4) : nullptr;
    if (code) {
      uint32_t insn;
      std::memcpy(&insn, code, 4);
      const uint32_t opcode = insn >> 26;
      const bool beq_self = opcode == 4 && ((insn >> 21) & 31) == ((insn >> 16) & 31) &&
                            (insn & 0xFFFF) == 0xFFFF;
      const bool j_self = opcode == 2 && ((at & 0xF0000000) | (insn & 0x03FFFFFF) << 2) == at;
      if (beq_self || j_self) {
        if (at >= previous_start && at < previous_start + previous_size) b.instructions -= 2;
        b.result.pc = at;
        b.finish(Stop::Halt);
        return;
      }
    }
  }
  if (b.instructions > b.config.budget) {
    b.result.pc = at;
    b.finish(Stop::Budget);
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
  b.fault(std::string(what) + " unmodelled memory at " + hex(static_cast<uint32_t>(address)) +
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
            hex(static_cast<uint32_t>(UART_PAGE + offset)));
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
            hex(static_cast<uint32_t>(UART_PAGE + offset)));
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
          hex(static_cast<uint32_t>(DISPLAY_PAGE + offset)));
  return 0;
}

void display_mmio_write(uc_engine *, uint64_t offset, unsigned size, uint64_t, void *user) {
  impl_of(user)->fault(std::to_string(size) + "-byte write to display register at " +
                       hex(static_cast<uint32_t>(DISPLAY_PAGE + offset)));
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

Result Board::Impl::execute() {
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

  static const int arg_regs[4] = {UC_MIPS_REG_A0, UC_MIPS_REG_A1, UC_MIPS_REG_A2, UC_MIPS_REG_A3};
  for (int i = 0; i < 4; i++) uc_reg_write(uc, arg_regs[i], &config.args[i]);
  uc_reg_write(uc, UC_MIPS_REG_SP, &config.sp);
  uint32_t ra = RETURN_TRAP;
  uc_reg_write(uc, UC_MIPS_REG_RA, &ra);

  const uc_err err = uc_emu_start(uc, entry, NO_EXIT, 0, 0);
  if (!done) {
    if (err != UC_ERR_OK)
      fault(std::string("emulation stopped: ") + uc_strerror(err));
    else
      fault("emulation stopped without a reason");
  }
  for (int i = 0; i < 4; i++) result.a[i] = reg(arg_regs[i]);
  if (result.stop == Stop::Fault) {
    result.fault = pending_fault;
    result.pc = block_start;
  }
  result.instructions = instructions;
  return result;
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
  elf32::Image image;
  if (!elf32::parse_elf(bytes, &image, error)) return false;
  for (const elf32::Segment &s : image.segments) {
    if (!write(s.address, s.data.data(), static_cast<uint32_t>(s.data.size()))) {
      *error = "segment at " + hex(s.address) + " (" + kit_bytes(s.data.size()) +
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
    *error = "image at " + hex(address) + " (" + kit_bytes(bytes.size()) +
             ") lies outside the board's memory";
    return false;
  }
  impl_->entry = address;
  return true;
}

uint32_t Board::entry() const { return impl_->entry; }

// Translates a program address to physical: kseg0 and kseg1 drop their
// top three bits; other addresses are taken as physical already.
static bool physical(uint32_t address, uint32_t *out) {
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

bool Board::read(uint32_t address, void *out, uint32_t length) const {
  uint32_t p;
  if (!physical(address, &p)) return false;
  const uint8_t *h = impl_->host(p, length);
  if (!h) return false;
  std::memcpy(out, h, length);
  return true;
}

bool Board::write(uint32_t address, const void *in, uint32_t length) {
  uint32_t p;
  if (!physical(address, &p)) return false;
  uint8_t *h = impl_->host(p, length);
  if (!h) return false;
  std::memcpy(h, in, length);
  const uint8_t *bytes = static_cast<const uint8_t *>(in);
  impl_->loaded.push_back({address, std::vector<uint8_t>(bytes, bytes + length)});
  return true;
}

Result Board::run() {
  Result result = impl_->execute();
  if (result.stop != Stop::Fault || impl_->block_size == 0) return result;

  // Unicorn reports a fault only with the start of its block. The run is
  // deterministic, so replay it from the same start with an instruction
  // hook on that block: the last instruction seen there is the one that
  // faulted.
  Impl replay(impl_->config);
  for (const elf32::Segment &s : impl_->loaded) {
    uint32_t p;
    if (physical(s.address, &p))
      if (uint8_t *h = replay.host(p, static_cast<uint32_t>(s.data.size())))
        std::memcpy(h, s.data.data(), s.data.size());
  }
  replay.entry = impl_->entry;
  for (int port = 0; port < UART_COUNT; port++)
    for (char c : impl_->queued[port]) replay.uarts[port].received.push_back(static_cast<uint8_t>(c));
  replay.tracing = true;
  replay.trace_begin = impl_->block_start;
  replay.trace_end = impl_->block_start + impl_->block_size;
  replay.execute();
  if (replay.traced_pc != 0) {
    result.pc = replay.traced_pc;
    result.fault += " at pc " + hex(replay.traced_pc);
    if (replay.traced_memory) result.fault += ", address " + hex(replay.traced_address);
    impl_->stop_inside_block(replay.traced_pc);
    result.instructions = impl_->instructions;
  }
  impl_->result = result;
  return result;
}

const std::string &Board::transmitted(int port) const { return impl_->uarts[port].transmitted; }

const std::vector<UartAccess> &Board::uart_log() const { return impl_->uart_log; }

void Board::queue_input(int port, const std::string &bytes) {
  for (char c : bytes) impl_->uarts[port].received.push_back(static_cast<uint8_t>(c));
  impl_->queued[port] += bytes;
}

uint64_t Board::frame_buffer_writes() const { return impl_->frame_buffer_writes; }

bool Board::write_png(const std::string &path, uint32_t width, uint32_t height,
                      std::string *error) const {
  const uint32_t stride = impl_->config.line_length;
  if (width == 0 || height == 0 || uint64_t{width} * 4 > stride) {
    *error = "a " + std::to_string(width) + "x" + std::to_string(height) +
             " picture does not fit a line length of " + std::to_string(stride) + " bytes";
    return false;
  }
  const uint64_t span = uint64_t{stride} * (height - 1) + uint64_t{width} * 4;
  if (span > impl_->frame_buffer_mapped) {
    *error = "a " + std::to_string(width) + "x" + std::to_string(height) +
             " picture reaches past the frame buffer";
    return false;
  }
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
  return write_rgb_png(path, width, height, rgb, error);
}

}  // namespace board
