/* The wrapper's one failure path: a framed console message, then a halt. */
#ifndef BOOTWRAP_HALT_H
#define BOOTWRAP_HALT_H

/* Writes "\n\n", the message and "\n\n -- System halted" on the console and
   loops forever. The host build's stand-in records the message and returns
   control to the caller of the decoder instead. */
[[noreturn]] void boot_halt(const char *message);

#endif
