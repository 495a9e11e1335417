/*
 * Runs lines from the console. run_console_line trims the line, then sends a line that starts with
 * a slash or a backslash to the command tables and any other line to chat. run_command tries the
 * built-in table first and then the table the game installed, while match decides for each command
 * form whether the text names that command and where its arguments begin. An entry either calls
 * its function with the argument text or, when it has none, flips an int member of GameSettings
 * and prints its new state. The Commands record holds the chat rate limit, the log and notes
 * switches and the added table, and console_commands_reset clears all of it except the added
 * table.
 */
#include "commands/commands.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/config.h"
#include "base/frame_clock.h"
#include "assets/file.h"
#include "bike/bike.h"
#include "bike/catalogue.h"
#include "net/client.h"
#include "net/file_transfer.h"
#include "base/log.h"
#include "race/race.h"
#include "race/race_sound.h"
#include "replay/demo.h"
#include "sound/engine_sound.h"
#include "track/deform.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// 119 + 1 = 120 bytes, which matches the %119s widths that the sscanf calls below use.
constexpr int line_size = console_line_length + 1;
constexpr float default_label_spacing = 10;
constexpr int max_message_lines = message_ring_lines;
// run_console_line copies at most this many bytes minus one, so no command sees a longer argument
// text.
constexpr int max_run_line = message_line_size * 8;  // longest line run_console_line takes
// The bounds that mapscale clamps to: 0.125 up to 8.
constexpr float min_map_scale = 0.125f, max_map_scale = 8;

// The commands' state lives for the process: the chat clock, the "log"
// switches and the commands the game added.
struct Commands {
  // Whether any chat has been sent; until then the first chat line is never held back by the
  // interval.
  bool chatted;
  // Program clock of the last chat line that was accepted.
  double last_chat;
  // The flags the log command last set; erode_log_labels is the only one it sets.
  int debug_flags;
  float label_spacing;
  int notes_shown;
  // Not owned: the caller keeps the table alive while it is installed.
  const ConsoleCommand *added;
  int added_count;
};

Commands console = {false, 0, 0, default_label_spacing, 0, nullptr, 0};
// While this is null, program_clock reads 0 and fpshist prints zero counts.
FrameClock *frame_clock = nullptr;

double program_clock() { return frame_clock ? frame_clock->program_clock : 0; }

// --- Commands -------------------------------------------------------------------------

using Command = ConsoleCommand;
void toggle(int *flag, const char *label) { console_toggle(flag, label); }

// Base-10 strtol; text with no digits fails, and trailing text is ignored, so "12abc" gives 12.
// Values must lie in -2147483647 to 2147483647.
bool read_int(const char *args, int *out) {
  char *end = nullptr;
  long v = strtol(args, &end, 10);
  if (end == args || v < -2147483647L || v > 2147483647L) return false;
  *out = static_cast<int>(v);
  return true;
}

int cmd_savetrackinfo(const char *) {
  if (!current_track_dir()) {
    print_message("No track loaded");
    // Returns 1 with no track as well, so the line counts as handled and leaves the input.
    return 1;
  }
  save_track_info();
  return 1;
}

int cmd_togglegraph(const char *) {
  // The flag is copied into a local so that console_toggle can flip and announce it; it is then
  // written back through the setter.
  int on = suspension_graph_on();
  toggle(&on, "Suspension graph");
  set_suspension_graph(on);
  return 1;
}

int cmd_bbopt(const char *args) {
  int n;
  if (!read_int(args, &n)) {
    print_message("Usage: bbopt <frames>");
    return 1;
  }
  // Any integer is accepted; no range is applied here.
  game_settings().billboard_optimize_lookahead = n;
  print_message_format("Billboard optimization window is now %d", n);
  return 1;
}

int cmd_pipe(const char *args) {
  Slot *s = race_slot(race_state().viewed_slot);
  // Returns 0 when no bike or no engine voice is being viewed, so the line stays unhandled.
  if (!s || !s->bike) return 0;
  EngineVoice *voice = race_sound_voice(race_state().viewed_slot);
  if (!voice) return 0;
  pipe_command(voice, bike_info_class(s->bike->model), args);
  return 1;
}

