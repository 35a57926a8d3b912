/* 16550 UART registers as the console driver uses them: index n lies at
   base + (n << console_shift). */
#ifndef BOOTWRAP_UART_REGS_H
#define BOOTWRAP_UART_REGS_H

#define UART_TX   0 /* transmit holding (write), receive buffer (read) */
#define UART_RX   0
#define UART_DLL  0 /* divisor latch low byte, while LCR.DLAB is set */
#define UART_DLM  1 /* divisor latch high byte, while LCR.DLAB is set */
#define UART_FCR  2 /* FIFO control (write) */
#define UART_LCR  3 /* line control */
#define UART_MCR  4 /* modem control */
#define UART_LSR  5 /* line status */

/* FCR */
#define UART_FCR_ENABLE_CLEAR 0x07 /* FIFOs on, receive and transmit FIFOs cleared */
/* LCR */
#define UART_LCR_DLAB   0x80 /* divisor latch access */
#define UART_LCR_WLEN8  0x03 /* 8 data bits, no parity, 1 stop bit */
#define UART_LCR_WLEN_BIT1 0x02 /* set in any word length of 7 or 8 bits */
/* MCR */
#define UART_MCR_DTR_RTS 0x03
/* LSR */
#define UART_LSR_DR   0x01 /* receive data ready */
#define UART_LSR_TEMT 0x40 /* transmit holding and shift registers empty */

#define UART_BAUD 230400 /* console rate: divisor = clock_hz / 230400 */

#endif
