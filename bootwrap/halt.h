/* The wrapper's one failure path: a framed console message, then a halt. */
#ifndef BOOTWRAP_HALT_H
#define BOOTWRAP_HALT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "\n\n", the message and "\n\n -- System halted" on the console and
   loops forever. The host build's stand-in records the message and returns
   control to the caller of the decoder instead. */
__attribute__((noreturn)) void boot_halt(const char *message);

#ifdef __cplusplus
}
#endif

#endif
