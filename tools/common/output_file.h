/* Output files of the host tools, which appear only when complete: a new
   file is written beside the target and renamed over it once every byte
   is out; on failure only that new file is removed. Standard output,
   devices, FIFOs and sockets are written in place and never removed. A
   symbolic link as target is kept: the file it points to is replaced. */
#ifndef KIT_OUTPUT_FILE_H
#define KIT_OUTPUT_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

struct output_file {
  std::string name;      /* the target as the user gave it ("-": standard output) */
  std::string target;    /* the path the finished file is renamed to */
  std::string temp;      /* the new file beside target; empty when written in place */
  std::FILE *f = nullptr;
  bool in_place = false; /* standard output, a device, a FIFO or a socket */
};

/* The name messages use for an output: "stdout" for "-". */
[[nodiscard]] std::string output_display_name(const std::string &path);

/* True when path names an existing file that output_open would replace
   (a regular file, or a link to one). */
[[nodiscard]] bool output_would_replace(const std::string &path);

/* Opens path for writing; false with *reason (strerror's text, or "Is a
   directory") when it cannot be. */
[[nodiscard]] bool output_open(output_file *o, const std::string &path, std::string *reason);

/* Writes size bytes; false with *reason on a write error. */
[[nodiscard]] bool output_write(output_file *o, const void *data, size_t size, std::string *reason);

/* Flushes the file to its disk and closes it, without renaming it: for
   tools that write several files and place them only when all are
   complete. false with *reason (the new file is then removed). */
[[nodiscard]] bool output_close(output_file *o, std::string *reason);

/* output_close, if still open, then the rename into place; false with
   *reason (the new file is then removed). */
[[nodiscard]] bool output_commit(output_file *o, std::string *reason);

/* Closes the file and removes the new one, if any; the target stays as it
   was. Safe to call after a commit or on an output never opened. */
void output_abandon(output_file *o);

#endif
