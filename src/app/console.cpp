/*
 * Keeps the console's edit line, its history and the message scroll in one process-wide record,
 * and turns key codes into changes to them; the drawing code reads the state back through the
 * accessor functions. Each key goes through console_line_key. Enter hands the line to
 * run_console_line and files it in the history only when that call returns true. Up and down swap
 * history entries into the edit line, the page keys move the scroll, and any other key edits the
 * text. The file also registers the camera-keyframe and drawing-statistics commands, and
 * console_reset rebuilds both the state and those registrations.
 */
#include "app/console.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/camera.h"
#include "config/config.h"
#include "app/keyframes.h"
#include "assets/file.h"
#include "base/log.h"
#include "base/types.h"
#include "platform/input.h"
#include "race/race.h"
#include "render/render_stats.h"
#include "track/objects.h"

namespace {

// Room for a full line plus its terminator; every buffer that copy_line writes into must be this
// large.
constexpr int line_size = console_line_length + 1;
constexpr int max_file_name = 1024;  // keyframe file names, with the terminator
constexpr float degrees_to_radians = 0.017453292f;

// The screen's state lives for the process: the line being edited, the
// history and the message scroll.
struct Console {
  char input[line_size];
  int cursor;
  char history[console_history_lines][line_size];
  int history_count;  // at least 1: entry 0
  // Which history entry the edit line was loaded from; load_history writes the edit line back
  // there before switching.
  int history_cursor;
  int scroll;
};

Console console = {{}, 0, {}, 1, 0, 0};

// Special keys, looked up by name on first use.
struct Keys {
  bool resolved;
  int enter, keypad_enter, up, down, page_up, page_down, left, right, del;
};
// Zero-initialized, so resolved starts false and the codes are looked up on the first key press;
// console_reset leaves them as they are.
Keys keys;

void resolve_keys() {
  if (keys.resolved) return;
  keys = {true,
          input_button_code("enter"),
          input_button_code("keypad enter"),
          input_button_code("up"),
          input_button_code("down"),
          input_button_code("page up"),
          input_button_code("page down"),
          input_button_code("left"),
          input_button_code("right"),
          input_button_code("delete")};
}

// A special key whose looked-up code is negative matches nothing, so such a key falls through to
// the text editor.
bool is_key(int code, int key) { return key >= 0 && code == key; }

// Copies at most console_line_length characters and always terminates the copy, so a longer source
// is cut there; memmove tolerates overlapping buffers.
void copy_line(char *to, const char *from) {
  if (to == from) return;
  size_t n = strnlen(from, console_line_length);
  memmove(to, from, n);
  to[n] = 0;
}

// --- The text field: insert mode, at most console_line_length characters --------------

bool printable(int c) { return (c >= 32 && c < 127) || (c >= 160 && c <= 255); }

void edit_line(int code) {
  int length = static_cast<int>(strlen(console.input));
  // Clamping the cursor keeps every memmove below inside the string, even if the cursor was left
  // past the end.
  if (console.cursor > length) console.cursor = length;
  char *text = console.input;
  if (is_key(code, keys.left)) {
    if (console.cursor > 0) console.cursor--;
  } else if (is_key(code, keys.right)) {
    if (console.cursor < length) console.cursor++;
  } else if (code == 8) {
    if (console.cursor > 0) {
      // Moves the tail one place left over the character before the cursor, the terminator
      // included (length - cursor + 1 bytes); "abc" with the cursor at 2 becomes "ac" with the
      // cursor at 1.
      memmove(text + console.cursor - 1, text + console.cursor, static_cast<size_t>(length - console.cursor + 1));
      console.cursor--;
    }
  } else if (code == 127 || is_key(code, keys.del)) {
    if (console.cursor < length)
      memmove(text + console.cursor, text + console.cursor + 1, static_cast<size_t>(length - console.cursor));
  } else if (printable(code) && console.cursor < console_line_length) {
    // The last character falls off at the maximum.
    int keep = length < console_line_length ? length : console_line_length - 1;
    // On a full line keep is console_line_length - 1, so the shift drops the last character and
    // the terminator written at keep + 1 lands at console_line_length; a shorter line just grows
    // by one. Typing at the very end of a full line is refused by the cursor check.
    memmove(text + console.cursor + 1, text + console.cursor, static_cast<size_t>(keep - console.cursor));
    text[console.cursor] = static_cast<char>(code);
    text[keep + 1] = 0;
    console.cursor++;
  }
}

void load_history(int entry) {
  // Saving the edit line into the entry it came from means a half-typed line, or an edited older
  // one, survives walking away and back.
  copy_line(console.history[console.history_cursor], console.input);
  console.history_cursor = entry;
  copy_line(console.input, console.history[entry]);
  console.cursor = static_cast<int>(strlen(console.input));
}

void line_accepted() {
  // The history grows by one until it holds console_history_lines entries; after that, the oldest
  // entry is dropped.
  int count = console.history_count < console_history_lines ? console.history_count + 1 : console_history_lines;
  // Shifts entries 1..count-2 one place older to free entry 1; with count 2 the loop does nothing,
  // and with a full history entry 98 overwrites 99.
  for (int k = count - 1; k >= 2; k--) copy_line(console.history[k], console.history[k - 1]);
  copy_line(console.history[1], console.input);
  // Entry 0 is cleared and the history cursor returns to it, so the next up key brings back the
  // line just run.
  console.history[0][0] = 0;
  console.history_count = count;
  console.history_cursor = 0;
  console.input[0] = 0;
  console.cursor = 0;
}

// --- The game's commands ----------------------------------------------------------------

void toggle(int *flag, const char *label) { console_toggle(flag, label); }
bool name_argument(const char *args, char *out, int size) { return console_name_argument(args, out, size); }

BikeState *viewed_bike() {
  Slot *s = race_slot(race_state().viewed_slot);
  return s ? s->bike : nullptr;
}

int cmd_renderstats(const char *) {
  render_stats_reset_maxima();
  return 1;
}

int cmd_camangle(const char *args) {
  // When no bike is viewed, this is the only path in these commands that returns 0, and it prints
  // nothing.
  if (!viewed_bike()) return 0;
  float yaw, pitch;
  // Both angles are given in degrees and must be finite; "camangle 90 0" gives about 1.5708
  // radians of yaw and a level pitch.
  if (sscanf(args, "%f %f", &yaw, &pitch) != 2 || !std::isfinite(yaw) || !std::isfinite(pitch)) {
    print_message("Usage: camangle <yaw> <pitch>");
    return 1;
  }
  TrackCamera *c = free_camera();
  c->yaw = yaw * degrees_to_radians;
  c->pitch = pitch * degrees_to_radians;
  print_message("Camera aimed");
  return 1;
}

int cmd_addkey(const char *) {
  const TrackCamera *c = free_camera();
  CameraKeyframe k;
  k.position[0] = c->x;
  k.position[1] = c->y;
  k.position[2] = c->z;
  // The free camera's yaw and pitch are stored as a four-value rotation; the field of view comes
  // from the current setting and the time is the current race tic.
  keyframe_rotation(c->yaw, c->pitch, k.rotation);
  k.fov = static_cast<float>(game_settings().fov.value);
  k.tic = race_tic();
  add_keyframe(&k);
  print_message("Keyframe added");
  return 1;
}

int cmd_deletekey(const char *) {
  delete_keyframe(race_tic());
  print_message("Keyframe deleted");
  return 1;
}

int cmd_clearkeys(const char *) {
  clear_keyframes();
  print_message("Keyframes cleared");
  return 1;
}

int cmd_listkeys(const char *) {
  const CameraKeyframe *k = keyframes();
  // Times are printed in seconds, as the tic multiplied by seconds_per_tic.
  for (int i = 0; i < keyframe_count(); i++)
    print_message_format("pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f", k[i].position[0],
                   k[i].position[1], k[i].position[2], k[i].rotation[0], k[i].rotation[1], k[i].rotation[2],
                   k[i].rotation[3], k[i].tic * seconds_per_tic);
  return 1;
}

// "@keycam/" plus the command's name; a name that would leave the folder is
// refused.
bool keycam_path(const char *args, char *out, int size) {
  char name[max_file_name];
  if (!name_argument(args, name, sizeof name)) return false;
  if (!file_name_is_plain(name)) {
    print_message("Bad file name");
    return false;
  }
  // snprintf returns the length it wanted, so a result that is not below size means the path was
  // cut short and is refused.
  return snprintf(out, static_cast<size_t>(size), "@keycam/%s", name) < size;
}

int cmd_readkeys(const char *args) {
  char path[max_file_name + 16];
  // An unusable name leaves file null, so read_keyframes is never called and the loaded keyframes
  // stay as they were.
  DataFile *file = keycam_path(args, path, sizeof path) ? dfile_open(path, "rb") : nullptr;
  int ok = file && read_keyframes(file);
  if (file) dfile_close(file);
  print_message(ok ? "Camera keys updated" : "Error reading camera keys");
  return 1;
}

int cmd_writekeys(const char *args) {
  char path[max_file_name + 16];
  int ok = keycam_path(args, path, sizeof path) && write_keyframes(path);
  print_message(ok ? "Camera keys saved" : "Error saving camera keys");
  return 1;
}

int cmd_togglekeycam(const char *) {
  // The mode is copied into an int for console_toggle, and whatever value it leaves is stored back
  // through set_keycam_mode, which keeps only 0 or 1.
  int on = keycam_mode();
  toggle(&on, "Keycam mode");
  set_keycam_mode(on);
  return 1;
}

// The commands that read arguments are registered with form_prefix and the rest with form_exact;
// rmkey is a second name for deletekey.
const ConsoleCommand game_commands[] = {
    {"renderstats", form_exact, cmd_renderstats},
    {"camangle", form_prefix, cmd_camangle},
    {"addkey", form_exact, cmd_addkey},
    {"deletekey", form_exact, cmd_deletekey},
    {"rmkey", form_exact, cmd_deletekey},
    {"clearkeys", form_exact, cmd_clearkeys},
    {"listkeys", form_exact, cmd_listkeys},
    {"readkeys", form_prefix, cmd_readkeys},
    {"writekeys", form_prefix, cmd_writekeys},
    {"togglekeycam", form_exact, cmd_togglekeycam},
};

}  // namespace

