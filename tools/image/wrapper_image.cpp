/* Layout checks, .image and parameter block of a wrapper image, and its
   listing. */
#include "wrapper_image.h"
#include <kit_tool.h>

#include <algorithm>
#include <cstring>

#include "boards.h"
#include "layout.h"
#include "le32.h"

namespace {

constexpr uint32_t PHYSICAL_MASK = 0x1FFFFFFF;

/* One region of memory, by program address, for the messages. */
struct region {
  const char *what;
  uint64_t start, end; /* [start, end), 64-bit so that an end past 4 GiB shows */
};

std::string span(const region &r) { return std::string(r.what) + " " + kit_hex(r.start) + "-" + kit_hex(r.end); }

/* The kernel segments: the cached and uncached windows on the low 512 MiB. */
[[nodiscard]] bool kernel_segment(uint32_t a) { return a >= 0x80000000u && a < 0xC0000000u; }

/* Where a region starts and ends in physical memory. */
[[nodiscard]] uint64_t physical_start(const region &r) { return r.start & PHYSICAL_MASK; }
[[nodiscard]] uint64_t physical_end(const region &r) { return physical_start(r) + (r.end - r.start); }

[[nodiscard]] bool overlap(const region &a, const region &b) {
  return physical_start(a) < physical_end(b) && physical_start(b) < physical_end(a);
}

}  // namespace

std::string wrapper_plan_layout(const kernel_payload &k, const std::vector<uint8_t> *initrd,
                                const wrapper_request &request, wrapper_plan *plan,
                                std::vector<std::string> *warnings) {
  const board_profile &board = *request.board;
  plan->board = &board;
  plan->load = request.load.value_or(k.from_file ? k.load : KERNEL_LOAD_ADDRESS);
  plan->entry = request.entry.value_or(k.from_file ? k.entry : KERNEL_ENTRY_ADDRESS);
  plan->has_initrd = initrd != nullptr;
  plan->initrd_size = initrd ? static_cast<uint32_t>(initrd->size()) : 0;
  const uint32_t padded = static_cast<uint32_t>((k.member.size() + 3) & ~size_t{3});
  plan->gz_size = padded;
  if (request.gz_size) {
    const uint32_t size = *request.gz_size;
    if (size % 4 || size < k.member.size())
      return "a KERNEL_GZ_SIZE of " + std::to_string(size) + " must be a multiple of 4 and hold the " +
             std::to_string(k.member.size()) + "-byte member";
    plan->gz_size = size;
  }
  if (initrd && initrd->size() > 0xFFFFFFF0u) return "the initrd is too large for the block's 32-bit length";
  const uint64_t block = plan->has_initrd ? 8ull + plan->initrd_size : 4;
  const region wrapper{"the wrapper with its image", WRAPPER_BASE, uint64_t{IMAGE_BASE} + plan->gz_size + block};
  const region heap{"the decoder's heap", HEAP_START, HEAP_END};
  /* The kernel's memory image: what it unpacks to and the zero-filled
     part an ELF file gives it, which the kernel clears at start. */
  plan->memory_size = std::max(k.size, k.memory_size);
  const region kernel{plan->memory_size > k.size ? "the kernel with its zero-filled part" : "the kernel", plan->load,
                      uint64_t{plan->load} + plan->memory_size};
  if (request.initrd_at) {
    plan->initrd_dest = *request.initrd_at - 8;
  } else if (board.initrd_on_command_line) {
    /* Above the kernel's memory image (its zero-filled part too), the
       wrapper and the heap, in the cached window. */
    uint64_t top = 0;
    for (const region *r : {&wrapper, &heap, &kernel})
      top = std::max(top, physical_end(*r));
    const uint64_t payload = board_initrd_payload_address(top);
    if (payload + plan->initrd_size > board.ram_end_physical)
      return "the initrd payload " + kit_hex(0x80000000u + payload) + "-" +
             kit_hex(0x80000000u + payload + plan->initrd_size) +
             ", above the kernel, the wrapper and the heap, runs past memory (RAM ends at physical " +
             kit_hex(board.ram_end_physical) + " on " + board.title + ")";
    plan->initrd_dest = static_cast<uint32_t>(0x80000000u + payload - 8);
  } else {
    plan->initrd_dest = INITRD_DEST_ADDRESS;
  }

  /* Each address with the alignment it needs and why. */
  const struct {
    const char *what;
    uint32_t address;
    bool used;
    const char *aligned_because;
  } addresses[] = {{"load address", plan->load, true, "the wrapper writes the kernel by words"},
                   {"entry address", plan->entry, true, "MIPS instructions lie on word boundaries"},
                   {"initrd address", plan->initrd_dest + 8, plan->has_initrd, "the block is copied by words"}};
  for (const auto &a : addresses) {
    if (!a.used) continue;
    if (!kernel_segment(a.address))
      return "the " + std::string(a.what) + " " + kit_hex(a.address) +
             " is not a kernel-segment address (0x80000000-0xBFFFFFFF)";
    if (a.address % 4)
      return "the " + std::string(a.what) + " " + kit_hex(a.address) + " is not a multiple of 4 (" + a.aligned_because + ")";
  }

  const region copy{"the initrd copy", plan->initrd_dest, uint64_t{plan->initrd_dest} + 8 + plan->initrd_size};

  const region *regions[] = {&wrapper, &kernel, &copy};
  for (const region *r : regions) {
    if (r == &copy && !plan->has_initrd) continue;
    if (physical_end(*r) > board.ram_end_physical)
      return span(*r) + " runs past memory (RAM ends at physical " + kit_hex(board.ram_end_physical) +
             (board.number == BOARD_DEVICE ? ", the frame buffer)" : std::string(" on ") + board.title + ")");
  }
  /* The kernel is written while the wrapper's code, its image and the
     decoder's tables are in use; the initrd is copied afterwards, from the
     image, by the wrapper's code. */
  const region *const pairs[][2] = {{&kernel, &wrapper}, {&kernel, &heap}, {&kernel, &copy}, {&copy, &wrapper}, {&wrapper, &heap}};
  for (const auto &p : pairs) {
    if ((p[0] == &copy || p[1] == &copy) && !plan->has_initrd) continue;
    if (overlap(*p[0], *p[1])) return span(*p[0]) + " overlaps " + span(*p[1]);
  }
  const region code{"the kernel", plan->load, uint64_t{plan->load} + k.size};
  if (plan->entry < code.start || plan->entry >= code.end)
    warnings->push_back("the entry address " + kit_hex(plan->entry) + " lies outside " + span(code));
  return "";
}

