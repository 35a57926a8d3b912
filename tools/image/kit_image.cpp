/* kit-image: makes boot images from a user's kernel, initrd or picture
   without the build tree, CMake or a compiler. The kit ships its two MIPS
   programs linked once as templates, each with an empty image section; the
   tool puts the kernel's gzip member and initrd block (bootwrap) or the
   picture container (splash) into that section, writes the image's
   constants (bootwrap's parameter block; splash's end-of-image word), and
   writes the ELF file and the raw flash image. The build makes its own
   images the same way, so the defaults give the build's bytes. */
#include <kit_tool.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "elf32.h"
#include "elf_template.h"
#include "kernel_payload.h"
#include "layout.h"
#include "splash_image.h"
#include "splash_layout.h"
#include "wrapper_image.h"

namespace {

const char *prog = "kit-image";

void usage(std::FILE *to) {
  std::fprintf(to,
               "usage: %s --kernel FILE [--initrd FILE] [--load ADDR] [--entry ADDR]\n"
               "                 [--initrd-at ADDR] [--board NAME] -o OUT.elf\n"
               "       %s --splash PICTURE.jpg [--display WxH] [--force] -o OUT.elf\n"
               "       %s -l IMAGE\n"
               "Makes a boot image from the kit's linked programs: the boot wrapper carrying\n"
               "a kernel and an optional initrd, or the splash program carrying a picture.\n"
               "Writes OUT.elf and, beside it, the raw flash image OUT.bin; then lists it.\n"
               "Boot wrapper:\n"
               "  --kernel FILE    a raw binary (compressed with gzip -9 -n), a 32-bit MIPS ELF\n"
               "                   file such as vmlinux (its loadable segments; load and entry\n"
               "                   addresses from the file), or one gzip member (carried as is)\n"
               "  --raw            take the kernel as a raw binary, whatever its first bytes\n"
               "  --initrd FILE    initrd payload, copied byte for byte (default: none)\n"
               "  --load ADDR      where the kernel is unpacked (default: the ELF file's lowest\n"
               "                   segment address, else 0x%08X)\n"
               "  --entry ADDR     where the wrapper jumps to the kernel (default: the ELF\n"
               "                   file's entry, else 0x%08X)\n"
               "  --initrd-at ADDR where the initrd payload lands, a multiple of 4; its 8-byte\n"
               "                   block header lies just below (default 0x%08X)\n"
               "  --zimage-size N  pad the gzip member to exactly N bytes (KERNEL_GZ_SIZE)\n"
               "  --board NAME     the board the wrapper runs on: device (the kit's device, the\n"
               "                   default) or malta (QEMU's MIPS Malta: console on COM1, the\n"
               "                   argument strings passed on untouched, the initrd payload\n"
               "                   64 KiB-aligned above the kernel's memory, the wrapper and\n"
               "                   the heap; -l prints the rd_start= and rd_size= to append)\n"
               "Splash program:\n"
               "  --splash FILE    baseline JPEG picture, colour, at most the display's size\n"
               "  --display WxH    the display the picture must fit (default %ux%u)\n"
               "  --force          build even a picture the device would not paint right\n"
               "Both:\n"
               "  -o OUT.elf       the image to write (OUT.bin: .elf replaced, else appended)\n"
               "  -l IMAGE         list what an image (ELF file or flash .bin) carries\n"
               "  --template FILE  the linked program to build on (default: the kit's own)\n"
               "  -q               no listing after writing (warnings still go to stderr)\n"
               "  -h, --help       this text;  --version  the kit's version\n"
               "Addresses and sizes: hexadecimal with 0x, or decimal. The unpacked kernel, the\n"
               "initrd copy, the wrapper with its image and the decoder's heap (0x%08X-\n"
               "0x%08X) must not overlap and must lie in RAM: on the device below physical\n"
               "0x07800000 (the frame buffer), on the Malta below 0x10000000 (256 MiB).\n"
               "Exit status: 0 written or listed (warnings on standard error), 1 refused or\n"
               "failed (one line naming the file and the reason), 2 usage error.\n",
               prog, prog, prog, KERNEL_LOAD_ADDRESS, KERNEL_ENTRY_ADDRESS, INITRD_DEST_ADDRESS + 8, DISPLAY_WIDTH,
               DISPLAY_HEIGHT, HEAP_START, HEAP_END);
}

void warn(const std::string &file, const std::string &what) {
  std::fprintf(stderr, "%s: warning: %s: %s\n", prog, file.c_str(), what.c_str());
}

uint32_t number32(const std::string &option, const std::string &text) {
  uint64_t v;
  if (!kit_parse_number(text, &v) || v > 0xFFFFFFFFu) kit_usage_error(prog, "bad " + option + " value: " + text);
  return static_cast<uint32_t>(v);
}

[[nodiscard]] bool read_whole(const std::string &path, std::vector<uint8_t> *data, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = std::strerror(errno);
    return false;
  }
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "read error";
    return false;
  }
  return true;
}

[[nodiscard]] bool write_whole(const std::string &path, const std::vector<uint8_t> &data) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (f && std::fclose(f) != 0) ok = false;
  return ok;
}