void console_line_key(int code) {
  resolve_keys();
  if (is_key(code, keys.enter) || is_key(code, keys.keypad_enter)) {
    // A line that run_console_line refuses stays in the edit field and is not filed in the
    // history.
    if (run_console_line(console.input)) line_accepted();
  } else if (is_key(code, keys.up)) {
    // Up moves to older entries and stops at the oldest, history_count - 1; down moves toward
    // entry 0 and stops there.
    int older = console.history_cursor + 1 < console.history_count ? console.history_cursor + 1 : console.history_cursor;
    load_history(older);
  } else if (is_key(code, keys.down)) {
    load_history(console.history_cursor > 0 ? console.history_cursor - 1 : 0);
  } else if (is_key(code, keys.page_up)) {
    if (console.scroll < console_max_scroll) console.scroll++;
  } else if (is_key(code, keys.page_down)) {
    if (console.scroll > 0) console.scroll--;
  } else {
    edit_line(code);
  }
}

const char *console_input() { return console.input; }
int console_cursor() { return console.cursor; }
int console_scroll() { return console.scroll; }
int console_history_count() { return console.history_count; }
const char *console_history_line(int index) {
  // An index outside 0..history_count-1 gives an empty line rather than the contents of an unused
  // buffer.
  return index >= 0 && index < console.history_count ? console.history[index] : "";
}

void console_add_game_commands() {
  console_add_commands(game_commands, static_cast<int>(sizeof game_commands / sizeof game_commands[0]));
}

void console_reset() {
  // The command registry is reset before the game commands are added again; the resolved key codes
  // are kept.
  console = Console{{}, 0, {}, 1, 0, 0};
  console_commands_reset();
  console_add_game_commands();
}
