/* Device register access: one volatile byte load or store each. */
#include "console.h"

uint8_t reg_read8(uint32_t address) { return *reinterpret_cast<volatile uint8_t *>(address); }

void reg_write8(uint32_t address, uint8_t value) { *reinterpret_cast<volatile uint8_t *>(address) = value; }
