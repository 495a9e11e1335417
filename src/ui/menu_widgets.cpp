// The widget logic of the menus: plain records in, plain records out, no GL.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/bindings.h"
#include "config/config.h"
#include "platform/input.h"
#include "ui/menu.h"

namespace {

// Every code starts at -1, so until menu_resolve_keys runs, is() matches none of them.
MenuKeys keys = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// A key whose name was unknown stays at -1 and never matches, even when the incoming code is also
// -1.
bool is(int code, int key) { return key >= 0 && code == key; }

// Case-blind substring test.
const char *find_text(const char *haystack, const char *needle) {
  size_t n = strlen(needle);
  // An empty needle matches at the start. So entry_has with empty typed text is true for every
  // entry that has a text.
  if (n == 0) return haystack;
  for (const char *p = haystack; *p; p++) {
    size_t i = 0;
    // Compares up to the needle's length and stops early at the haystack's end, so a match cut off
    // by the end gives i < n.
    while (i < n && p[i] && tolower(static_cast<unsigned char>(p[i])) == tolower(static_cast<unsigned char>(needle[i])))
      i++;
    if (i == n) return p;
  }
  return nullptr;
}

const char *last_occurrence(const char *haystack, const char *needle) {
  const char *last = nullptr;
  // Each search restarts one character past the last hit, so overlapping matches count: "aa" in
  // "aaa" ends at index 1. The `*needle` test makes an empty needle give nullptr instead of
  // matching everywhere.
  for (const char *p = find_text(haystack, needle); p && *needle; p = find_text(p + 1, needle)) last = p;
  return last;
}

// Typing matches what the player sees.
bool entry_has(const Choice *choice, int index, const char *text) {
  const char *entry = choice_shown_text(choice, index);
  // A null entry text never matches.
  return entry && find_text(entry, text);
}

}  // namespace

void menu_resolve_keys() {
  keys.up = input_button_code("up");
  keys.down = input_button_code("down");
  keys.left = input_button_code("left");
  keys.right = input_button_code("right");
  keys.enter = input_button_code("enter");
  keys.keypad_enter = input_button_code("keypad enter");
  keys.esc = input_button_code("esc");
  keys.cursor_left = input_button_code("cursor-left");
  keys.page_up = input_button_code("page up");
  keys.page_down = input_button_code("page down");
  keys.del = input_button_code("delete");
}

const MenuKeys &menu_keys() { return keys; }

// Returns 1 only for the Pad's Start event: a device-range code that is not one of the pad's raw
// buttons and equals the pad's id plus pad_start.
int menu_is_pad_start(int code) {
  const InputDevice *pad = input_pad();
  return pad && code >= event_device_step && !input_button_on_pad(code) && code == pad->id + pad_start ? 1 : 0;
}

int menu_controller_key(int code) {
  // Codes below event_device_step are keyboard codes and pass through unchanged.
  if (code < event_device_step) return code;
  if (input_button_on_pad(code)) return -1;
  const InputDevice *pad = input_pad();
  if (pad && code >= pad->id && code < pad->id + pad_button_count) {
    int button = code - pad->id;
    // Start maps to esc even when no menu is open, which is how it opens the menus.
    if (button == pad_start) return keys.esc;
    // Outside the menus A, B and the d-pad are the rider's.
    if (menu_screen() == menu_none) return code;
    switch (button) {
      case pad_a: return keys.enter;
      case pad_b: return keys.esc;
      case pad_dpad_up: return keys.up;
      case pad_dpad_down: return keys.down;
      case pad_dpad_left: return keys.left;
      case pad_dpad_right: return keys.right;
      default: return code;
    }
  }
  // A device event code is the device id (a multiple of event_device_step) plus the button number;
  // the two are split here to find the device.
  int id = code - code % event_device_step, button = code % event_device_step;
  for (int i = 0; i < input_device_count(); i++) {
    const InputDevice *d = input_device(i);
    // Only a device that has hat buttons counts as a controller; any other device's codes fall
    // through unchanged.
    if (!d || d->id != id || d->first_hat_button < 0) continue;  // not a controller
    if (button == 0) return keys.enter;
    if (button == 1) return keys.esc;
    int hat = d->first_hat_button;
    if (button >= hat && button < hat + 4) {
      // The four hat buttons run up, right, down, left from first_hat_button: with
      // first_hat_button 10, button 12 gives down.
      const int directions[4] = {keys.up, keys.right, keys.down, keys.left};
      return directions[button - hat];
    }
  }
  return code;
}

