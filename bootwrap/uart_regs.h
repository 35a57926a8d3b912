/* 16550 UART registers as the console driver uses them: index n lies at
   base + (n << console_shift). */
#ifndef BOOTWRAP_UART_REGS_H
#define BOOTWRAP_UART_REGS_H

#include <stdint.h>

constexpr unsigned UART_TX = 0;  /* transmit holding (write), receive buffer (read) */
constexpr unsigned UART_RX = 0;
constexpr unsigned UART_DLL = 0; /* divisor latch low byte, while LCR.DLAB is set */
constexpr unsigned UART_DLM = 1; /* divisor latch high byte, while LCR.DLAB is set */
constexpr unsigned UART_FCR = 2; /* FIFO control (write) */
constexpr unsigned UART_LCR = 3; /* line control */
constexpr unsigned UART_MCR = 4; /* modem control */
constexpr unsigned UART_LSR = 5; /* line status */

/* FCR */
constexpr uint8_t UART_FCR_ENABLE_CLEAR = 0x07; /* FIFOs on, receive and transmit FIFOs cleared */
/* LCR */
constexpr uint8_t UART_LCR_DLAB = 0x80;      /* divisor latch access */
constexpr uint8_t UART_LCR_WLEN8 = 0x03;     /* 8 data bits, no parity, 1 stop bit */
constexpr uint8_t UART_LCR_WLEN_BIT1 = 0x02; /* set in any word length of 7 or 8 bits */
/* MCR */
constexpr uint8_t UART_MCR_DTR_RTS = 0x03;
/* LSR */
constexpr uint8_t UART_LSR_DR = 0x01;   /* receive data ready */
constexpr uint8_t UART_LSR_TEMT = 0x40; /* transmit holding and shift registers empty */

/* Console rate: divisor = clock_hz / 230400, a signed division as the
   table's clock field is signed. */
constexpr int32_t UART_BAUD = 230400;

#endif
