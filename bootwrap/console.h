/* Polled serial console on the board's 16550 UARTs. */
#ifndef BOOTWRAP_CONSOLE_H
#define BOOTWRAP_CONSOLE_H

#include <stddef.h>
#include <stdint.h>

/* One entry of the board's serial-port table. Only the first five fields
   are read; the rest describe the port for other software. */
struct SerialPort {
  int32_t clock_hz;        /* UART input clock; divisor = clock_hz / 230400 */
  uint32_t register_base;  /* register block when access_kind is 0 */
  uint32_t mapped_base;    /* register block when access_kind is 2 */
  uint16_t register_shift; /* register n at base + (n << register_shift) */
  uint32_t access_kind;    /* 0: register_base, 2: mapped_base, else no port */
  uint32_t irq;            /* interrupt line (never used: the console polls) */
  uint32_t flags;          /* board-specific port flags (never read) */
};

/* The record as it lies in the image: the image tool writes other boards'
   tables at these offsets. */
static_assert(sizeof(SerialPort) == 28 && offsetof(SerialPort, register_shift) == 12 &&
                  offsetof(SerialPort, access_kind) == 16,
              "SerialPort layout");

constexpr unsigned SERIAL_PORT_COUNT = 3;
constexpr uint32_t UART_NO_PORT = 0xFFFFFFFFu; /* uart_setup's result for an unusable port */

extern SerialPort serial_ports[SERIAL_PORT_COUNT];
extern uint32_t console_base;  /* register block of the console port */
extern uint32_t console_shift; /* register shift of the last port set up */

/* Every UART access goes through these two. */
[[nodiscard]] uint8_t reg_read8(uint32_t address);
void reg_write8(uint32_t address, uint8_t value);

[[nodiscard]] uint32_t uart_setup(unsigned port);
void uart_put(uint32_t base, uint8_t byte);
[[nodiscard]] uint8_t uart_get(uint32_t base);
[[nodiscard]] int uart_ready(uint32_t base);

void console_puts(const char *text);
void console_putc(uint8_t byte);
void console_hex32(uint32_t value);

#endif
