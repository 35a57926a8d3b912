/* The boards a wrapper image is made for (--board): the serial-port table
   the image carries, the RAM its layout must fit, and how the kernel
   learns where its initrd lies. */
#ifndef TOOLS_IMAGE_BOARD_PROFILE_H
#define TOOLS_IMAGE_BOARD_PROFILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"

struct board_profile {
  const char *name;                /* as --board takes it */
  const char *title;               /* what -l says of it */
  uint32_t number;                 /* BP_BOARD in the parameter block */
  const SerialPort *serial_ports;  /* SERIAL_PORT_COUNT records; entry 0 is the console */
  uint64_t ram_end_physical;       /* the kernel, the wrapper and the initrd lie below */
  /* The kernel finds its initrd through rd_start= and rd_size= on its
     command line: the payload then goes, page-aligned, above everything
     else, where an early kernel does not write. Otherwise it lies at the
     device's fixed INITRD_DEST_ADDRESS, which its kernel knows. */
  bool initrd_on_command_line;
};

/* The default board: the kit's device. */
[[nodiscard]] const board_profile &board_default();
/* A board by name or by number; nullptr when there is none. */
[[nodiscard]] const board_profile *board_named(const std::string &name);
[[nodiscard]] const board_profile *board_numbered(uint32_t number);
/* "device or malta": the names, for messages. */
[[nodiscard]] std::string board_names();

/* The serial-port table as it lies in the image (console.h's record layout,
   little-endian). */
[[nodiscard]] std::vector<uint8_t> board_serial_table(const board_profile &board);

/* Where the initrd payload goes on a board that takes it from the command
   line: the first boundary of INITRD_ALIGN whose block header (8 bytes
   below the payload) lies at or above `above`. */
constexpr uint32_t INITRD_ALIGN = 0x10000; /* 64 KiB: a page boundary for every MIPS page size */
[[nodiscard]] uint64_t board_initrd_payload_address(uint64_t above);

#endif
