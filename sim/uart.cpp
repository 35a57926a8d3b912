// The 16550 register model behind each of the board's serial ports.
#include "uart.h"

namespace board {

// Only a read of register 0 with DLAB clear changes the model, as it takes the oldest byte off the
// receive queue.
uint8_t uart_read(Uart &uart, int reg) {
  const bool dlab = (uart.lcr & UART_LCR_DLAB) != 0;
  switch (reg) {
    case UART_RBR_THR_DLL:
      if (dlab) return uart.dll;
      // An empty queue reads as 0, just like a received zero byte; the DR bit in the line status
      // tells them apart.
      if (uart.received.empty()) return 0;
      {
        uint8_t byte = uart.received.front();
        uart.received.pop_front();
        return byte;
      }
    case UART_IER_DLM:
      return dlab ? uart.dlm : uart.ier;
    case UART_IIR_FCR:
      // Gives 0xC1 once the last FCR write had bit 0 set, else 0x01; the FCR value itself can't be
      // read back.
      return UART_IIR_NO_INT | ((uart.fcr & UART_FCR_ENABLE) ? UART_IIR_FIFO : 0);
    case UART_LCR:
      return uart.lcr;
    case UART_MCR:
      return uart.mcr;
    case UART_LSR:
      return UART_LSR_THRE | UART_LSR_TEMT | (uart.received.empty() ? 0 : UART_LSR_DR);
  }
  return 0;
}

void uart_write(Uart &uart, int reg, uint8_t value) {
  // DLAB comes from the last LCR write, so divisor bytes written before it is set would land in
  // transmitted and ier.
  const bool dlab = (uart.lcr & UART_LCR_DLAB) != 0;
  switch (reg) {
    case UART_RBR_THR_DLL:
      if (dlab)
        uart.dll = value;
      else
        uart.transmitted.push_back(static_cast<char>(value));
      break;
    case UART_IER_DLM:
      (dlab ? uart.dlm : uart.ier) = value;
      break;
    case UART_IIR_FCR:
      uart.fcr = value;
      break;
    case UART_LCR:
      uart.lcr = value;
      break;
    case UART_MCR:
      uart.mcr = value;
      break;
    case UART_LSR:  // read-only on a 16550; writes are recorded and dropped
      break;
  }
}

}  // namespace board
