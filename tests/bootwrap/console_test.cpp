// The console driver on the host, its registers replaced by a recording
// stand-in: set-up for both access kinds and for a port that is no port,
// register shift, hexadecimal output and line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"

namespace {

struct Access {
  bool write;
  uint32_t address;
  uint8_t value;
};
std::vector<Access> accesses;
uint8_t line_status = 0x60;  // transmitter empty

std::string sent() {
  std::string s;
  for (const Access &a : accesses)
    if (a.write && a.address == console_base) s += char(a.value);
  return s;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    accesses.clear();
    saved_ = serial_ports[0];
    console_base = uart_setup(0);
    accesses.clear();
  }
  void TearDown() override { serial_ports[0] = saved_; }
  SerialPort saved_;
};

TEST_F(Console, Hex32WritesEightUpperCaseDigits) {
  console_hex32(0x0000ABCD);
  console_hex32(0xFFFFFFFF);
  console_hex32(0);
  console_hex32(0x8200F000);
  EXPECT_EQ(sent(), "0000ABCDFFFFFFFF000000008200F000");
}

TEST_F(Console, LineFeedGetsCarriageReturn) {
  console_puts("a\nb\r");
  console_putc('\n');
  EXPECT_EQ(sent(), "a\n\rb\r\n\r");
}

TEST_F(Console, PhysicalBaseAndShift) {
  // access_kind 0 with a physical register base: reached through the
  // uncached window, registers 4 bytes apart.
  serial_ports[0].access_kind = 0;
  serial_ports[0].register_base = 0x1E000010;
  serial_ports[0].register_shift = 2;
  accesses.clear();
  EXPECT_EQ(uart_setup(0), 0xBE000010u);
  EXPECT_EQ(console_shift, 2u);
  ASSERT_GE(accesses.size(), 2u);
  EXPECT_EQ(accesses[0].address, 0xBE000010u + (3u << 2));  // line control
  EXPECT_EQ(accesses[2].address, 0xBE000010u + (1u << 2));  // divisor high byte
}

TEST_F(Console, PortOfAnotherKindGivesNoConsole) {
  serial_ports[0].access_kind = 1;
  accesses.clear();
  console_base = uart_setup(0);
  EXPECT_EQ(console_base, UART_NO_PORT);
  EXPECT_TRUE(accesses.empty());
  console_puts("lost\n");
  console_hex32(1);
  EXPECT_TRUE(accesses.empty()) << "nothing is sent to a port that does not exist";
}

}  // namespace

uint8_t reg_read8(uint32_t address) {
  uint8_t v = (address & 0xFF) == ((console_base + (5u << console_shift)) & 0xFF) ? line_status : 0;
  accesses.push_back({false, address, v});
  return v;
}

void reg_write8(uint32_t address, uint8_t value) { accesses.push_back({true, address, value}); }
