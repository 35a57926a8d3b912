/* Polled 16550 console: port set-up from the serial-port table, byte,
   text and hexadecimal output with LF CR line ends. */
#include "console.h"

#include "boards.h"
#include "uart_regs.h"

/* The device's ports; an image for another board carries that board's
   table here instead (boards.h). */
SerialPort serial_ports[SERIAL_PORT_COUNT] = {DEVICE_SERIAL_PORTS[0], DEVICE_SERIAL_PORTS[1], DEVICE_SERIAL_PORTS[2]};

uint32_t console_base;
uint32_t console_shift;

namespace {

constexpr uint32_t KSEG1 = 0xA0000000u; /* uncached window onto physical addresses */

[[nodiscard]] uint32_t reg(uint32_t base, unsigned index) { return base + (index << console_shift); }

}  // namespace

uint32_t uart_setup(unsigned port) {
  const SerialPort *p = &serial_ports[port];
  uint32_t base;
  if (p->access_kind == 0)
    base = p->register_base;
  else if (p->access_kind == 2)
    base = p->mapped_base;
  else
    return UART_NO_PORT;
  if (base < KSEG1) base += KSEG1;
  console_shift = p->register_shift;

  uint8_t lcr = reg_read8(reg(base, UART_LCR));
  reg_write8(reg(base, UART_LCR), UART_LCR_DLAB);
  uint8_t dlm = reg_read8(reg(base, UART_DLM));
  if (dlm < 5 && (lcr & UART_LCR_WLEN_BIT1)) {
    /* Set up by the firmware: keep its divisor and line settings. */
    reg_write8(reg(base, UART_LCR), lcr);
    reg_write8(reg(base, UART_FCR), UART_FCR_ENABLE_CLEAR);
    return base;
  }
  uint32_t divisor = static_cast<uint32_t>(p->clock_hz / UART_BAUD);
  reg_write8(reg(base, UART_DLL), static_cast<uint8_t>(divisor));
  reg_write8(reg(base, UART_DLM), static_cast<uint8_t>(divisor >> 8));
  reg_write8(reg(base, UART_LCR), UART_LCR_WLEN8);
  reg_write8(reg(base, UART_MCR), UART_MCR_DTR_RTS);
  reg_write8(reg(base, UART_FCR), UART_FCR_ENABLE_CLEAR);
  return base;
}

void uart_put(uint32_t base, uint8_t byte) {
  /* Waits for the transmitter to drain completely, not just for room. */
  while (!(reg_read8(reg(base, UART_LSR)) & UART_LSR_TEMT)) {
  }
  reg_write8(reg(base, UART_TX), byte);
}

uint8_t uart_get(uint32_t base) {
  while (!uart_ready(base)) {
  }
  return reg_read8(reg(base, UART_RX));
}

int uart_ready(uint32_t base) { return reg_read8(reg(base, UART_LSR)) & UART_LSR_DR; }

void console_putc(uint8_t byte) {
  /* No usable console port: output is dropped rather than sent to an
     address that is no register block. */
  if (console_base == UART_NO_PORT) return;
  uart_put(console_base, byte);
  if (byte == '\n') uart_put(console_base, '\r');
}

void console_puts(const char *text) {
  while (*text) console_putc(static_cast<uint8_t>(*text++));
}

void console_hex32(uint32_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  char text[9];
  for (int i = 7; i >= 0; i--) {
    text[i] = digits[value & 0xF];
    value >>= 4;
  }
  text[8] = 0;
  console_puts(text);
}
