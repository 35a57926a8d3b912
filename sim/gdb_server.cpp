// GDB's remote serial protocol for the board: packets "$data#checksum" over
// TCP, acknowledged with '+' until the debugger turns that off, the byte
// 0x03 as an interrupt while the program runs. Registers go in gdb's MIPS
// numbering (r0-r31, status, lo, hi, badvaddr, cause, pc, then the
// floating-point unit, which this core does not have).
#include "gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace board {

namespace {

// gdb's register numbers for mips:isa32 and the board's register each one
// is; -1: the FPU's, unavailable here.
constexpr int GDB_REGISTERS = 73;  // 0-71 as gdb numbers them, then epc
int board_register(int gdb) {
  if (gdb >= 0 && gdb < 32) return gdb;
  switch (gdb) {
    case 32: return STATUS;
    case 33: return LO;
    case 34: return HI;
    case 35: return BADVADDR;
    case 36: return CAUSE;
    case 37: return PC;
    case 72: return EPC;
  }
  return -1;
}

// The target description gdb asks for: the three features its MIPS code
// requires (cpu, cp0, fpu) with their registers at gdb's numbers, and epc.
std::string target_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>mips:isa32</architecture>\n<feature name=\"org.gnu.gdb.mips.cpu\">\n";
  for (int r = 0; r < 32; r++)
    x += "<reg name=\"r" + std::to_string(r) + "\" bitsize=\"32\" regnum=\"" + std::to_string(r) + "\"/>\n";
  x += "<reg name=\"lo\" bitsize=\"32\" regnum=\"33\"/>\n<reg name=\"hi\" bitsize=\"32\" regnum=\"34\"/>\n"
       "<reg name=\"pc\" bitsize=\"32\" regnum=\"37\" type=\"code_ptr\"/>\n</feature>\n"
       "<feature name=\"org.gnu.gdb.mips.cp0\">\n<reg name=\"status\" bitsize=\"32\" regnum=\"32\"/>\n"
       "<reg name=\"badvaddr\" bitsize=\"32\" regnum=\"35\"/>\n<reg name=\"cause\" bitsize=\"32\" regnum=\"36\"/>\n"
       "<reg name=\"epc\" bitsize=\"32\" regnum=\"72\"/>\n</feature>\n<feature name=\"org.gnu.gdb.mips.fpu\">\n";
  for (int r = 0; r < 32; r++)
    x += "<reg name=\"f" + std::to_string(r) + "\" bitsize=\"32\" type=\"ieee_single\" regnum=\"" +
         std::to_string(38 + r) + "\"/>\n";
  x += "<reg name=\"fcsr\" bitsize=\"32\" group=\"float\" regnum=\"70\"/>\n"
       "<reg name=\"fir\" bitsize=\"32\" group=\"float\" regnum=\"71\"/>\n</feature>\n</target>\n";
  return x;
}

// gdb's signal numbers in stop replies.
constexpr int SIGNAL_INT = 2, SIGNAL_ILL = 4, SIGNAL_TRAP = 5, SIGNAL_SEGV = 11, SIGNAL_ALRM = 14,
              SIGNAL_XCPU = 24;
constexpr uint32_t MEMORY_REPLY_MAX = 0x800;  // bytes in one 'm' reply

const char HEX[] = "0123456789abcdef";

void put_hex8(std::string *out, uint8_t b) {
  out->push_back(HEX[b >> 4]);
  out->push_back(HEX[b & 15]);
}

