/*
 * Holds process-wide state behind plain functions. The log file is opened by the first hovl_log
 * call, and the option string is read once from HOVL_OPTIONS. Aliases live in a linked list, and
 * up to eight release hooks run before the out-of-memory exit. print_message and print_note feed
 * both the log and a 1000-line ring. The main loop drives expiry through message_expire on the
 * program clock, and readers walk the ring back through message_lines_of.
 */
#include "base/log.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Log state: lives for the process. Written from the main, window and audio
// threads without a lock; each entry is one formatted write and a flush.
FILE *log_stream = nullptr;
// configure_log sets this on the first hovl_log call whether or not a file opened, so the log file
// is chosen only once.
bool log_initialised = false;
const char *last_error = nullptr;

// The option text from HOVL_OPTIONS, fetched on first query.
char *option_text = nullptr;

// A node and its two strings share one malloc block, so freeing the node frees the strings too.
struct Alias {
  Alias *next;
  const char *name;
  const char *value;
};
Alias *aliases = nullptr;  // newest first

// The window layer's dialog, installed once it can show one; lives for the
// process.
int (*message_box_shower)(const char *title, const char *text) = nullptr;

constexpr int max_fatal_hooks = 8;
void (*fatal_hooks[max_fatal_hooks])() = {};
int fatal_hook_count = 0;

// The message ring: main thread only, lives for the process.
char ring[message_ring_lines][message_line_size];
unsigned char ring_kind[message_ring_lines];
int ring_write = 0;
// How many of the newest player lines are on screen; never above ring_limit.
int ring_visible = 0;
int ring_limit = 5;
// The program time after which message_expire drops one visible line.
double ring_expiry = 0.0;
double ring_hold = 0.0;  // a warning keeps the lines until then
double ring_clock = 0.0;
void (*message_observer)(const char *text) = nullptr;

void configure_log(const char *first_format) {
  const char *env_name = getenv("HOVL_LOGFILE");
  const char *flags = getenv("HOVL_LOGFILE_FLAGS");
  const char *name = env_name;
  const char key[] = "HOVL_LOGFILE=";
  // The environment wins; otherwise a first format of the form "HOVL_LOGFILE=name" names the file.
  if (!name && first_format && strncmp(first_format, key, sizeof key - 1) == 0) name = first_format + sizeof key - 1;
  log_initialised = true;
  if (!name) return;
  const char *mode = "w";
  // A leading ">>" opens in append mode and a single ">" is just stripped, so ">>run.log" opens
  // run.log with "a". HOVL_LOGFILE_FLAGS, when set, replaces the mode outright.
  if (strncmp(name, ">>", 2) == 0) {
    name += 2;
    mode = "a";
  } else if (name[0] == '>') {
    name += 1;
  }
  if (flags) mode = flags;
  log_stream = fopen(name, mode);
  // A failed open leaves logging off for the rest of the process, since log_initialised is already
  // set.
  if (!log_stream) return;
  hovl_log("Logfile \"%s\" opened\n", name);
  hovl_log("HOVL 0.31\n");
}

// System uptime, as the stamp of every log entry.
void uptime(unsigned *seconds, unsigned *hundredths) {
  struct timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  *seconds = static_cast<unsigned>(ts.tv_sec);
  *hundredths = static_cast<unsigned>(ts.tv_nsec / 10000000);
}

const char *options() {
  if (!option_text) {
    const char *text = getenv("HOVL_OPTIONS");
    // An unset variable becomes an empty copy, so option_value's strstr never sees null. The copy
    // is kept until hovl_reset_for_tests.
    option_text = strdup(text ? text : "");
  }
  return option_text;
}

// The text after "[name:" in the option string, or null.
const char *option_value(const char *name) {
  char key[64];
  // The name is cut to 60 characters. "vsync" becomes "[vsync:", and the result points just past
  // the colon, at the first occurrence only.
  snprintf(key, sizeof key, "[%.60s:", name);
  const char *found = strstr(options(), key);
  return found ? found + strlen(key) : nullptr;
}

}  // namespace

void hovl_log(const char *format, ...) {
  if (!log_initialised) {
    // The configuration form is swallowed only on the very first call; later it is written like
    // any other entry.
    bool configuration = format && strncmp(format, "HOVL_LOGFILE=", 13) == 0;
    configure_log(format);
    if (configuration) return;
  }
  if (!format) {
    if (log_stream) fclose(log_stream);
    log_stream = nullptr;
    return;
  }
  if (static_cast<unsigned char>(format[0]) == 0x13 || !log_stream) return;
  unsigned s, h;
  uptime(&s, &h);
  // For example, 3725 s and 7 hundredths of uptime prints "[1:02:05.07] ".
  fprintf(log_stream, "[%u:%02u:%02u.%02u] ", s / 3600, (s / 60) % 60, s % 60, h);
  va_list args;
  va_start(args, format);
  vfprintf(log_stream, format, args);
  va_end(args);
  fflush(log_stream);
}

