// The board simulator: the device's MIPS32 little-endian processor (Unicorn),
// its RAM, three 16550 UARTs, the display's line-length register and the
// frame buffer, and the boot firmware's part in starting a program.
#pragma once

#include <array>
#include <cstdint>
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
  uint32_t line_length = 2880;                  // display register (bytes per line)
  uint32_t frame_buffer_size = 720 * 576 * 4;   // bytes backed at FRAME_BUFFER_BASE
  std::array<UartInit, UART_COUNT> uart_init{};
};

enum class Stop { Return, StopAt, Halt, Budget, Fault };
const char *stop_name(Stop stop);

struct Result {
  Stop stop = Stop::Fault;
  int32_t status = 0;                    // v0 as a signed value (on Return)
  uint32_t pc = 0;                       // where execution stopped
  std::array<uint32_t, 4> a = {0, 0, 0, 0};  // a0-a3 when it stopped
  uint64_t instructions = 0;             // instructions executed
  std::string fault;                     // what went wrong (on Fault)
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

  // Runs from the ELF entry as the firmware would start it.
  Result run();

  // Memory access by program address (kernel segment) or physical address;
  // false when the range is not modelled.
  bool read(uint32_t address, void *out, uint32_t length) const;
  bool write(uint32_t address, const void *in, uint32_t length);

  // Bytes written to a port's transmit register, and every register access.
  const std::string &transmitted(int port) const;
  const std::vector<UartAccess> &uart_log() const;
  // Bytes the port's receive register hands out, in order.
  void queue_input(int port, const std::string &bytes);

  // Number of stores that reached the frame buffer.
  uint64_t frame_buffer_writes() const;
  // Writes width x height pixels of the frame buffer (0x00RRGGBB words,
  // line_length bytes apart) to a PNG file.
  bool write_png(const std::string &path, uint32_t width, uint32_t height,
                 std::string *error) const;

  struct Impl;

 private:
  Impl *impl_;
};

}  // namespace board