bool menu_printable(int code) {
  if (code < 0 || code > 255) return false;
  // Space is printable; tab is not, since tab drives the choice search.
  if (code == ' ' || code == '\t') return code == ' ';
  if (code < 128) return isalnum(code) || ispunct(code);
  // Codes 128..159 are control codes and are rejected.
  return code >= 160;  // Latin-1 letters and signs
}

int choice_key(Choice *choice, TypeAhead *typed, int code, bool hit) {
  if (!choice || choice->count <= 0) return 0;
  // A key on a different choice starts its type-ahead afresh.
  if (typed->owner != choice) {
    typed->owner = choice;
    typed->text[0] = 0;
  }
  int before = choice->selected;
  int n = choice->count;
  // Enter, right and a pointer press step forward with wrap-around: entry 4 of 5 becomes 0. Any of
  // these clears the typed text.
  if (is(code, keys.enter) || is(code, keys.keypad_enter) || is(code, keys.right) || hit) {
    typed->text[0] = 0;
    choice->selected = (choice->selected + 1) % n;
  } else if (is(code, keys.left)) {
    typed->text[0] = 0;
    // Adding n before the modulo keeps the index non-negative: entry 0 of 5 becomes 4.
    choice->selected = (choice->selected + n - 1) % n;
  } else if (code == 8) {
    typed->text[0] = 0;
  } else if (code == 9) {
    // Tab (9) moves to the next entry after the current one that holds the typed text. The current
    // entry itself is tried last (k = n), so the search wraps all the way round.
    for (int k = 1; k <= n; k++) {
      int i = (choice->selected + k) % n;
      if (entry_has(choice, i, typed->text)) {
        choice->selected = i;
        break;
      }
    }
  } else if (menu_printable(code)) {
    size_t length = strlen(typed->text);
    // Once 255 characters are typed, further characters are ignored.
    if (length >= max_type_ahead) return 0;
    typed->text[length] = static_cast<char>(code);
    typed->text[length + 1] = 0;
    // The search starts at k = 0, so the current entry stays selected while it still holds the
    // longer text. With "Red", "Green", "Grey" and Red selected, "g" selects Green, "gr" keeps it,
    // and "grey" moves to Grey.
    for (int k = 0; k < n; k++) {
      int i = (choice->selected + k) % n;
      if (entry_has(choice, i, typed->text)) {
        choice->selected = i;
        return choice->selected != before;
      }
    }
    typed->text[length] = 0;  // nothing holds it: the character is taken off again
  }
  return choice->selected != before;
}

void choice_display(const Choice *choice, const TypeAhead *typed, char *out, int size) {
  const char *entry = choice_shown_text(choice, choice ? choice->selected : -1);
  // The highlight applies only when the type-ahead belongs to this choice and is non-empty.
  const char *at = typed && typed->owner == choice && typed->text[0] ? last_occurrence(entry, typed->text) : nullptr;
  if (!at) {
    snprintf(out, static_cast<size_t>(size), "%s", entry);
    return;
  }
  int before = static_cast<int>(at - entry), length = static_cast<int>(strlen(typed->text));
  // The output is the text before the match, then the match in red, then the rest. A case-blind
  // match has the same length as the typed text, and the entry's own letters are kept: "Green"
  // with "RE" typed gives "G", red "re", then "en".
  snprintf(out, static_cast<size_t>(size), "%.*s\033[31m%.*s\033[0m%s", before, entry, length, at, at + length);
}

