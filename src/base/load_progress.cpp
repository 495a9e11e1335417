/*
 * Forwards the core's loading steps to one installed table of callbacks. Each forwarder checks
 * both the table and its entry, so a null table or a null entry just skips the call. The logging
 * forms write the log first either way.
 */
#include "base/load_progress.h"

#include <cstdio>

#include "base/log.h"

namespace {

// The installed table; lives for the process (or until replaced).
const LoadProgress *installed = nullptr;

}  // namespace

// Only the pointer is stored, so the table itself must outlive its installation.
void load_progress_install(const LoadProgress *progress) { installed = progress; }

void load_progress_show(const char *text) {
  if (installed && installed->show) installed->show(text);
}

void load_progress_logged(const char *text) {
  hovl_log("%s\n", text);
  load_progress_show(text);
}

void load_progress_done(const char *text) {
  char done[96];
  // The text is cut to 64 characters so that "...done" always fits the 96-byte buffer.
  snprintf(done, sizeof done, "%.64s...done", text);
  hovl_log("%s\n", done);
  load_progress_show(done);
}

void load_progress_reset(const char *text) {
  if (installed && installed->show_reset) installed->show_reset(text);
}

void load_progress_dots(const char *text) {
  if (installed && installed->show_dots) installed->show_dots(text);
}

void load_progress_tick(const char *text) {
  if (installed && installed->tick) installed->tick(text);
}

void load_progress_begin() {
  if (installed && installed->begin) installed->begin();
}

void load_progress_end() {
  if (installed && installed->end) installed->end();
}