std::vector<uint8_t> wrapper_image_section(const kernel_payload &k, const std::vector<uint8_t> *initrd,
                                           const wrapper_plan &plan) {
  /* Zeros pad the member; without an initrd a zero word follows, so that
     the word after the member is defined and is no magic. */
  std::vector<uint8_t> image(plan.gz_size + (initrd ? 8 + initrd->size() : 4), 0);
  std::copy(k.member.begin(), k.member.end(), image.begin());
  if (initrd) {
    le32_put(image.data() + plan.gz_size, INITRD_MAGIC);
    le32_put(image.data() + plan.gz_size + 4, static_cast<uint32_t>(initrd->size()));
    std::copy(initrd->begin(), initrd->end(), image.begin() + plan.gz_size + 8);
  }
  return image;
}

std::vector<uint8_t> wrapper_params(const wrapper_plan &plan) {
  std::vector<uint8_t> p(BOOT_PARAMS_SIZE, 0);
  le32_put(p.data() + BP_MAGIC, BOOT_PARAMS_MAGIC);
  le32_put(p.data() + BP_KERNEL_GZ_SIZE, plan.gz_size);
  le32_put(p.data() + BP_LOAD_ADDRESS, plan.load);
  le32_put(p.data() + BP_ENTRY_ADDRESS, plan.entry);
  le32_put(p.data() + BP_INITRD_DEST, plan.initrd_dest);
  le32_put(p.data() + BP_BOARD, plan.board->number);
  le32_put(p.data() + BP_KERNEL_MEMORY_SIZE, plan.memory_size);
  return p;
}

elf32::Fits ram_fits(uint64_t ram_end) {
  return elf32::fits_within_total(ram_end, [ram_end](uint32_t address, uint32_t size) {
    return kernel_segment(address) && (address & PHYSICAL_MASK) + uint64_t{size} <= ram_end;
  });
}

const uint8_t *memory_at(const std::vector<loaded_bytes> &memory, uint32_t address, uint64_t length) {
  for (const loaded_bytes &m : memory)
    if (address >= m.address && uint64_t{address} - m.address + length <= m.data.size() && !m.data.empty())
      return m.data.data() + (address - m.address);
  return nullptr;
}

bool memory_read(const std::vector<loaded_bytes> &memory, uint32_t address, void *out, uint32_t length) {
  const uint8_t *at = memory_at(memory, address, length);
  if (at) std::memcpy(out, at, length);
  return at != nullptr;
}

bool wrapper_has_params(const std::vector<loaded_bytes> &memory) {
  uint8_t magic[4];
  return memory_read(memory, BOOT_PARAMS_ADDRESS + BP_MAGIC, magic, 4) && le32_get(magic) == BOOT_PARAMS_MAGIC;
}