void slider_value_text(const Slider *slider, char *out, int size) {
  if (size < 1) return;
  // The decimals of the step: 1 none, 0.25 two, 1/32 five (at most).
  constexpr int max_decimals = 5;
  int decimals = 0;
  double scaled = std::fabs(slider->step);
  // The step is multiplied by ten until it is whole: 0.25 becomes 2.5 and then 25, giving two
  // decimals; 1/32 needs all five.
  while (decimals < max_decimals && std::fabs(scaled - std::round(scaled)) > 1e-6 * std::fmax(1.0, scaled)) {
    scaled *= 10;
    decimals++;
  }
  snprintf(out, static_cast<size_t>(size), "%.*f", decimals, slider->value);
  // Trailing zeros and then a bare dot are removed: with step 0.25, 1.5 prints "1.50" and becomes
  // "1.5", and 2 becomes "2".
  if (char *dot = strchr(out, '.')) {
    char *end = out + strlen(out);
    while (end > dot + 1 && end[-1] == '0') *--end = 0;
    if (end == dot + 1) *dot = 0;
  }
  // "-0" is no number a player would write.
  if (strcmp(out, "-0") == 0) snprintf(out, static_cast<size_t>(size), "0");
}

int slider_key(Slider *slider, int code, float x, float bar_x0, float bar_x1, bool near_bar) {
  double before = slider->value;
  double value = slider->value;
  if (is(code, keys.left)) {
    value -= slider->step;
  } else if (is(code, keys.right)) {
    value += slider->step;
  } else if ((is(code, keys.cursor_left) || code == menu_key_drag) && near_bar && bar_x1 > bar_x0) {
    // The value snaps to the nearest whole step from the minimum. With range 0..10 and step 0.5, a
    // third of the way along gives 6.67 steps, rounded to 7, so the value is 3.5.
    double steps = std::round((x - bar_x0) / (bar_x1 - bar_x0) * (slider->maximum - slider->minimum) / slider->step);
    value = slider->minimum + steps * slider->step;
  } else {
    return 0;
  }
  // Clamping keeps arrow steps and positions past the bar's ends inside the range.
  if (value < slider->minimum) value = slider->minimum;
  if (value > slider->maximum) value = slider->maximum;
  slider->value = value;
  return value != before;
}

int text_key(TextSetting *setting, int max_length, bool insert, int *cursor, int code) {
  char *text = setting->text;
  int length = static_cast<int>(strlen(text));
  // The limit never exceeds max_text_length.
  if (max_length > max_text_length) max_length = max_text_length;
  // The cursor is clamped to 0..length before any key uses it.
  if (*cursor < 0) *cursor = 0;
  if (*cursor > length) *cursor = length;
  // The arrows move the cursor but report no change to the text.
  if (is(code, keys.left)) {
    if (*cursor > 0) --*cursor;
    return 0;
  }
  if (is(code, keys.right)) {
    if (*cursor < length) ++*cursor;
    return 0;
  }
  if (code == 8) {
    if (*cursor == 0) return 0;
    // Moving the tail, terminator included, one place left removes the character before the
    // cursor.
    memmove(text + *cursor - 1, text + *cursor, static_cast<size_t>(length - *cursor + 1));
    --*cursor;
    return 1;
  }
  if (code == 127 || is(code, keys.del)) {
    if (*cursor >= length) return 0;
    // Removes the character under the cursor. length - cursor bytes include the terminator.
    memmove(text + *cursor, text + *cursor + 1, static_cast<size_t>(length - *cursor));
    return 1;
  }
  if (!menu_printable(code) || *cursor >= max_length) return 0;
  if (insert) {
    // The rest shifts right; at the maximum the last character falls off.
    int keep = length < max_length ? length : max_length - 1;
    memmove(text + *cursor + 1, text + *cursor, static_cast<size_t>(keep - *cursor));
    text[keep + 1] = 0;
  } else if (*cursor == length) {
    text[length + 1] = 0;
  }
  text[*cursor] = static_cast<char>(code);
  ++*cursor;
  return 1;
}