int cmd_namedemo(const char *args) {
  demo_name_recording(args);
  return 1;
}

int cmd_fov(const char *args) {
  print_message(set_slider(&game_settings().fov, args) ? "fov set" : "Usage: fov <degrees>");
  return 1;
}

int cmd_fpshist(const char *) {
  char text[message_line_size];
  int n = 0;
  for (int k = 0; k < frame_histogram_size; k++) {
    int count = frame_clock ? frame_clock->histogram[k] : 0;
    // Each bucket is labelled tics_per_second >> k; with k = 2 the label is a quarter of
    // tics_per_second.
    n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "%d=%d ", tics_per_second >> k, count);
    // Each bucket is cleared after it is read, so the next call counts only the frames since this
    // one.
    if (frame_clock) frame_clock->histogram[k] = 0;
  }
  print_message(text);
  return 1;
}

int cmd_forcereload(const char *) {
  race_request_track_reload();
  print_message("Track will be reloaded on next restart");
  return 1;
}

int cmd_readsetup(const char *args) {
  command_readsetup(args);
  return 1;
}

int cmd_writesetup(const char *args) {
  command_writesetup(args);
  return 1;
}

// The file transfer parses the whole line itself: the command word, then the name.
int cmd_sendfile(const char *args) {
  // Sized to hold the whole argument text after the 9 bytes of "sendfile ".
  char line[max_run_line + 16];
  snprintf(line, sizeof line, "sendfile %s", args);
  file_send_start(line);
  return 1;
}

int cmd_togglenotes(const char *) {
  toggle(&console.notes_shown, "Diagnostic lines");
  return 1;
}

// Only the first text_length characters are searched. An empty pattern matches at position 0, so
// listfiles with no argument lists every entry.
bool contains_case_blind(const char *text, int text_length, const char *pattern) {
  int m = static_cast<int>(strlen(pattern));
  for (int at = 0; at + m <= text_length; at++)
    if (strncasecmp(text + at, pattern, static_cast<size_t>(m)) == 0) return true;
  return false;
}

int cmd_listfiles(const char *args) {
  char pattern[line_size] = "";
  // The pattern is one word of at most 119 characters, which fits line_size.
  sscanf(args, "%119s", pattern);
  char line[message_line_size * 4];
  for (int i = 0; file_index_describe(i, line, sizeof line); i++) {
    const char *arrow = strstr(line, " -> ");
    // Only the name before " -> " is searched, so the target of a mapping never makes the line
    // match.
    int name_length = arrow ? static_cast<int>(arrow - line) : static_cast<int>(strlen(line));
    if (contains_case_blind(line, name_length, pattern)) print_message(line);
  }
  return 1;
}

int cmd_messagelines(const char *args) {
  int n;
  if (!read_int(args, &n)) {
    print_message("Usage: messagelines <lines>");
    return 1;
  }
  // Clamped to the range 0 to message_ring_lines, so a request for -3 gives 0 and one for 1000
  // gives the ring size.
  n = n < 0 ? 0 : n > max_message_lines ? max_message_lines : n;
  game_settings().message_lines = n;
  message_set_limit(n);
  print_message_format("Maximum showing messages is now %d", n);
  return 1;
}

int cmd_demobackups(const char *args) {
  int n;
  if (!read_int(args, &n)) {
    print_message("Usage: demobackups <count>");
    return 1;
  }
  // The demo writer keeps at most this many; the setting says what it does.
  n = n < 0 ? 0 : n > max_demo_backups ? max_demo_backups : n;
  game_settings().demo_backups = n;
  print_message_format("Now keeping %d demo backups", n);
  return 1;
}

int cmd_mapscale(const char *args) {
  float scale;
  // The isfinite check is needed because sscanf's %f accepts "inf" and "nan".
  if (sscanf(args, "%f", &scale) != 1 || !std::isfinite(scale)) {
    print_message("Usage: mapscale <scale>");
    return 1;
  }
  scale = scale < min_map_scale ? min_map_scale : scale > max_map_scale ? max_map_scale : scale;
  game_settings().map_scale = scale;
  print_message_format("Map scale set to %f", scale);
  return 1;
}