/* The kit's template NAME: in share/kit beside the installed tool, else in
   the build tree that made this tool. */
std::string default_template(const char *name, const char *build_path) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = 0;
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    const std::string installed = dir + "/../share/kit/" + name;
    if (access(installed.c_str(), R_OK) == 0) return installed;
  }
  return build_path;
}

std::string bin_path(const std::string &elf) {
  if (elf.size() > 4 && elf.compare(elf.size() - 4, 4, ".elf") == 0) return elf.substr(0, elf.size() - 4) + ".bin";
  return elf + ".bin";
}

/* Loaded memory of an image file: an ELF file's segments, or a flash
   image at the given base. */
[[nodiscard]] bool image_memory(const std::vector<uint8_t> &file, uint32_t flash_base, std::vector<loaded_bytes> *memory,
                                std::string *error) {
  memory->clear();
  if (elf32::has_magic(file.data(), file.size())) {
    elf32::Image elf;
    if (!elf32::parse_elf(file, &elf, error)) return false;
    *memory = std::move(elf.segments);
  } else {
    memory->push_back({flash_base, file, static_cast<uint32_t>(file.size())});
  }
  return true;
}

int list_image(const std::string &path, const gz_scratch &scratch) {
  std::vector<uint8_t> file;
  std::string error;
  if (!read_whole(path, &file, &error)) return kit_fail(prog, path, error);
  std::vector<loaded_bytes> memory;
  if (!image_memory(file, WRAPPER_BASE, &memory, &error)) return kit_fail(prog, path, error);
  if (wrapper_has_params(memory))
    return wrapper_list(memory, scratch, stdout, &error) ? 0 : kit_fail(prog, path, error);
  if (!image_memory(file, LOAD_ADDRESS, &memory, &error)) return kit_fail(prog, path, error);
  return splash_list(memory, stdout, &error) ? 0 : kit_fail(prog, path, error);
}

/* Fills the template's image section and writes OUT.elf and OUT.bin. */
int write_image(elf_template *t, const std::string &out) {
  const std::vector<uint8_t> flat = template_flat(*t);
  if (!write_whole(out, t->file)) return kit_fail(prog, out, std::strerror(errno));
  const std::string bin = bin_path(out);
  if (!write_whole(bin, flat)) return kit_fail(prog, bin, std::strerror(errno));
  return 0;
}

struct options {
  std::string kernel, initrd, splash, out, list, template_path;
  wrapper_request wrapper;
  splash_display display;
  bool force = false;
  bool quiet = false;
  bool raw = false;
};

int make_wrapper(const options &o, const gz_scratch &scratch) {
  std::string error;
  kernel_payload k;
  if (!kernel_read(o.kernel, o.raw, scratch, &k, &error)) return kit_fail(prog, o.kernel, error);
  std::vector<uint8_t> initrd;
  if (!o.initrd.empty() && !read_whole(o.initrd, &initrd, &error)) return kit_fail(prog, o.initrd, error);
  const std::vector<uint8_t> *initrd_ptr = o.initrd.empty() ? nullptr : &initrd;
  wrapper_plan plan;
  std::vector<std::string> warnings;
  const std::string refusal = wrapper_plan_layout(k, initrd_ptr, o.wrapper, &plan, &warnings);
  if (!refusal.empty()) return kit_fail(prog, o.kernel, refusal);
  for (const std::string &w : warnings) warn(o.kernel, w);

  const std::string tpath =
      o.template_path.empty() ? default_template("bootwrap_template.elf", BOOTWRAP_TEMPLATE_BUILD) : o.template_path;
  elf_template t;
  if (!template_read(tpath, &t, &error)) return kit_fail(prog, tpath, error);
  if (template_image_address(t) != IMAGE_BASE)
    return kit_fail(prog, tpath, "not a bootwrap template (.image elsewhere)");
  const std::vector<uint8_t> params = wrapper_params(plan);
  if (!template_write_at(&t, BOOT_PARAMS_ADDRESS, params.data(), BOOT_PARAMS_SIZE))
    return kit_fail(prog, tpath, "not a bootwrap template (no parameter block)");
  /* The board's ports over the linked table (the device's). */
  const std::vector<uint8_t> ports = board_serial_table(*plan.board);
  uint32_t ports_at;
  if (!template_symbol(t, "serial_ports", &ports_at) ||
      !template_write_at(&t, ports_at, ports.data(), static_cast<uint32_t>(ports.size())))
    return kit_fail(prog, tpath, "not a bootwrap template (no serial-port table)");
  template_set_image(&t, wrapper_image_section(k, initrd_ptr, plan));
  if (int status = write_image(&t, o.out)) return status;
  if (o.quiet) return 0;
  std::printf("%s: %s from the %s %s\n", prog, o.out.c_str(), k.form, o.kernel.c_str());
  std::vector<loaded_bytes> memory;
  return image_memory(t.file, WRAPPER_BASE, &memory, &error) && wrapper_list(memory, scratch, stdout, &error)
             ? 0
             : kit_fail(prog, o.out, error);
}

