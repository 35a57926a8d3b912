/* The image tool's table of boards. */
#include "board_profile.h"

#include <cstddef>

#include "boards.h"
#include "le32.h"

namespace {

// Order matters: board_default returns entry 0. The assertion below checks only the number of
// entries, not that their numbers differ.
const board_profile boards[] = {
    /* Below the frame buffer at physical 0x07800000. */
    {"device", "the kit's device", BOARD_DEVICE, DEVICE_SERIAL_PORTS, 0x07800000, false},
    /* The 256 MiB QEMU maps at physical 0 (-m 256). */
    {"malta", "QEMU's MIPS Malta", BOARD_MALTA, MALTA_SERIAL_PORTS, 0x10000000, true},
};
static_assert(sizeof boards / sizeof boards[0] == BOARD_COUNT, "one profile per board number");

}  // namespace

const board_profile &board_default() { return boards[0]; }

const board_profile *board_named(const std::string &name) {
  for (const board_profile &b : boards)
    if (name == b.name) return &b;
  return nullptr;
}

const board_profile *board_numbered(uint32_t number) {
  for (const board_profile &b : boards)
    if (b.number == number) return &b;
  return nullptr;
}

std::string board_names() {
  std::string names;
  for (const board_profile &b : boards) names += (names.empty() ? "" : " or ") + std::string(b.name);
  return names;
}

std::vector<uint8_t> board_serial_table(const board_profile &board) {
  // Starting from zeros gives any byte of a record that no field covers a fixed value, so equal
  // tables give equal images.
  std::vector<uint8_t> table(SERIAL_PORT_COUNT * sizeof(SerialPort), 0);
  for (unsigned i = 0; i < SERIAL_PORT_COUNT; i++) {
    const SerialPort &p = board.serial_ports[i];
    uint8_t *r = table.data() + i * sizeof(SerialPort);
    le32_put(r + offsetof(SerialPort, clock_hz), static_cast<uint32_t>(p.clock_hz));
    le32_put(r + offsetof(SerialPort, register_base), p.register_base);
    le32_put(r + offsetof(SerialPort, mapped_base), p.mapped_base);
    // register_shift takes two bytes, low byte first: 0x0102 is stored as 02 01.
    r[offsetof(SerialPort, register_shift)] = static_cast<uint8_t>(p.register_shift);
    r[offsetof(SerialPort, register_shift) + 1] = static_cast<uint8_t>(p.register_shift >> 8);
    le32_put(r + offsetof(SerialPort, access_kind), p.access_kind);
    le32_put(r + offsetof(SerialPort, irq), p.irq);
    le32_put(r + offsetof(SerialPort, flags), p.flags);
  }
  return table;
}

uint64_t board_initrd_payload_address(uint64_t above) {
  // The 8 keeps room for the block header, and INITRD_ALIGN - 1 rounds up. For above = 0x1FFF8 the
  // sum is 0x2FFFF and the result 0x20000, with the header exactly at 0x1FFF8; for 0x1FFF9 it is
  // 0x30000. The 64-bit sum does not wrap near 4 GiB.
  return (above + 8 + INITRD_ALIGN - 1) / INITRD_ALIGN * INITRD_ALIGN;
}