int hovl_log_started() { return log_initialised ? 1 : 0; }

// Only the pointer is kept, not a copy of the text.
void hovl_error(const char *text) {
  hovl_log("Error: %s\n", text);
  last_error = text;
}

const char *hovl_last_error() { return last_error; }

void hovl_message_box(const char *title, const char *format, ...) {
  // Longer formatted text is cut to 1023 characters.
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Without a window layer, or when it has no display, standard error
  // still tells the user.
  if (!message_box_shower || !message_box_shower(title, text)) fprintf(stderr, "%s: %s\n", title, text);
}

void hovl_set_message_box(int (*show)(const char *title, const char *text)) { message_box_shower = show; }

int hovl_option_bool(const char *name, int fallback) {
  const char *value = option_value(name);
  if (!value) return fallback;
  // The value must end in "]" right after the word, so "[sound:on]" gives 1. "[sound:true]" is
  // logged as unrecognised and returns the fallback.
  if (strncmp(value, "yes]", 4) == 0 || strncmp(value, "on]", 3) == 0) return 1;
  if (strncmp(value, "no]", 3) == 0 || strncmp(value, "off]", 4) == 0) return 0;
  hovl_log("unrecognized setting for %s\n", name);
  return fallback;
}

int hovl_option_int(const char *name, int fallback) {
  const char *value = option_value(name);
  if (!value) return fallback;
  int result, used = 0;
  // %n records how many characters were consumed, so "[fps:abc]" returns the fallback and
  // "[fps:60]" gives 60.
  if (sscanf(value, "%d%n", &result, &used) != 1 || used == 0) {
    hovl_log("unrecognized setting for %s\n", name);
    return fallback;
  }
  return result;
}

int hovl_alias(const char *name, const char *value) {
  // Linear scan of the list; a repeated name is logged and refused, so the first value stays.
  for (Alias *a = aliases; a; a = a->next) {
    if (strcmp(a->name, name) == 0) {
      hovl_log("Second alias for '%s' ('%s') ignored\n", name, value);
      return 0;
    }
  }
  size_t name_size = strlen(name) + 1, value_size = strlen(value) + 1;
  // One block: the link, then both strings. Lives for the process.
  char *block = static_cast<char *>(malloc(sizeof(Alias) + name_size + value_size));
  if (!block) {
    hovl_log("Can't alias %s to %s -- out of memory\n", name, value);
    return 0;
  }
  // Layout: the node first, then the name at block+sizeof(Alias), then the value right after the
  // name's terminator.
  Alias *alias = reinterpret_cast<Alias *>(block);
  char *name_copy = block + sizeof(Alias);
  char *value_copy = name_copy + name_size;
  memcpy(name_copy, name, name_size);
  memcpy(value_copy, value, value_size);
  alias->name = name_copy;
  alias->value = value_copy;
  // New aliases go to the front of the list.
  alias->next = aliases;
  aliases = alias;
  return 1;
}

const char *hovl_alias_lookup(const char *name) {
  for (Alias *a = aliases; a; a = a->next)
    if (strcmp(a->name, name) == 0) return a->value;
  // Unaliased names come back unchanged, so the result can always be used.
  return name;
}

void hovl_on_fatal(void (*release)()) {
  // Registering the same function twice is a no-op. Once eight hooks are held, further ones are
  // dropped without notice.
  for (int i = 0; i < fatal_hook_count; i++)
    if (fatal_hooks[i] == release) return;
  if (fatal_hook_count < max_fatal_hooks) fatal_hooks[fatal_hook_count++] = release;
}

void hovl_fatal_out_of_memory() {
  // Release devices newest first: audio before the window that owns the screen.
  for (int i = fatal_hook_count - 1; i >= 0; i--) fatal_hooks[i]();
  hovl_message_box("Error", "Out of virtual memory");
  exit(1);
}

// Frees every alias block with one free each and drops the option text, so the next query re-reads
// the environment. The ring and the fatal hooks are kept.
void hovl_reset_for_tests() {
  if (log_stream) fclose(log_stream);
  log_stream = nullptr;
  log_initialised = false;
  free(option_text);
  option_text = nullptr;
  while (aliases) {
    Alias *next = aliases->next;
    free(aliases);
    aliases = next;
  }
}

