// Exact instruction counts per address of a wrapper image, from boot_entry
// to the kernel entry, on the board's core (Unicorn, MIPS32 4Kc) with RAM
// and a console port that is always ready. Counts whole translation
// blocks, as the board simulator does.
//   bootwrap_pc_counts ELF STOP_ADDRESS
// Prints one line "ADDRESS COUNT" (hexadecimal, decimal) per executed
// instruction, then "total N".
#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "elf32.h"

namespace {

constexpr uint32_t RAM_SIZE = 0x07800000;     // physical RAM below the frame buffer
constexpr uint32_t UART_PAGE = 0x1E000000;
constexpr uint32_t PHYSICAL_MASK = 0x1FFFFFFF;
constexpr uint8_t LSR_READY = 0x61;            // transmitter empty, holding register empty, data ready

struct Run {
  std::map<uint32_t, std::pair<uint32_t, uint64_t>> blocks;  // start -> (size, executions)
  uc_engine *uc = nullptr;
};

void on_block(uc_engine *, uint64_t address, uint32_t size, void *user) {
  auto &b = static_cast<Run *>(user)->blocks[static_cast<uint32_t>(address)];
  b.first = size;
  b.second++;
}

void on_stop(uc_engine *uc, uint64_t, uint32_t, void *) { uc_emu_stop(uc); }

uint64_t uart_read(uc_engine *, uint64_t offset, unsigned, void *) { return (offset & 0xF) == 5 ? LSR_READY : 0; }
void uart_write(uc_engine *, uint64_t, unsigned, uint64_t, void *) {}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bootwrap_pc_counts ELF STOP_ADDRESS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  elf32::Image image;
  std::string error;
  if (!elf32::parse_elf(file, &image, &error)) {
    std::fprintf(stderr, "bootwrap_pc_counts: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const auto stop = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));

  Run run;
  uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &run.uc);
  uc_ctl_set_cpu_model(run.uc, UC_CPU_MIPS32_4KC);
  std::vector<uint8_t> ram(RAM_SIZE);
  uc_mem_map_ptr(run.uc, 0, RAM_SIZE, UC_PROT_ALL, ram.data());
  uc_mmio_map(run.uc, UART_PAGE, 0x1000, uart_read, nullptr, uart_write, nullptr);
  for (const elf32::Segment &s : image.segments) {
    if (uc_mem_write(run.uc, s.address & PHYSICAL_MASK, s.data.data(), s.data.size()) != UC_ERR_OK) {
      std::fprintf(stderr, "bootwrap_pc_counts: %s: a segment lies outside RAM\n", argv[1]);
      return 1;
    }
  }
  uint32_t status = 0;
  uc_reg_read(run.uc, UC_MIPS_REG_CP0_STATUS, &status);
  status &= ~uint32_t{0x6};  // kernel mode, as the board starts programs
  uc_reg_write(run.uc, UC_MIPS_REG_CP0_STATUS, &status);
  uint32_t sp = 0x80F00000;
  uc_reg_write(run.uc, UC_MIPS_REG_SP, &sp);

  uc_hook hook;
  uc_hook_add(run.uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(on_block), &run, 1, 0);
  uc_hook_add(run.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(on_stop), nullptr, uint64_t{stop},
              uint64_t{stop});
  uc_err err = uc_emu_start(run.uc, image.entry, 0xFFFFFFFF, 0, 0);
  uint32_t pc = 0;
  uc_reg_read(run.uc, UC_MIPS_REG_PC, &pc);
  if (err != UC_ERR_OK || pc != stop) {
    std::fprintf(stderr, "bootwrap_pc_counts: %s: stopped at 0x%08X before the kernel entry (%s)\n", argv[1], pc,
                 uc_strerror(err));
    return 1;
  }
  // The block that holds the stop address ran only up to it.
  run.blocks[stop].second--;

  std::map<uint32_t, uint64_t> counts;
  uint64_t total = 0;
  for (const auto &[start, b] : run.blocks)
    for (uint32_t a = start; a < start + b.first; a += 4) {
      counts[a] += b.second;
      total += b.second;
    }
  for (const auto &[a, n] : counts)
    if (n) std::printf("%08x %llu\n", a, static_cast<unsigned long long>(n));
  std::printf("total %llu\n", static_cast<unsigned long long>(total));
  uc_close(run.uc);
  return 0;
}