// A register as gdb reads it: four bytes, little-endian.
void put_register(std::string *out, uint32_t v) {
  for (int i = 0; i < 4; i++) put_hex8(out, static_cast<uint8_t>(v >> (8 * i)));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal number up to the first character not a digit: *pos moves past it.
bool parse_hex(const std::string &s, size_t *pos, uint64_t *out) {
  uint64_t v = 0;
  size_t i = *pos;
  for (; i < s.size() && hex_digit(s[i]) >= 0; i++) {
    if (v >> 60) return false;
    v = v << 4 | static_cast<uint64_t>(hex_digit(s[i]));
  }
  if (i == *pos) return false;
  *pos = i;
  *out = v;
  return true;
}

bool parse_bytes(const std::string &s, size_t pos, size_t count, std::vector<uint8_t> *out) {
  if (s.size() - pos != 2 * count) return false;
  out->resize(count);
  for (size_t i = 0; i < count; i++) {
    const int hi = hex_digit(s[pos + 2 * i]), lo = hex_digit(s[pos + 2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// A register value from 8 hex digits, little-endian; false for "xxxxxxxx".
bool parse_register(const std::string &s, size_t pos, uint32_t *out) {
  std::vector<uint8_t> b;
  if (pos + 8 > s.size() || !parse_bytes(s.substr(pos, 8), 0, 4, &b)) return false;
  *out = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  return true;
}

enum class Event { Packet, Interrupt, Closed, Timeout };

struct Connection {
  int fd = -1;
  std::string in;         // received, not yet taken
  std::string last_sent;  // for a '-' (resend)
  bool closed = false;
  bool ack = true;        // '+' for every packet, until QStartNoAckMode
};

// Reads what the socket has, waiting up to seconds; false on timeout.
bool receive(Connection *c, double seconds) {
  pollfd p{c->fd, POLLIN, 0};
  const int ms = seconds <= 0 ? 0 : seconds > 1e6 ? -1 : static_cast<int>(std::ceil(seconds * 1000));
  const int n = poll(&p, 1, ms);
  if (n == 0) return false;
  if (n < 0) return errno == EINTR;
  char buffer[4096];
  const ssize_t got = recv(c->fd, buffer, sizeof buffer, 0);
  if (got <= 0) {
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    c->closed = true;
    return true;
  }
  c->in.append(buffer, static_cast<size_t>(got));
  return true;
}

void send_raw(Connection *c, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size() && !c->closed) {
    const ssize_t n = send(c->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      c->closed = true;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void send_packet(Connection *c, const std::string &payload) {
  std::string p = "$";
  uint8_t sum = 0;
  for (char ch : payload) {
    if (ch == '$' || ch == '#' || ch == '}' || ch == '*') {  // escaped
      p.push_back('}');
      sum = static_cast<uint8_t>(sum + '}');
      ch = static_cast<char>(ch ^ 0x20);
    }
    p.push_back(ch);
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(ch));
  }
  p.push_back('#');
  put_hex8(&p, sum);
  c->last_sent = p;
  send_raw(c, p);
}

// Text for the debugger's console.
void send_output(Connection *c, const std::string &text) {
  std::string p = "O";
  for (char ch : text) put_hex8(&p, static_cast<uint8_t>(ch));
  send_packet(c, p);
}

// The next packet (its data in *packet), an interrupt byte, the end of the
// connection, or nothing within seconds.
Event next_event(Connection *c, double seconds, std::string *packet) {
  for (;;) {
    while (!c->in.empty()) {
      const char first = c->in[0];
      if (first == '\x03') {
        c->in.erase(0, 1);
        return Event::Interrupt;
      }
      if (first == '-') {
        c->in.erase(0, 1);
        send_raw(c, c->last_sent);
        continue;
      }
      if (first != '$') {  // '+' and stray bytes
        c->in.erase(0, 1);
        continue;
      }
      const size_t hash = c->in.find('#');
      if (hash == std::string::npos || hash + 2 >= c->in.size()) break;  // incomplete
      uint8_t sum = 0;
      for (size_t i = 1; i < hash; i++) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c->in[i]));
      const int hi = hex_digit(c->in[hash + 1]), lo = hex_digit(c->in[hash + 2]);
      *packet = c->in.substr(1, hash - 1);
      c->in.erase(0, hash + 3);
      if (hi < 0 || lo < 0 || (hi << 4 | lo) != sum) {
        send_raw(c, "-");
        continue;
      }
      if (c->ack) send_raw(c, "+");
      return Event::Packet;
    }
    if (c->closed) return Event::Closed;
    if (c->in.size() > 2 * 0x4000) {  // no packet end in sight: not a debugger
      c->closed = true;
      return Event::Closed;
    }
    if (!receive(c, seconds)) return Event::Timeout;
  }
}

// A fault's signal: an illegal instruction, or a bad memory access.
int fault_signal(const Result &r) {
  return r.fault.find("instruction") != std::string::npos ? SIGNAL_ILL : SIGNAL_SEGV;
}

struct Session {
  Board *b;
  const GdbReport &report;
  Connection c;
  std::string last_stop = "S05";  // the program stands at its entry
  bool swbreak = false;           // the debugger takes "swbreak" stop reasons
  std::vector<uint32_t> breakpoints;
  bool over = false;              // killed, detached, or the time is up
  bool ended = false;             // the program's run has reached its final stop
  Result result;

  std::string stop_reply(const Result &r) {
    char text[16];
    switch (r.stop) {
      case Stop::Return:
        std::snprintf(text, sizeof text, "W%02x", static_cast<unsigned>(r.status) & 0xFF);
        return text;
      case Stop::Timeout:
        std::snprintf(text, sizeof text, "X%02x", SIGNAL_ALRM);
        return text;
      case Stop::Breakpoint: return swbreak ? "T05swbreak:;" : "S05";
      case Stop::Interrupt: std::snprintf(text, sizeof text, "S%02x", SIGNAL_INT); return text;
      case Stop::Budget: std::snprintf(text, sizeof text, "S%02x", SIGNAL_XCPU); return text;
      case Stop::Fault: std::snprintf(text, sizeof text, "S%02x", fault_signal(r)); return text;
      case Stop::Step:
      case Stop::StopAt:
      case Stop::Halt:
      case Stop::Killed: break;
    }
    std::snprintf(text, sizeof text, "S%02x", SIGNAL_TRAP);
    return text;
  }

  // c, s: runs until the program stops, pauses, or the debugger
  // interrupts; then the stop reply.
  void resume(uint64_t steps) {
    if (ended) {  // nothing more to run: the same stop again
      send_output(&c, report.describe(result) + " (the run has ended)\n");
      return send_packet(&c, last_stop);
    }
    const std::function<bool()> interrupted = [this] {
      receive(&c, 0);
      const size_t at = c.in.find('\x03');
      if (at != std::string::npos) c.in.erase(at, 1);
      return at != std::string::npos || c.closed;
    };
    const Result r = b->resume(steps, interrupted);
    report.on_stop();
    if (c.closed) {
      over = true;
      result = b->end(Stop::Killed);
      return;
    }
    if (is_final(r.stop)) {
      ended = true;
      result = r;
      send_output(&c, report.describe(r) + "\n");
    }
    last_stop = stop_reply(r);
    send_packet(&c, last_stop);
    if (r.stop == Stop::Timeout) {  // the board's time is up: the session ends
      over = true;
      result = r;
    }
  }

  std::string read_memory(const std::string &p) {
    size_t pos = 1;
    uint64_t address, length;
    if (!parse_hex(p, &pos, &address) || pos >= p.size() || p[pos++] != ',' || !parse_hex(p, &pos, &length) ||
        address > 0xFFFFFFFF)
      return "E01";
    if (length > MEMORY_REPLY_MAX) length = MEMORY_REPLY_MAX;
    std::string out;
    for (uint32_t i = 0; i < length && address + i <= 0xFFFFFFFF; i++) {
      uint8_t byte;
      if (!b->read(static_cast<uint32_t>(address + i), &byte, 1)) break;
      put_hex8(&out, byte);
    }
    return out.empty() && length ? "E14" : out;
  }

  std::string write_memory(const std::string &p) {
    size_t pos = 1;
    uint64_t address, length;
    std::vector<uint8_t> bytes;
    if (!parse_hex(p, &pos, &address) || pos >= p.size() || p[pos++] != ',' || !parse_hex(p, &pos, &length) ||
        pos >= p.size() || p[pos++] != ':' || length > 0x4000 || !parse_bytes(p, pos, length, &bytes))
      return "E01";
    if (address + length > 0x100000000ULL ||
        !b->write(static_cast<uint32_t>(address), bytes.data(), static_cast<uint32_t>(length)))
      return "E14";
    return "OK";
  }

  std::string all_registers() {
    const Registers regs = b->registers();
    std::string out;
    for (int g = 0; g < GDB_REGISTERS; g++) {
      const int r = board_register(g);
      if (r < 0)
        out += "xxxxxxxx";
      else
        put_register(&out, regs[r]);
    }
    return out;
  }

  std::string write_all_registers(const std::string &p) {
    for (int g = 0; g < GDB_REGISTERS && size_t(1 + 8 * (g + 1)) <= p.size(); g++) {
      uint32_t v;
      const int r = board_register(g);
      if (r >= 0 && r != BADVADDR && parse_register(p, 1 + 8 * static_cast<size_t>(g), &v)) b->set_register(r, v);
    }
    return "OK";
  }

  std::string one_register(const std::string &p) {
    size_t pos = 1;
    uint64_t g;
    if (!parse_hex(p, &pos, &g) || g >= GDB_REGISTERS) return "E01";
    const int r = board_register(static_cast<int>(g));
    if (r < 0) return "xxxxxxxx";
    std::string out;
    put_register(&out, b->registers()[r]);
    return out;
  }

  std::string write_one_register(const std::string &p) {
    size_t pos = 1;
    uint64_t g;
    uint32_t v;
    if (!parse_hex(p, &pos, &g) || pos >= p.size() || p[pos] != '=' || !parse_register(p, pos + 1, &v)) return "E01";
    const int r = g < GDB_REGISTERS ? board_register(static_cast<int>(g)) : -1;
    return r >= 0 && b->set_register(r, v) ? "OK" : "E01";
  }

  // Z0/Z1 (software, hardware) set, z0/z1 clear: both kinds are the board's
  // own, nothing is written into the program.
  std::string breakpoint(const std::string &p) {
    if (p.size() < 2 || (p[1] != '0' && p[1] != '1')) return "";  // watchpoints: not supported
    size_t pos = 3;
    uint64_t address;
    if (p.size() < 4 || p[2] != ',' || !parse_hex(p, &pos, &address) || address > 0xFFFFFFFF) return "E01";
    const uint32_t a = static_cast<uint32_t>(address);
    if (p[0] == 'Z') {
      b->set_breakpoint(a);
      breakpoints.push_back(a);
    } else {
      b->clear_breakpoint(a);
    }
    return "OK";
  }

  std::string features(const std::string &p) {
    static const std::string prefix = "qXfer:features:read:target.xml:";
    if (p.compare(0, prefix.size(), prefix) != 0) return "E00";
    size_t pos = prefix.size();
    uint64_t offset, length;
    if (!parse_hex(p, &pos, &offset) || pos >= p.size() || p[pos++] != ',' || !parse_hex(p, &pos, &length))
      return "E01";
    const std::string xml = target_xml();
    if (offset >= xml.size()) return "l";
    const std::string part = xml.substr(offset, length);
    return (offset + part.size() >= xml.size() ? "l" : "m") + part;
  }

  // A resume with an optional address to go on from ("c ADDR", "S sig;ADDR").
  void resume_packet(const std::string &p, uint64_t steps) {
    size_t pos = p.find(';');
    if (p[0] == 'c' || p[0] == 's') pos = p.size() > 1 ? 1 : std::string::npos;
    if (pos != std::string::npos) {
      if (p[pos] == ';') pos++;
      uint64_t address;
      if (parse_hex(p, &pos, &address) && address <= 0xFFFFFFFF) b->set_register(PC, static_cast<uint32_t>(address));
    }
    resume(steps);
  }

  void detach() {
    send_packet(&c, "OK");
    for (uint32_t a : breakpoints) b->clear_breakpoint(a);
    over = true;
    result = b->resume(0, nullptr);  // on without the debugger, to its own stop
  }

  std::string query(const std::string &p) {
    if (p.compare(0, 11, "qSupported:") == 0 || p == "qSupported") {
      swbreak = p.find("swbreak+") != std::string::npos;
      return "PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;swbreak+";
    }
    if (p.compare(0, 14, "qXfer:features") == 0) return features(p);
    if (p == "qAttached" || p.compare(0, 10, "qAttached:") == 0) return "0";  // the board started it: quit kills
    if (p == "qC") return "QC1";
    if (p == "qfThreadInfo") return "m1";
    if (p == "qsThreadInfo") return "l";
    if (p == "qOffsets") return "Text=0;Data=0;Bss=0";
    if (p.compare(0, 7, "qSymbol") == 0) return "OK";
    return "";
  }

  // Answers one packet.
  void handle(const std::string &p) {
    if (p.empty()) return send_packet(&c, "");
    switch (p[0]) {
      case '?': return send_packet(&c, last_stop);
      case 'g': return send_packet(&c, all_registers());
      case 'G': return send_packet(&c, write_all_registers(p));
      case 'p': return send_packet(&c, one_register(p));
      case 'P': return send_packet(&c, write_one_register(p));
      case 'm': return send_packet(&c, read_memory(p));
      case 'M': return send_packet(&c, write_memory(p));
      case 'Z':
      case 'z': return send_packet(&c, breakpoint(p));
      case 'c':
      case 'C': return resume_packet(p, 0);
      case 's':
      case 'S': return resume_packet(p, 1);
      case 'k':  // no reply
        over = true;
        result = b->end(Stop::Killed);
        return;
      case 'D': return detach();
      case 'H':
      case 'T': return send_packet(&c, "OK");
      case 'q': return send_packet(&c, query(p));
      case 'Q':
        if (p == "QStartNoAckMode") {
          send_packet(&c, "OK");
          c.ack = false;
          return;
        }
        break;
      case 'v':
        if (p.compare(0, 5, "vKill") == 0) {
          send_packet(&c, "OK");
          over = true;
          result = b->end(Stop::Killed);
          return;
        }
        break;
    }
    send_packet(&c, "");  // not supported
  }
};

// A TCP socket listening on 127.0.0.1:port; -1 with *error.
int listen_loopback(uint16_t port, uint16_t *bound, std::string *error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
    *error = std::strerror(errno);
    close(fd);
    return -1;
  }
  *bound = ntohs(a.sin_port);
  return fd;
}

}  // namespace

bool serve_gdb(Board *b, uint16_t port, const char *prog, const GdbReport &report, Result *result,
               std::string *error) {
  uint16_t bound = 0;
  const int listener = listen_loopback(port, &bound, error);
  if (listener < 0) return false;
  std::fprintf(stderr, "%s: waiting for gdb on 127.0.0.1:%u\n", prog, static_cast<unsigned>(bound));
  std::fflush(stderr);

  pollfd p{listener, POLLIN, 0};
  int ready;
  do {
    const double left = b->seconds_left();
    const int ms = left <= 0 ? 0 : left > 1e6 ? -1 : static_cast<int>(std::ceil(left * 1000));
    ready = poll(&p, 1, ms);
  } while (ready < 0 && errno == EINTR);
  const int fd = ready > 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(listener);  // one debugger per run
  if (fd < 0) {
    if (ready > 0) {
      *error = std::strerror(errno);
      return false;
    }
    *result = b->end(Stop::Timeout);
    return true;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  Session s{b, report, {}, "S05", false, {}, false, false, {}};
  s.c.fd = fd;
  std::string packet;
  while (!s.over) {
    switch (next_event(&s.c, b->seconds_left(), &packet)) {
      case Event::Packet: s.handle(packet); break;
      case Event::Interrupt: break;  // late: the program stands already
      case Event::Closed:
        s.over = true;
        s.result = b->end(Stop::Killed);
        break;
      case Event::Timeout:
        s.over = true;
        s.result = b->end(Stop::Timeout);
        break;
    }
  }
  close(fd);
  *result = s.result;
  return true;
}

}  // namespace board
