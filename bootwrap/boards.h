/* The boards the wrapper runs on: each one's number in the parameter block
   (BP_BOARD, layout.h) and its serial-port table. The wrapper is linked
   with the device's table; for another board the image tool writes that
   board's table over it, so one linked program serves every board. */
#ifndef BOOTWRAP_BOARDS_H
#define BOOTWRAP_BOARDS_H

#include <stdint.h>

#include "console.h"

constexpr uint32_t BOARD_DEVICE = 0; /* the kit's device */
constexpr uint32_t BOARD_MALTA = 1;  /* QEMU's MIPS Malta */
constexpr uint32_t BOARD_COUNT = 2;

/* The device's three 16550s, 3 MHz input clock, byte-spaced registers,
   through the uncached window. */
constexpr SerialPort DEVICE_SERIAL_PORTS[SERIAL_PORT_COUNT] = {
    {3000000, 0xBE000010u, 0xBE000010u, 0, 2, 0, 0},
    {3000000, 0xBE000000u, 0xBE000000u, 0, 2, 0, 0},
    {3000000, 0xBE000020u, 0xBE000020u, 0, 2, 0, 0},
};

/* The Malta's: COM1 and COM2 of the southbridge's ISA bus, in the PCI I/O
   window at physical 0x18000000, 1.8432 MHz; then the FPGA's CBUS UART,
   registers 8 bytes apart, 3.6864 MHz. Physical addresses: uart_setup
   reaches them through the uncached window. */
constexpr SerialPort MALTA_SERIAL_PORTS[SERIAL_PORT_COUNT] = {
    {1843200, 0x180003F8u, 0x180003F8u, 0, 2, 0, 0},
    {1843200, 0x180002F8u, 0x180002F8u, 0, 2, 0, 0},
    {3686400, 0x1F000900u, 0x1F000900u, 3, 2, 0, 0},
};

#endif