int cmd_hfvol(const char *) {
  const Terrain *t = track_terrain();
  if (!t) {
    print_message("No track loaded");
    return 1;
  }
  double sum = 0;
  // The count is computed in long so that a large grid does not overflow int, and the heights are
  // summed in double.
  long count = static_cast<long>(t->verts_per_side) * t->verts_per_side;
  for (long k = 0; k < count; k++) sum += t->heights[k];
  print_message_format("%f\n", sum);
  return 1;
}

int cmd_toggledecals(const char *) {
  Terrain *t = track_terrain();
  if (!t) {
    print_message("No track loaded");
    return 1;
  }
  toggle(&t->hide_decals, "Hide decals");
  // Every terrain piece is recomposed so that the change shows at once.
  terrain_recompose_all(t);
  return 1;
}

int cmd_clearlog(const char *) {
  erode_clear_labels();
  return 1;
}

int cmd_log(const char *args) {
  char letters[line_size] = "";
  float spacing = default_label_spacing;
  // Reads a word of letters and an optional spacing. With no letters the flags become 0, which
  // turns logging off.
  int got = sscanf(args, "%119s %f", letters, &spacing);
  // The spacing falls back to the default whenever it is missing or not finite, even when letters
  // were given.
  if (got < 2 || !std::isfinite(spacing)) spacing = default_label_spacing;
  int flags = strchr(letters, 'e') ? erode_log_labels : 0;
  console.debug_flags = flags;
  console.label_spacing = spacing;
  erode_set_logging(flags, spacing);
  print_message_format("Logging 0x%x, spacing %f", flags, spacing);
  return 1;
}

// The first matching entry wins. An entry without a function flips the GameSettings member it
// names and announces the flip with its label.
const Command commands[] = {
    {"savetrackinfo", form_exact, cmd_savetrackinfo},
    {"togglespy", form_exact, nullptr, &GameSettings::spy, "Spy mode"},
    {"togglegraph", form_exact, cmd_togglegraph},
    {"bbopt", form_prefix, cmd_bbopt},
    {"pipe", form_prefix, cmd_pipe},
    {"namedemo", form_prefix, cmd_namedemo},
    {"fov", form_prefix, cmd_fov},
    {"fpshist", form_prefix, cmd_fpshist},
    {"forcereload", form_exact, cmd_forcereload},
    {"readsetup", form_prefix, cmd_readsetup},
    {"writesetup", form_prefix, cmd_writesetup},
    {"togglefps", form_exact, nullptr, &GameSettings::draw_fps, "FPS display"},
    {"toggletime", form_exact, nullptr, &GameSettings::draw_time, "Time display"},
    {"toggleping", form_exact, nullptr, &GameSettings::draw_ping, "Ping display"},
    {"togglespeed", form_exact, nullptr, &GameSettings::draw_speed, "Speed display"},
    {"togglenotes", form_exact, cmd_togglenotes},
    {"sendfile", form_word, cmd_sendfile},
    {"listfiles", form_word, cmd_listfiles},
    {"messagelines", form_word, cmd_messagelines},
    {"demobackups", form_word, cmd_demobackups},
    {"mapscale", form_word, cmd_mapscale},
    {"hfvol", form_exact, cmd_hfvol},
    {"toggledecals", form_exact, cmd_toggledecals},
    {"clearlog", form_word, cmd_clearlog},
    {"log", form_word, cmd_log},
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// The arguments of `command` in `text` (after the slash), or null when the
// text is not that command. A name must end at a blank or the line's end,
// so "fovx" is no "fov".
const char *match(const Command &command, const char *text) {
  // Only word commands may be preceded by blanks.
  if (command.form == form_word)
    while (blank(*text)) text++;
  size_t n = strlen(command.name);
  if (strncmp(text, command.name, n) != 0) return nullptr;
  const char *rest = text + n;
  // An exact command must be the whole text, and gets an empty argument string.
  if (command.form == form_exact) return *rest ? nullptr : rest;
  // The name must end at a blank or at the end of the text, so "fovx" is not "fov".
  if (*rest && !blank(*rest)) return nullptr;
  // A prefix command's arguments begin just after the one blank, and any further blanks stay: "fov
  // 90" passes " 90".
  if (command.form == form_prefix) return *rest ? rest + 1 : rest;
  while (blank(*rest)) rest++;
  return rest;
}

int run_from(const Command *table, int count, const char *text, int *handled) {
  for (int k = 0; k < count; k++) {
    const Command &c = table[k];
    const char *args = match(c, text);
    // handled is set on the first match, even when the command's function then returns 0, so
    // run_command does not fall through to the added table.
    if (!args) continue;
    *handled = 1;
    if (c.run) return c.run(args);
    // Pointer-to-member access into the live settings record; the entry's label names the flag in
    // the message.
    toggle(&(game_settings().*c.setting), c.label);
    return 1;
  }
  return 0;
}

int run_command(const char *text) {
  int handled = 0;
  int result = run_from(commands, static_cast<int>(sizeof commands / sizeof commands[0]), text, &handled);
  if (handled) return result;
  // The added table is searched only when no built-in matched; with no table installed the count
  // is 0 and the result is 0.
  return run_from(console.added, console.added_count, text, &handled);
}

int chat(const char *text) {
  double now = program_clock();
  // Refused chat returns 0, which leaves the line in the input.
  if (console.chatted && now - console.last_chat < chat_interval) {
    print_message("No one likes a spammer");
    return 0;
  }
  console.chatted = true;
  // The time is recorded before the connection check, so a line refused for lack of a server still
  // starts the interval.
  console.last_chat = now;
  if (!net_connected()) {
    print_message("Not connected to server");
    return 1;
  }
  net_send_chat(text);
  return 1;
}

}  // namespace