int make_splash(const options &o) {
  std::string error;
  std::vector<uint8_t> jpeg;
  if (!read_whole(o.splash, &jpeg, &error)) return kit_fail(prog, o.splash, error);
  const std::string problem = splash_check(jpeg, o.display);
  if (!problem.empty()) {
    if (!o.force) return kit_fail(prog, o.splash, problem + " (--force builds it anyway)");
    warn(o.splash, problem + " (built anyway)");
  }
  const std::string tpath =
      o.template_path.empty() ? default_template("splash_template.elf", SPLASH_TEMPLATE_BUILD) : o.template_path;
  elf_template t;
  if (!template_read(tpath, &t, &error)) return kit_fail(prog, tpath, error);
  uint32_t end_word;
  if (!template_symbol(t, "splash_image_end", &end_word)) return kit_fail(prog, tpath, "not a splash template");
  const std::vector<uint8_t> container = splash_container(jpeg);
  template_set_image(&t, container);
  /* The program searches for the container up to this address. */
  const uint32_t end = template_image_address(t) + static_cast<uint32_t>(container.size());
  if (!template_write_at(&t, end_word, &end, 4)) return kit_fail(prog, tpath, "not a splash template");
  if (int status = write_image(&t, o.out)) return status;
  if (o.quiet) return 0;
  std::printf("%s: %s from %s\n", prog, o.out.c_str(), o.splash.c_str());
  std::vector<loaded_bytes> memory;
  return image_memory(t.file, LOAD_ADDRESS, &memory, &error) && splash_list(memory, stdout, &error)
             ? 0
             : kit_fail(prog, o.out, error);
}

}  // namespace

int main(int argc, char **argv) {
  prog = kit_program_name(argv[0]);
  options o;
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) kit_usage_error(prog, a + " needs a value");
      return argv[++i];
    };
    if (kit_info_option(a, prog, usage)) {
      return 0;
    } else if (a == "--kernel") {
      o.kernel = value();
    } else if (a == "--raw") {
      o.raw = true;
    } else if (a == "--initrd") {
      o.initrd = value();
    } else if (a == "--load") {
      o.wrapper.load = number32(a, value());
    } else if (a == "--entry") {
      o.wrapper.entry = number32(a, value());
    } else if (a == "--initrd-at") {
      o.wrapper.initrd_at = number32(a, value());
    } else if (a == "--zimage-size") {
      o.wrapper.gz_size = number32(a, value());
    } else if (a == "--board") {
      const std::string name = value();
      o.wrapper.board = board_named(name);
      if (!o.wrapper.board) kit_usage_error(prog, "bad --board value: " + name + " (" + board_names() + ")");
    } else if (a == "--splash") {
      o.splash = value();
    } else if (a == "--display") {
      const std::string v = value();
      const size_t x = v.find('x');
      uint64_t w, h;
      if (x == std::string::npos || !kit_parse_number(v.substr(0, x), &w) || !kit_parse_number(v.substr(x + 1), &h) ||
          w == 0 || h == 0 || w > 8192 || h > 8192)
        kit_usage_error(prog, "bad --display value: " + v + " (WIDTHxHEIGHT, 1 to 8192 each)");
      o.display.width = static_cast<uint32_t>(w);
      o.display.height = static_cast<uint32_t>(h);
    } else if (a == "--force") {
      o.force = true;
    } else if (a == "-o") {
      o.out = value();
    } else if (a == "-l") {
      o.list = value();
    } else if (a == "-q") {
      o.quiet = true;
    } else if (a == "--template") {
      o.template_path = value();
    } else {
      kit_usage_error(prog, "unexpected argument " + a);
    }
  }
  const int modes = !o.kernel.empty() + !o.splash.empty() + !o.list.empty();
  if (modes != 1) kit_usage_error(prog, "give one of --kernel, --splash or -l");
  if (o.list.empty() && o.out.empty()) kit_usage_error(prog, "no output given (-o OUT.elf)");
  if (!o.list.empty() && !o.out.empty()) kit_usage_error(prog, "-l writes nothing; -o does not go with it");
  const bool wrapper_options = !o.initrd.empty() || o.raw || o.wrapper.load || o.wrapper.entry ||
                               o.wrapper.initrd_at || o.wrapper.gz_size || o.wrapper.board != &board_default();
  if (wrapper_options && o.kernel.empty())
    kit_usage_error(prog, "--raw, --initrd, --load, --entry, --initrd-at, --zimage-size and --board go with --kernel");
  if (o.wrapper.initrd_at && o.initrd.empty()) kit_usage_error(prog, "--initrd-at needs --initrd");
  const splash_display default_display;
  const bool splash_options =
      o.force || o.display.width != default_display.width || o.display.height != default_display.height;
  if (splash_options && o.splash.empty()) kit_usage_error(prog, "--display and --force go with --splash");

  if (!o.splash.empty()) return make_splash(o);
  gz_scratch scratch;
  if (!gz_scratch_reserve(&scratch)) return kit_fail(prog, o.list.empty() ? o.kernel : o.list, "cannot reserve memory");
  return o.list.empty() ? make_wrapper(o, scratch) : list_image(o.list, scratch);
}
