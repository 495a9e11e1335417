// The configuration reader on arbitrary bytes. Besides not crashing, what it
// accepted must survive a write and a read unchanged: writing, reading that
// back into defaults and writing again gives the same text, and the file
// written back has no line the reader ignores. When the input had ignored
// lines, its ".bad" copy holds it byte for byte, and the player's report
// lines fit their buffers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config.h"

namespace {

std::string scratch_path(const char *tag) {
  char pattern[64];
  snprintf(pattern, sizeof pattern, "/tmp/torvane-fuzz-%s-XXXXXX", tag);
  int fd = mkstemp(pattern);
  if (fd < 0) abort();
  close(fd);
  return pattern;
}

std::string slurp(const std::string &path) {
  std::string text;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) abort();
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string input = scratch_path("in");
  static const std::string output = scratch_path("out");
  FILE *f = fopen(input.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);

  static const std::string bad = input + ".bad";
  remove(bad.c_str());
  config_set_defaults();
  ConfigReport report;
  if (!read_config(input.c_str(), &report)) abort();
  if (report.ignored > 0) {
    if (!report.kept_bad || slurp(bad) != std::string(reinterpret_cast<const char *>(data), size)) abort();
    char lines[max_reported_lines + 3][config_report_line_size];
    int n = config_report_lines(input.c_str(), report, lines, max_reported_lines + 3);
    if (n < 2) abort();
    for (int i = 0; i < n; i++)
      if (strnlen(lines[i], config_report_line_size) >= config_report_line_size) abort();
  } else if (access(bad.c_str(), F_OK) == 0) {
    abort();
  }
  if (!write_config(output.c_str())) abort();
  std::string first = slurp(output);
  config_set_defaults();
  ConfigReport again;
  read_config(output.c_str(), &again);
  if (again.ignored != 0) abort();
  if (!write_config(output.c_str())) abort();
  if (slurp(output) != first) abort();
  return 0;
}