void binding_display(int index, char *out, int size) {
  const KeyBinding *b = key_binding(index);
  size_t n = static_cast<size_t>(size);
  if (binding_capture_target() == index) {
    snprintf(out, n, "<<PRESS A KEY>>");
  } else if (b && b->key_name) {
    snprintf(out, n, "%s", b->key_name);
  } else if (b && b->axis_name) {
    // The Pad's axes are named by the way they are pushed, as players say it.
    const char *way = pad_axis_direction_name(b->axis_name, b->high < 0);
    if (way) snprintf(out, n, "%s", way);
    else snprintf(out, n, "%s %s", b->axis_name, b->high < 0 ? "(Negative)" : "(Positive)");
  } else {
    snprintf(out, n, "None");
  }
}

int menu_stick_key(StickKeys *state, float x, float y, double now) {
  float ax = std::fabs(x), ay = std::fabs(y);
  // The larger axis is the push, not the vector length: (0.4, 0.4) counts as 0.4, below the press
  // level.
  float push = ax > ay ? ax : ay;
  if (push < stick_release) {
    state->armed = 1;
    state->holding = 0;
    return -1;
  }
  // A stick already pushed when the menu opened waits for the centre first.
  if (!state->armed || push < stick_press) {
    if (state->holding && now >= state->next) {
      state->next = now + stick_repeat;
      return state->held;
    }
    return -1;
  }
  // The dominant axis picks the direction; a tie goes to the vertical axis.
  int key = ax > ay ? (x < 0 ? keys.left : keys.right) : (y < 0 ? keys.up : keys.down);
  // A new direction presses at once and schedules its first repeat 0.4 s later.
  if (!state->holding || key != state->held) {
    state->holding = 1;
    state->held = key;
    state->next = now + stick_first_repeat;
    return key;
  }
  if (now >= state->next) {
    state->next = now + stick_repeat;
    return key;
  }
  return -1;
}

int controls_grid_move(int selection, int controls, int dx, int dy) {
  int rows = (controls + 1) / 2;
  // From "Back..." only down moves, and only when there is at least one control.
  if (selection <= 0) return dy > 0 && controls > 0 ? 1 : 0;  // "Back..." leads down into the first row
  // Items are numbered 1 + 2 * control + pad. With 5 controls, rows is 3: controls 0..2 are on the
  // left and 3..4 on the right.
  int control = (selection - 1) / 2, pad = (selection - 1) % 2;
  int side = control < rows ? 0 : 1, row = control - side * rows;
  int in_side = side == 0 ? rows : controls - rows;
  // Up from a first-row box goes to "Back...".
  if (dy < 0 && row == 0) return 0;
  row += dy;
  if (row < 0) row = 0;
  if (row >= in_side) row = in_side - 1;
  // Across: key box, pad box, then the right column's key box and pad box.
  int across = side * 2 + pad + dx;
  if (across < 0) across = 0;
  if (across > 3) across = 3;
  side = across / 2;
  pad = across % 2;
  int side_rows = side == 0 ? rows : controls - rows;
  // A column with no rows leaves the selection where it was; with one control the right column is
  // empty.
  if (side_rows <= 0) return selection;
  // Moving into a shorter column lifts the row to its last: with 5 controls, right from selection
  // 6 (left row 2, pad box) lands on row 1 of the right column, selection 9.
  if (row >= side_rows) row = side_rows - 1;
  return 1 + 2 * (side * rows + row) + pad;
}

// There is always at least one page, even with no entries. 45 entries give 3 pages.
int chooser_pages(int count) { return count <= 0 ? 1 : (count + chooser_page_size - 1) / chooser_page_size; }

int chooser_page_entries(int count, int page) {
  int rest = count - page * chooser_page_size;
  // With 45 entries, page 2 holds 5 and page 3 holds 0.
  return rest < 0 ? 0 : rest > chooser_page_size ? chooser_page_size : rest;
}

int chooser_move(int count, int page, int selection, int direction) {
  constexpr int next_item = 2 + chooser_page_size;
  int shown = chooser_page_entries(count, page);
  int next = selection + direction;
  if (next < 0) next = 0;
  if (next > next_item) next = next_item;
  // The empty rows of a short page are skipped.
  if (next >= 2 + shown && next < next_item) next = direction > 0 ? next_item : 1 + shown;
  return next;
}