int run_console_line(const char *text) {
  if (!text) return 0;
  // Trailing blanks and line ends are nobody's intent.
  char line[max_run_line];
  // snprintf reports the full length of the source even when it cuts it, so the length is clamped
  // to what was copied.
  int length = snprintf(line, sizeof line, "%s", text);
  if (length >= static_cast<int>(sizeof line)) length = static_cast<int>(sizeof line) - 1;
  while (length > 0 && (blank(line[length - 1]) || line[length - 1] == '\r' || line[length - 1] == '\n')) length--;
  line[length] = 0;
  if (length == 0) return 0;
  // The command tables see the text after the slash or backslash.
  if (line[0] == '/' || line[0] == '\\') return run_command(line + 1);
  return chat(line);
}

void console_toggle(int *flag, const char *label) {
  *flag = !*flag;
  char text[96];
  // The label is cut to 60 characters so that it and the suffix always fit in 96 bytes.
  snprintf(text, sizeof text, *flag ? "%.60s ON" : "%.60s OFF", label);
  print_message(text);
}

bool console_name_argument(const char *args, char *out, int size) {
  while (*args == ' ' || *args == '\t') args++;
  int length = static_cast<int>(strlen(args));
  while (length > 0 && (args[length - 1] == ' ' || args[length - 1] == '\t')) length--;
  // A name of size characters or more is refused rather than cut: with size 8, "  abcdefgh " gives
  // length 8 and returns false.
  if (length == 0 || length >= size) return false;
  snprintf(out, static_cast<size_t>(size), "%.*s", length, args);
  return true;
}

void console_add_commands(const ConsoleCommand *commands, int count) {
  console.added = commands;
  // Passing a null table also zeroes the count, so run_from never reads through a null pointer.
  console.added_count = commands ? count : 0;
}

void console_set_frame_clock(FrameClock *clock) { frame_clock = clock; }
int console_debug_flags() { return console.debug_flags; }
int console_notes_shown() { return console.notes_shown; }
float console_label_spacing() { return console.label_spacing; }

void console_commands_reset() {
  const ConsoleCommand *added = console.added;
  int count = console.added_count;
  // Reset to the start-up values, except that the installed table stays.
  console = Commands{false, 0, 0, default_label_spacing, 0, added, count};
}
