// The board simulator: the device's MIPS32 little-endian processor (Unicorn),
// its RAM, three 16550 UARTs, the display's line-length register and the
// frame buffer, and the boot firmware's part in starting a program.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace board {

// Physical memory map of the device. Kernel-segment addresses
// (0x80000000-0xBFFFFFFF) reach it through their low 29 bits; the cached
// (kseg0) and uncached (kseg1) windows alias the same memory.
constexpr uint32_t RAM_LOW_END = 0x07800000;        // RAM below the frame buffer
constexpr uint32_t FRAME_BUFFER_BASE = 0x07800000;  // frame-buffer aperture, 8 MiB
constexpr uint32_t FRAME_BUFFER_APERTURE = 0x00800000;
constexpr uint32_t RAM_HIGH_BASE = 0x08000000;      // RAM above the aperture
constexpr uint32_t RAM_HIGH_END = 0x10000000;
constexpr uint32_t DISPLAY_PAGE = 0x18001000;
constexpr uint32_t LINE_LENGTH_REGISTER = 0x1800111C;
constexpr uint32_t BOOT_ROM = 0x1FC00000;           // holds the firmware's return trap
constexpr uint32_t RETURN_TRAP = 0xBFC00000;        // ra at entry
constexpr int UART_COUNT = 3;
// Port n as the board's serial-port table numbers them: port 0 (the boot
// console) at 0x1E000010, port 1 at 0x1E000000, port 2 at 0x1E000020.
constexpr std::array<uint32_t, UART_COUNT> UART_BASE = {0x1E000010, 0x1E000000, 0x1E000020};

// 16550 register values a port starts with; the defaults are a port the
// firmware never touched.
struct UartInit {
  uint8_t lcr = 0x00;
  uint8_t dll = 0x00;
  uint8_t dlm = 0x00;
  uint8_t mcr = 0x00;
};

struct Config {
  std::array<uint32_t, 4> args = {0, 0, 0, 0};  // a0-a3 at entry
  uint32_t sp = 0x80F00000;                     // stack pointer at entry
  bool has_stop_at = false;
  uint32_t stop_at = 0;                         // stop when the PC reaches it
  uint64_t budget = 4'000'000'000ULL;           // instruction budget
  double timeout = 0;                           // wall-clock seconds from construction (0: none)
  uint32_t line_length = 2880;                  // display register (bytes per line)
  uint32_t frame_buffer_size = 720 * 576 * 4;   // bytes backed at FRAME_BUFFER_BASE
  std::array<UartInit, UART_COUNT> uart_init{};
};

// How a run stopped. The first seven end it; the last three pause it under
// a debugger, which may then resume it.
enum class Stop { Return, StopAt, Halt, Budget, Fault, Timeout, Killed, Breakpoint, Step, Interrupt };
const char *stop_name(Stop stop);
bool is_final(Stop stop);

// The processor's registers as the reports and the debugger show them:
// r0-r31, then these.
enum Register { HI = 32, LO, PC, STATUS, CAUSE, EPC, BADVADDR, REGISTER_COUNT };
using Registers = std::array<uint32_t, REGISTER_COUNT>;
// "zero", "at", ... "ra", "hi", "lo", "pc", "status", "cause", "epc", "badvaddr".
const char *register_name(int r);

struct Result {
  Stop stop = Stop::Fault;
  int32_t status = 0;                    // v0 as a signed value (on Return)
  uint32_t pc = 0;                       // where execution stopped
  std::array<uint32_t, 4> a = {0, 0, 0, 0};  // a0-a3 when it stopped
  uint64_t instructions = 0;             // instructions executed
  std::string fault;                     // what went wrong (on Fault)
  Registers registers{};                 // every register when it stopped
};

// One access to a UART register, in program order.
struct UartAccess {
  int port;       // 0-2, numbered as UART_BASE
  int reg;        // register index 0-5
  bool write;     // false: a read
  uint8_t value;  // value written or returned
  bool dlab;      // line-control bit 7 at the time of the access
};

class Board {
 public:
  explicit Board(const Config &config);
  ~Board();
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // Loads the loadable segments of a 32-bit little-endian MIPS ELF file;
  // returns false with a reason in *error.
  bool load_elf(const std::string &path, std::string *error);
  bool load_elf_bytes(const std::vector<uint8_t> &bytes, std::string *error);
  // Loads a raw image (a flash image) at address, which becomes the entry.
  bool load_raw(const std::vector<uint8_t> &bytes, uint32_t address, std::string *error);
  uint32_t entry() const;

  // Runs from the ELF entry as the firmware would start it, to a final stop.
  Result run();

  // Under a debugger: runs on from where the program stands until a final
  // stop or a pause: `steps` instructions done (0: no limit; a branch and
  // its delay slot are one step), a breakpoint reached (other than the one
  // the program stands on), or `interrupted` answering true (asked every
  // thousand or so blocks). The first call starts the program. After a
  // final stop it returns that stop again.
  Result resume(uint64_t steps, const std::function<bool()> &interrupted);
  // Ends the run from outside (Timeout, Killed) unless it has ended already;
  // returns the final result.
  Result end(Stop stop);
  void set_breakpoint(uint32_t address);
  void clear_breakpoint(uint32_t address);
  Registers registers();
  // false for a register the board cannot set (badvaddr).
  bool set_register(int r, uint32_t value);
  // Seconds until --timeout's deadline (negative once passed; a large
  // number without a timeout).
  double seconds_left() const;

  // Memory access by program address (kernel segment) or physical address;
  // false when the range is not modelled (device registers are not memory).
  bool read(uint32_t address, void *out, uint32_t length) const;
  bool modelled(uint32_t address, uint32_t length) const;
  bool write(uint32_t address, const void *in, uint32_t length);

  // Bytes written to a port's transmit register, and every register access.
  const std::string &transmitted(int port) const;
  const std::vector<UartAccess> &uart_log() const;
  // Bytes the port's receive register hands out, in order.
  void queue_input(int port, const std::string &bytes);

  // Number of stores that reached the frame buffer.
  uint64_t frame_buffer_writes() const;
  // Whether width x height pixels (0x00RRGGBB words, line_length bytes
  // apart) lie in the frame buffer; false with the reason.
  bool png_fits(uint32_t width, uint32_t height, std::string *error) const;
  // Writes them as PNG to an open file.
  bool write_png(std::FILE *out, uint32_t width, uint32_t height, std::string *error) const;

  struct Impl;

 private:
  void locate_fault(Result *result);
  Impl *impl_;
};

}  // namespace board
