/* libFuzzer target: the image tool's reading of the files it is handed.
   The first byte picks what the rest is:
     0  a kernel file (ELF, legacy uImage, gzip member, raw binary or a
        refused form), read as --kernel reads it and laid out with an
        initrd;
     1  layout requests (load, entry and initrd addresses, member, kernel
        and memory sizes, the board) and an initrd: the layout checks, the
        image section and parameter block, and the listing of the result;
     2  a picture, checked as --splash checks it;
     3  an image file, listed as -l lists it.
   The board's RAM is taken as RAM_END so that every size the input gives
   is checked against it before anything is allocated: a run with
   -malloc_limit_mb a little above it finds an allocation that was not.
   ASan and UBSan catch the rest. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board_profile.h"
#include "image_list.h"
#include "kernel_payload.h"
#include "layout.h"
#include "le32.h"
#include "splash_image.h"
#include "wrapper_image.h"

namespace {

constexpr uint64_t RAM_END = 16u << 20;

std::FILE *sink() {
  static std::FILE *null = std::fopen("/dev/null", "w");
  return null;
}

const gz_scratch &scratch() {
  static gz_scratch s;
  static const bool reserved = gz_scratch_reserve(&s);
  if (!reserved) std::abort();
  return s;
}

/* The wrapper image's memory as the board would load it: the parameter
   block below IMAGE_BASE and the .image section at it. */
std::vector<loaded_bytes> wrapper_memory(const std::vector<uint8_t> &params, const std::vector<uint8_t> &image) {
  std::vector<uint8_t> bytes(params);
  bytes.insert(bytes.end(), image.begin(), image.end());
  const auto size = static_cast<uint32_t>(bytes.size());
  return {{BOOT_PARAMS_ADDRESS, std::move(bytes), size}};
}

/* Lays out k with an initrd as the request asks; when the layout is
   sound, the image section and parameter block it gives must list. */
void lay_out(const kernel_payload &k, const std::vector<uint8_t> *initrd, const wrapper_request &request) {
  wrapper_plan plan;
  std::vector<std::string> warnings;
  if (!wrapper_plan_layout(k, initrd, request, &plan, &warnings).empty()) return;
  if (plan.memory_size < k.size || plan.load % 4 || plan.entry % 4) std::abort();
  const std::vector<loaded_bytes> memory = wrapper_memory(wrapper_params(plan), wrapper_image_section(k, initrd, plan));
  std::string error;
  if (!wrapper_has_params(memory)) std::abort();
  (void)wrapper_list(memory, RAM_END, scratch(), sink(), &error);
}

void kernel_file(const uint8_t *data, size_t size) {
  kernel_payload k;
  std::vector<uint8_t> raw;
  std::string error;
  if (!kernel_unwrap(std::vector<uint8_t>(data, data + size), false, RAM_END, &k, &raw, &error)) return;
  if (k.memory_size < k.size || k.size > RAM_END || (k.member.empty() == raw.empty())) std::abort();
  /* A member carried as it is gets checked; one made by gzip from raw is
     gzip's to get right. */
  if (!k.member.empty() && !kernel_check_member(scratch(), RAM_END, raw, &k, &error)) return;
  const std::vector<uint8_t> initrd(64, 0xA5);
  lay_out(k, &initrd, wrapper_request{});
}

/* Twelve words of requests, then the initrd. */
void layout_request(const uint8_t *data, size_t size) {
  constexpr size_t FIELDS = 12 * 4;
  if (size < FIELDS) return;
  auto word = [data](size_t i) { return le32_get(data + 4 * i); };
  const uint32_t flags = word(0);
  wrapper_request request;
  if (flags & 1) request.load = word(1);
  if (flags & 2) request.entry = word(2);
  if (flags & 4) request.initrd_at = word(3);
  if (flags & 8) request.gz_size = word(4);
  if (const board_profile *b = board_numbered(word(5))) request.board = b;
  kernel_payload k;
  k.member.assign(word(6) % 65536, 0x1F);
  k.size = word(7);
  k.memory_size = word(8);
  k.from_file = flags & 16;
  k.load = word(9);
  k.entry = word(10);
  const std::vector<uint8_t> initrd(data + FIELDS, data + size);
  lay_out(k, flags & 32 ? &initrd : nullptr, request);
}

void picture(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> jpeg(data, data + size);
  (void)splash_check(jpeg, splash_display{});
  if (splash_container(jpeg).size() != size + 8) std::abort();
}

void image_file(const uint8_t *data, size_t size) {
  std::string error;
  (void)image_list(std::vector<uint8_t>(data, data + size), RAM_END, scratch(), sink(), &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  void (*const roles[])(const uint8_t *, size_t) = {kernel_file, layout_request, picture, image_file};
  roles[data[0] % 4](data + 1, size - 1);
  return 0;
}