bool wrapper_list(const std::vector<loaded_bytes> &memory, uint64_t ram_end, const gz_scratch &scratch,
                  std::FILE *out, std::string *error) {
  uint8_t params[BOOT_PARAMS_SIZE];
  if (!wrapper_has_params(memory) || !memory_read(memory, BOOT_PARAMS_ADDRESS, params, BOOT_PARAMS_SIZE)) {
    *error = "not a bootwrap image (no parameter block at " + kit_hex(BOOT_PARAMS_ADDRESS) + ")";
    return false;
  }
  /* Every size the image gives is checked against the image's bytes
     before it is used: an image cut short is refused. */
  const uint32_t gz_size = le32_get(params + BP_KERNEL_GZ_SIZE);
  if (gz_size == 0) {
    *error = "its kernel member is empty (KERNEL_GZ_SIZE 0)";
    return false;
  }
  const uint8_t *member = memory_at(memory, IMAGE_BASE, gz_size);
  uint8_t block[8] = {0};
  if (!member || !memory_read(memory, IMAGE_BASE + gz_size, block, 4)) {
    *error = "the image ends inside its kernel member (KERNEL_GZ_SIZE " + std::to_string(gz_size) + ")";
    return false;
  }
  const bool has_initrd = le32_get(block) == INITRD_MAGIC;
  uint32_t length = 0;
  if (has_initrd) {
    if (memory_read(memory, IMAGE_BASE + gz_size, block, 8)) length = le32_get(block + 4);
    if (!memory_at(memory, IMAGE_BASE + gz_size, 8 + uint64_t{length})) {
      *error = "the image ends inside its initrd block (" + kit_bytes(length) + " of payload)";
      return false;
    }
  }
  const gz_host_result r = member_unpack(scratch, ram_end, member, gz_size);
  if (r.status != GZ_HOST_OK) {
    *error = "its kernel member is damaged: " +
             (r.status == GZ_HOST_DEST_FULL ? "it unpacks to more than " + kit_bytes(ram_end) : gz_reason(r));
    return false;
  }
  const uint32_t load = le32_get(params + BP_LOAD_ADDRESS), dest = le32_get(params + BP_INITRD_DEST);
  const std::string stored = gzip_member_name(member, r.in_size);
  const std::string name = stored.empty() ? "(none)" : "\"" + stored + "\"";
  std::fprintf(out, "Image Type:    bootwrap (MIPS32 little-endian kernel boot wrapper) at %s\n",
               kit_hex(WRAPPER_BASE).c_str());
  const uint32_t number = le32_get(params + BP_BOARD);
  const board_profile *board = board_numbered(number);
  if (board)
    std::fprintf(out, "Board:         %s (%s), console at physical %s\n", board->name, board->title,
                 kit_hex(board->serial_ports[0].mapped_base & PHYSICAL_MASK).c_str());
  else
    std::fprintf(out, "Board:         number %u, unknown to this tool\n", static_cast<unsigned>(number));
  std::fprintf(out, "Kernel Member: %s at %s (KERNEL_GZ_SIZE %u), name %s, CRC-32 0x%08X\n",
               kit_bytes(r.in_size).c_str(), kit_hex(IMAGE_BASE).c_str(), static_cast<unsigned>(gz_size),
               name.c_str(),
               static_cast<unsigned>(le32_get(member + r.in_size - 8)));
  std::fprintf(out, "Data Size:     %s unpacked\n", kit_bytes(r.out_size).c_str());
  std::fprintf(out, "Load Address:  %s (kernel ends at %s)\n", kit_hex(load).c_str(),
               kit_hex(uint64_t{load} + r.out_size).c_str());
  /* Images made before the memory size was recorded hold 0 there. */
  const uint64_t memory_end = uint64_t{load} + std::max(r.out_size, le32_get(params + BP_KERNEL_MEMORY_SIZE));
  if (memory_end > uint64_t{load} + r.out_size)
    std::fprintf(out, "Memory Image:  %s-%s (zero-filled from %s)\n", kit_hex(load).c_str(), kit_hex(memory_end).c_str(),
                 kit_hex(uint64_t{load} + r.out_size).c_str());
  else
    std::fprintf(out, "Memory Image:  %s-%s\n", kit_hex(load).c_str(), kit_hex(memory_end).c_str());
  std::fprintf(out, "Entry Point:   %s\n", kit_hex(le32_get(params + BP_ENTRY_ADDRESS)).c_str());
  if (has_initrd) {
    std::fprintf(out, "Initrd:        %s, block copied to %s-%s (payload at %s)\n",
                 kit_bytes(length).c_str(), kit_hex(dest).c_str(), kit_hex(uint64_t{dest} + 8 + length).c_str(),
                 kit_hex(uint64_t{dest} + 8).c_str());
    /* The payload's place and size, as the kernel's command line gives
       them on a board whose kernel does not know them. */
    if (board && board->initrd_on_command_line)
      std::fprintf(out, "Kernel Args:   rd_start=%s rd_size=%u\n", kit_hex(uint64_t{dest} + 8).c_str(),
                   static_cast<unsigned>(length));
  } else {
    std::fprintf(out, "Initrd:        none\n");
  }
  return true;
}