namespace {

// Logs the text the way print_message always has: a missing line end
// added, and an escape sequence in the text closed for the log's reader.
void log_line(const char *text) {
  size_t length = strlen(text);
  bool newline = length > 0 && text[length - 1] == '\n';
  // Byte 27 is ESC; any ESC in the text gets the ANSI reset "\033[0m" appended to the log entry.
  const char *reset = strchr(text, 27) ? "\033[0m" : "";
  hovl_log(newline ? "%s%s" : "%s%s\n", text, reset);
}

// Keeps at most message_line_size - 1 characters of the text.
void ring_store(const char *text, int kind) {
  // strnlen bounds the copy, so a 300-character text keeps its first 255 characters plus a
  // terminator. Once 1000 lines have been written, the oldest line is overwritten.
  size_t n = strnlen(text, message_line_size - 1);
  memcpy(ring[ring_write], text, n);
  ring[ring_write][n] = 0;
  ring_kind[ring_write] = static_cast<unsigned char>(kind);
  ring_write = (ring_write + 1) % message_ring_lines;
}

}  // namespace

int print_message(const char *text) {
  log_line(text);
  ring_store(text, message_kind_player);
  // The count grows by one per message up to the limit; at the limit, the newest lines simply
  // replace what is shown.
  if (ring_visible < ring_limit) ring_visible++;
  // Expiry is two seconds ahead unless a warning's hold is later: clock 100 with hold 108 gives
  // expiry 108.
  ring_expiry = ring_clock + 2.0 > ring_hold ? ring_clock + 2.0 : ring_hold;
  if (message_observer) message_observer(text);
  return ring_visible;
}

int print_warning(const char *text) {
  // The hold is set first so that print_message's expiry calculation already sees it.
  ring_hold = ring_clock + message_warning_hold;
  return print_message(text);
}

// Notes change neither the visible count nor the expiry, and they skip the observer.
void print_note(const char *text) {
  log_line(text);
  ring_store(text, message_kind_note);
}

namespace {

__attribute__((format(printf, 2, 0))) void print_formatted(int kind, const char *format, va_list args) {
  // Four ring lines' worth (1024 bytes) are formatted; ring_store then keeps 255 characters.
  char text[message_line_size * 4];
  vsnprintf(text, sizeof text, format, args);
  if (kind == message_kind_note) print_note(text);
  else print_message(text);
}

}  // namespace

int print_message_format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  print_formatted(message_kind_player, format, args);
  va_end(args);
  return ring_visible;
}

void print_note_format(const char *format, ...) {
  va_list args;
  va_start(args, format);
  print_formatted(message_kind_note, format, args);
  va_end(args);
}

void message_set_observer(void (*observer)(const char *text)) { message_observer = observer; }

void message_set_clock(double program_clock) { ring_clock = program_clock; }

void message_expire(double program_clock) {
  ring_clock = program_clock;
  // Lines leave one at a time, five seconds apart. With three lines visible and expiry at 10,
  // per-frame calls drop them at about 10, 15 and 20.
  if (program_clock > ring_expiry && ring_visible > 0) {
    ring_visible--;
    ring_expiry = program_clock + 5.0;
  }
}

void message_set_limit(int lines) {
  // A negative limit becomes 0, and lowering the limit trims visible lines at once.
  ring_limit = lines < 0 ? 0 : lines;
  if (ring_visible > ring_limit) ring_visible = ring_limit;
}

int message_visible_count() { return ring_visible; }

int message_lines_of(int kinds, int skip, const char **lines, int *line_kinds, int max) {
  int found = 0;
  for (int back = 1; back <= message_ring_lines && found < max; back++) {
    // Adding message_ring_lines before % keeps the index non-negative: ring_write 0 and back 1
    // give 999.
    int index = (ring_write - back + message_ring_lines) % message_ring_lines;
    // Never-written lines carry no kind and end the walk.
    if (!ring_kind[index]) break;
    if (!(ring_kind[index] & kinds)) continue;
    // Skipping counts only lines of the requested kinds.
    if (skip > 0) {
      skip--;
      continue;
    }
    lines[found] = ring[index];
    if (line_kinds) line_kinds[found] = ring_kind[index];
    found++;
  }
  return found;
}

const char *message_line(int newest_index) {
  // The double modulo keeps any index in range, including negative ones. The kind is not checked,
  // and unwritten slots are zero, so they read as empty strings.
  int index = ((ring_write - 1 - newest_index) % message_ring_lines + message_ring_lines) % message_ring_lines;
  return ring[index];
}

const char *message_player_line(int newest_index) {
  const char *line = "";
  // A negative index, or fewer matching player lines than asked for, leaves the empty string.
  if (newest_index >= 0) message_lines_of(message_kind_player, newest_index, &line, nullptr, 1);
  return line;
}

void message_clear() {
  // Zeroed kinds make message_lines_of stop immediately. ring_limit, ring_clock and the observer
  // are kept.
  memset(ring, 0, sizeof ring);
  memset(ring_kind, 0, sizeof ring_kind);
  ring_write = 0;
  ring_visible = 0;
  ring_expiry = 0.0;
  ring_hold = 0.0;
}
