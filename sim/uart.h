// A 16550-compatible UART as the board's serial ports present it: byte-wide
// registers 0-5 (transmit/receive or divisor latch, interrupt enable or
// divisor high byte, FIFO control, line control, modem control, line status).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace board {

// Register indices.
constexpr int UART_RBR_THR_DLL = 0;  // receive / transmit; divisor low while DLAB
constexpr int UART_IER_DLM = 1;      // interrupt enable; divisor high while DLAB
constexpr int UART_IIR_FCR = 2;      // interrupt identification (read) / FIFO control (write)
constexpr int UART_LCR = 3;          // line control
constexpr int UART_MCR = 4;          // modem control
constexpr int UART_LSR = 5;          // line status
constexpr int UART_REGISTERS = 6;

// Line control register.
constexpr uint8_t UART_LCR_DLAB = 0x80;  // divisor latch access
// Line status register.
constexpr uint8_t UART_LSR_DR = 0x01;    // receive data ready
constexpr uint8_t UART_LSR_THRE = 0x20;  // transmit holding register empty
constexpr uint8_t UART_LSR_TEMT = 0x40;  // transmitter empty (holding and shift register)
// Interrupt identification register.
constexpr uint8_t UART_IIR_NO_INT = 0x01;
constexpr uint8_t UART_IIR_FIFO = 0xC0;  // FIFOs enabled
// FIFO control register.
constexpr uint8_t UART_FCR_ENABLE = 0x01;

struct Uart {
  uint8_t ier = 0, fcr = 0, lcr = 0, mcr = 0, dll = 0, dlm = 0;
  std::string transmitted;       // every byte written to the transmit register
  std::deque<uint8_t> received;  // bytes waiting in the receive buffer
};

// Register access by index; the transmitter is always idle, so a written
// byte leaves at once and the line status always shows an empty transmitter.
uint8_t uart_read(Uart &uart, int reg);
void uart_write(Uart &uart, int reg, uint8_t value);

}  // namespace board
