/*
 * Keeps the input event queue, turns control names into event codes and back, and holds the device
 * registry, including the merged "Pad". Backends push timestamped events with input_push_event,
 * often through pad_source_button. Consumers call input_wait_event or input_next_event, which run
 * the pump hook, take the earliest event, and poll devices flagged for polling before trying once
 * more. A device's event codes are its id plus a button index, so names like "Dev button 3" and
 * "Dev.axis[1]" are resolved against the registry.
 */
#include "platform/input.h"

#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/alloc.h"
#include "base/log.h"

// ---------------------------------------------------------------- queue

namespace {

// The event queue: lives for the process; the only input state shared
// between threads, guarded by its mutex (constant-initialised).
InputEvent queue[input_queue_size];
int queue_head = 0;
int queue_count = 0;
std::mutex queue_mutex;
void (*pump_hook)() = nullptr;

// Positions count from the oldest event; the modulo wraps the ring.
InputEvent &queue_at(int position) { return queue[(queue_head + position) % input_queue_size]; }

// The queue is kept sorted by time, so only the head needs checking against the limit. A later
// head leaves the event queued and returns 0.
int take_event(const HovlTime *limit, InputEvent *out) {
  std::lock_guard<std::mutex> lock(queue_mutex);
  if (queue_count == 0 || (limit && time_compare(queue[queue_head].time, *limit) > 0)) return 0;
  *out = queue[queue_head];
  queue_head = (queue_head + 1) % input_queue_size;
  queue_count--;
  return 1;
}

void poll_devices();

}  // namespace

// When the queue is full the event is dropped and 0 is returned.
int input_push_event(int code, int pressed, HovlTime time) {
  std::lock_guard<std::mutex> lock(queue_mutex);
  if (queue_count >= input_queue_size) return 0;
  // Insert before the queued events with a later stamp; equal stamps keep
  // their arrival order.
  int position = queue_count;
  // Insertion from the tail. Example: stamps 5, 7, 9 and a new 6 shift 9 and then 7 up one place,
  // and 6 lands at position 1. The strict > puts a new event after any equal stamp.
  while (position > 0 && time_compare(queue_at(position - 1).time, time) > 0) {
    queue_at(position) = queue_at(position - 1);
    position--;
  }
  queue_at(position) = {code, pressed ? 1 : 0, time};
  queue_count++;
  return 1;
}

void input_set_pump(void (*pump)()) { pump_hook = pump; }

// Polling sits between the two attempts so a device's poll hook can push events that the second
// take still returns.
int input_wait_event(HovlTime limit, InputEvent *out) {
  if (pump_hook) pump_hook();
  if (take_event(&limit, out)) return 1;
  poll_devices();
  return take_event(&limit, out);
}

int input_next_event(InputEvent *out) {
  if (pump_hook) pump_hook();
  if (take_event(nullptr, out)) return 1;
  poll_devices();
  return take_event(nullptr, out);
}

int input_queued_count() {
  std::lock_guard<std::mutex> lock(queue_mutex);
  return queue_count;
}

// Dropping all events also resets the head, so the ring restarts at slot 0.
void input_clear_events() {
  std::lock_guard<std::mutex> lock(queue_mutex);
  queue_head = 0;
  queue_count = 0;
}

// ---------------------------------------------------------------- names

namespace {

// The Pad device: from input_add_pad to input_close_all.
InputDevice *pad_device = nullptr;

struct KeyName {
  int scan;
  const char *name;
};

// PC keyboard scan codes (set 1); extended keys have 256 added. N is 49 and
// M is 50 on every keyboard, so they are named that way round.
const KeyName fixed_keys[] = {
    {1, "Esc"}, {11, "0"}, {2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}, {6, "5"}, {7, "6"}, {8, "7"}, {9, "8"}, {10, "9"},
    {30, "A"}, {48, "B"}, {46, "C"}, {32, "D"}, {18, "E"}, {33, "F"}, {34, "G"}, {35, "H"}, {23, "I"}, {36, "J"},
    {37, "K"}, {38, "L"}, {50, "M"}, {49, "N"}, {24, "O"}, {25, "P"}, {16, "Q"}, {19, "R"}, {31, "S"}, {20, "T"},
    {22, "U"}, {47, "V"}, {17, "W"}, {45, "X"}, {21, "Y"}, {44, "Z"}, {12, "-"}, {13, "="}, {26, "["}, {27, "]"},
    {39, ";"}, {40, "'"}, {41, "`"}, {43, "\\"}, {51, ","}, {52, "."}, {53, "/"}, {14, "Backspace"}, {15, "Tab"},
    {28, "Enter"}, {29, "Left Ctrl"}, {42, "Left Shift"}, {54, "Right Shift"}, {57, "Space"}, {57, " "},
    {58, "Caps Lock"}, {285, "Right Ctrl"}, {338, "Insert"}, {339, "Delete"}, {327, "Home"}, {335, "End"},
    {329, "Page Up"}, {337, "Page Down"}, {328, "Up"}, {336, "Down"}, {331, "Left"}, {333, "Right"},
    {59, "F1"}, {60, "F2"}, {61, "F3"}, {62, "F4"}, {63, "F5"}, {64, "F6"}, {65, "F7"}, {66, "F8"}, {67, "F9"},
    {68, "F10"}, {87, "F11"}, {88, "F12"}, {69, "Pause"}, {325, "Num Lock"}, {309, "Keypad /"}, {55, "Keypad *"},
    {74, "Keypad -"}, {71, "Keypad 7"}, {72, "Keypad 8"}, {73, "Keypad 9"}, {78, "Keypad +"}, {75, "Keypad 4"},
    {76, "Keypad 5"}, {77, "Keypad 6"}, {79, "Keypad 1"}, {80, "Keypad 2"}, {81, "Keypad 3"}, {284, "Keypad Enter"},
    {82, "Keypad 0"}, {83, "Keypad ."},
};

struct SpecialName {
  int code;
  const char *name;
};
const SpecialName special_names[] = {
    {event_close, "Close"}, {event_mouse_left, "Mouse Left"}, {event_mouse_middle, "Mouse Middle"},
    {event_mouse_right, "Mouse Right"},
};

// The system's key names, interned; built on first use, kept for the process.
const char *system_names[event_key_count];
bool system_names_built = false;

// The first call asks input_system_key_name for every scan code. A null or empty name stays null,
// so lookups fall back to fixed_keys.
const char *system_name(int scan) {
  if (!system_names_built) {
    system_names_built = true;
    for (int s = 0; s < event_key_count; s++) {
      const char *name = input_system_key_name(s);
      system_names[s] = name && name[0] ? intern_string(name) : nullptr;
    }
  }
  return system_names[scan];
}

// Compares names loosely: case-insensitive, blanks and '_' alike.
bool loose_equal(const char *a, const char *b) {
  // Stops at the first differing character, or returns true when both strings end together.
  // Example: "left_ctrl" matches "Left Ctrl".
  for (;; a++, b++) {
    int ca = *a == '_' ? ' ' : tolower(static_cast<unsigned char>(*a));
    int cb = *b == '_' ? ' ' : tolower(static_cast<unsigned char>(*b));
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

bool names_match(const char *a, const char *b, bool loose) { return loose ? loose_equal(a, b) : strcmp(a, b) == 0; }

// Order sets precedence: special names first, then the system's key names, then fixed_keys. A
// system name therefore wins over the fixed table for the same text.
int lookup_name(const char *name, bool loose) {
  for (const SpecialName &s : special_names)
    if (names_match(s.name, name, loose)) return s.code;
  for (int scan = 0; scan < event_key_count; scan++) {
    const char *system = system_name(scan);
    if (system && names_match(system, name, loose)) return event_key_base + scan;
  }
  for (const KeyName &k : fixed_keys)
    if (names_match(k.name, name, loose)) return event_key_base + k.scan;
  return -1;
}

// The Pad's controls as players know them (the common pad's labels).
const char *const pad_button_names[pad_button_count] = {
    "Pad A",        "Pad B",          "Pad X",          "Pad Y",           "Pad Back",     "Pad Guide",
    "Pad Start",    "Pad LS Press",   "Pad RS Press",   "Pad LB",          "Pad RB",       "Pad D-pad Up",
    "Pad D-pad Down", "Pad D-pad Left", "Pad D-pad Right", "Pad Misc",     "Pad Paddle 1", "Pad Paddle 2",
    "Pad Paddle 3", "Pad Paddle 4",   "Pad Touchpad",
};
const char *const pad_axis_names[pad_axis_count] = {"Pad LS X", "Pad LS Y", "Pad RS X", "Pad RS Y", "Pad LT", "Pad RT"};
// Each axis's negative and positive way.
const char *const pad_axis_ways[pad_axis_count][2] = {
    {"Pad LS Left", "Pad LS Right"}, {"Pad LS Up", "Pad LS Down"},   {"Pad RS Left", "Pad RS Right"},
    {"Pad RS Up", "Pad RS Down"},    {"Pad LT (Negative)", "Pad LT"}, {"Pad RT (Negative)", "Pad RT"},
};

// Index of `name` in a table, exactly or else loosely; -1 when absent.
int pad_lookup(const char *const *table, int count, const char *name) {
  // A full exact pass runs before the loose one, so an exact match later in the table beats a
  // loose match earlier on.
  for (int pass = 0; pass < 2; pass++)
    for (int i = 0; i < count; i++)
      if (names_match(table[i], name, pass == 1)) return i;
  return -1;
}

// Parses "Dev.key[N]" / "Dev button N" (or "axis" for axes); the whole
// name must match so that trailing junk is not silently accepted.
bool parse_control(const char *name, const char *bracket_word, const char *spaced_word, char *device, int *number) {
  char format[64];
  int used = 0;
  // For "key" this builds "%63[^.].key[%d]%n". Example: "Mouse.key[2]" gives device "Mouse",
  // number 2 and used 12, which is the whole length. The device buffer must hold 64 bytes.
  snprintf(format, sizeof format, "%%63[^.].%s[%%d]%%n", bracket_word);
  if (sscanf(name, format, device, number, &used) == 2 && used > 0 && name[used] == '\0') return true;
  used = 0;
  // The spaced form reads the device with %63s, which stops at the first blank, as in "Joy button
  // 3". This works because input_device_base_name removes blanks from stored device names.
  snprintf(format, sizeof format, "%%63s %s %%d%%n", spaced_word);
  return sscanf(name, format, device, number, &used) == 2 && used > 0 && name[used] == '\0';
}

}  // namespace

// An alias is resolved first; then an exact name match, then a loose one, then a hex scan code,
// then a Pad label, and last a device control. Returns -1 when none applies.
int input_button_code(const char *name) {
  if (!name) return -1;
  name = hovl_alias_lookup(name);
  int code = lookup_name(name, false);
  if (code < 0) code = lookup_name(name, true);
  if (code >= 0) return code;
  unsigned value = 0;
  int used = 0;
  // Example: "0x1c" gives event_key_base + 28. This is also the form input_code_name falls back
  // to, so unnamed keys round-trip.
  if (sscanf(name, "0x%x%n", &value, &used) == 1 && name[used] == '\0' && value < event_key_count)
    return event_key_base + static_cast<int>(value);
  int pad_button = pad_lookup(pad_button_names, pad_button_count, name);
  // A Pad label resolves only while the Pad exists.
  if (pad_button >= 0) return pad_device ? pad_device->id + pad_button : -1;
  char device_name[64];
  int button = -1;
  if (!parse_control(name, "key", "button", device_name, &button)) return -1;
  InputDevice *device = input_find_device(device_name);
  if (!device || button < 0 || button >= device_event_buttons || button >= device->buttons) return -1;
  // Binding a button switches on polling for its device, so poll_devices and input_read_axis start
  // calling its poll hook.
  device->polling = 1;
  return device->id + button;
}

const char *pad_button_name(int button) {
  return button >= 0 && button < pad_button_count ? intern_string(pad_button_names[button]) : nullptr;
}

const char *pad_axis_name(int axis) {
  return axis >= 0 && axis < pad_axis_count ? intern_string(pad_axis_names[axis]) : nullptr;
}

// Example: "Pad LS Y" with negative set gives "Pad LS Up". The result comes from the static table
// and is not interned.
const char *pad_axis_direction_name(const char *axis_name, bool negative) {
  if (!axis_name) return nullptr;
  int axis = pad_lookup(pad_axis_names, pad_axis_count, hovl_alias_lookup(axis_name));
  return axis < 0 ? nullptr : pad_axis_ways[axis][negative ? 0 : 1];
}

// Special codes come first, then the key range (system name, fixed name, hex), then device ranges.
// Returns null for anything else. For scan 57 with no system name the first fixed entry, "Space",
// is returned.
const char *input_code_name(int code) {
  for (const SpecialName &s : special_names)
    if (s.code == code) return intern_string(s.name);
  char buffer[1100];
  if (code >= event_key_base && code < event_key_base + event_key_count) {
    int scan = code - event_key_base;
    const char *system = system_name(scan);
    if (system) return system;
    for (const KeyName &k : fixed_keys)
      if (k.scan == scan) return intern_string(k.name);
    snprintf(buffer, sizeof buffer, "0x%x", scan);
    return intern_string(buffer);
  }
  if (code >= event_device_step) {
    for (int i = 0; i < input_device_count(); i++) {
      InputDevice *device = input_device(i);
      if (code >= device->id && code < device->id + device_event_buttons) {
        if (device == pad_device) return pad_button_name(code - device->id);
        // The device name is cut at 1000 characters so the text fits the buffer.
        snprintf(buffer, sizeof buffer, "%.1000s button %d", device->name, code - device->id);
        return intern_string(buffer);
      }
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- devices

namespace {

// Devices: from the roll call (window creation) to input_close_all.
InputDevice *devices[max_input_devices];
int device_count = 0;

// The pointer position; lives for the process.
int cursor_x = 0, cursor_y = 0;

int cursor_read(InputDevice *, int axis) { return axis == 0 ? cursor_x : cursor_y; }
// The cursor has no poll or release hook; it only reports cursor_x and cursor_y.
const InputDeviceOps cursor_ops = {nullptr, cursor_read, nullptr};

// Adds the "cursor" device with no buttons and two axes, once only.
void ensure_cursor() {
  if (!input_find_device("cursor")) input_add_device("cursor", 0, 2, &cursor_ops, nullptr);
}

// Only devices flagged for polling that also have a poll hook are polled.
void poll_devices() {
  for (int i = 0; i < device_count; i++)
    if (devices[i]->polling && devices[i]->ops && devices[i]->ops->poll) devices[i]->ops->poll(devices[i]);
}

bool id_taken(int id) {
  if (id == 0) return true;  // would overlap characters and key codes
  for (int i = 0; i < device_count; i++)
    if (devices[i]->id == id) return true;
  return false;
}

}  // namespace

// Even-index bytes sum into s1 and odd-index bytes into s2; (s1 + 256 * s2) & 0x7FFF goes into the
// high 16 bits. Example: "Pad" gives 180 + 256 * 97 = 25012, hence id 25012 << 16. Ids are
// non-negative multiples of 65536, and the low bits are left for button indices.
int input_device_id_for_name(const char *name) {
  unsigned s1 = 0, s2 = 0;
  for (int i = 0; name[i]; i++) {
    if (i % 2 == 0) s1 += static_cast<unsigned char>(name[i]);
    else s2 += static_cast<unsigned char>(name[i]);
  }
  s1 &= 0xFFFF;
  s2 &= 0xFF;
  return static_cast<int>(((s1 + 256 * s2) & 0x7FFF) << 16);
}

// Removes blanks and dots and truncates to size - 1. Example: "Game Pad.2" becomes "GamePad2". A
// stored name therefore never holds the '.' or ' ' that parse_control splits on.
void input_device_base_name(const char *name, char *out, int size) {
  int length = 0;
  for (const char *p = name; *p && length < size - 1; p++)
    if (*p != ' ' && *p != '.') out[length++] = *p;
  out[length] = '\0';
}

// Returns null once max_input_devices are registered. The new device's name and id are unique
// among the registered devices.
InputDevice *input_add_device(const char *name, int buttons, int axes, const InputDeviceOps *ops, void *backend) {
  if (device_count >= max_input_devices) {
    hovl_log("Too many input devices; \"%s\" ignored\n", name);
    return nullptr;
  }
  // Room for "#NN" after the base name.
  char base[max_device_name - 8];
  input_device_base_name(name, base, sizeof base);
  // A name made only of blanks and dots would be empty, so it gets "Device".
  if (!base[0]) snprintf(base, sizeof base, "Device");
  InputDevice *device = static_cast<InputDevice *>(alloc_or_die(sizeof(InputDevice)));
  memset(device, 0, sizeof *device);
  snprintf(device->name, sizeof device->name, "%s", base);
  // Tries base, then base#2 up to base#(max_input_devices + 1). These candidates are distinct, and
  // at most max_input_devices - 1 devices already exist, so one of them is free.
  for (int n = 2; n <= max_input_devices + 1 && input_find_device(device->name); n++)
    snprintf(device->name, sizeof device->name, "%.50s#%d", base, n);
  int id = input_device_id_for_name(device->name);
  while (id_taken(id)) id = (id + event_device_step) & 0x7FFF0000;
  device->id = id;
  device->buttons = buttons < 0 ? 0 : buttons;
  device->axes = axes < 0 ? 0 : axes;
  device->connected = 1;
  device->first_hat_button = -1;
  device->ops = ops;
  device->backend = backend;
  devices[device_count++] = device;
  return device;
}

// The release hook runs before the memory is freed; removing the Pad this way clears pad_device.
// The compaction keeps later devices in order. A pointer not in the table is ignored.
void input_remove_device(InputDevice *device) {
  for (int i = 0; i < device_count; i++) {
    if (devices[i] != device) continue;
    if (device->ops && device->ops->release) device->ops->release(device);
    tracked_free(device);
    memmove(&devices[i], &devices[i + 1], sizeof(InputDevice *) * (device_count - i - 1));
    device_count--;
    return;
  }
}

InputDevice *input_find_device(const char *name) {
  for (int i = 0; i < device_count; i++)
    if (strcmp(devices[i]->name, name) == 0) return devices[i];
  return nullptr;
}

int input_device_count() { return device_count; }
InputDevice *input_device(int index) { return index >= 0 && index < device_count ? devices[index] : nullptr; }

AxisHandle input_open_axis(const char *name) {
  if (!name) return {nullptr, 0};
  // The cursor is created first so "cursor.axis[N]" resolves even before input_set_cursor.
  ensure_cursor();
  name = hovl_alias_lookup(name);
  int pad_axis = pad_lookup(pad_axis_names, pad_axis_count, name);
  if (pad_axis >= 0) {
    if (!pad_device) return {nullptr, 0};
    pad_device->open_axes++;
    return {pad_device, pad_axis};
  }
  char device_name[64];
  int axis = -1;
  if (!parse_control(name, "axis", "axis", device_name, &axis)) return {nullptr, 0};
  InputDevice *device = input_find_device(device_name);
  if (!device || axis < 0 || axis >= device->axes) return {nullptr, 0};
  device->open_axes++;
  return {device, axis};
}

// An invalid handle reads 0. A device flagged for polling is polled just before each read.
int input_read_axis(AxisHandle handle) {
  InputDevice *device = handle.device;
  if (!device || handle.axis < 0 || handle.axis >= device->axes || !device->ops || !device->ops->read_axis) return 0;
  if (device->polling && device->ops->poll) device->ops->poll(device);
  return device->ops->read_axis(device, handle.axis);
}

// Uses the same "Name.axis[N]" form that input_open_axis parses.
const char *input_axis_name(AxisHandle handle) {
  if (!handle.device) return nullptr;
  if (handle.device == pad_device) return pad_axis_name(handle.axis);
  char buffer[max_device_name + 32];
  snprintf(buffer, sizeof buffer, "%s.axis[%d]", handle.device->name, handle.axis);
  return intern_string(buffer);
}

// Skips the cursor and disconnected devices, and stops once max handles are filled. The Pad is
// listed only while it has a source.
int input_list_axes(AxisHandle *out, int max) {
  int count = 0;
  for (int i = 0; i < device_count; i++) {
    InputDevice *device = devices[i];
    if (device->ops == &cursor_ops || !device->connected) continue;
    for (int a = 0; a < device->axes && count < max; a++) out[count++] = {device, a};
  }
  return count;
}

// ---------------------------------------------------------------- the pad

// One controller feeding the Pad; owned by the Pad's table below.
struct PadSource {
  // Nonzero while the slot belongs to a controller; pad_source_add and pad_source_remove set and
  // clear it.
  int used;
  int axes[pad_axis_count];
  unsigned char down[pad_button_count];
};

namespace {

// The Pad's sources and how many of them hold each button: from the roll
// call to input_close_all.
PadSource pad_sources[max_pad_sources];
// Holder counts let one button be held on several controllers without repeated down or up events.
int pad_holders[pad_button_count];

// Returns the reading with the largest magnitude over used sources; ties keep the earlier source.
// Example: -20000 and 15000 give -20000. With no sources it returns 0.
int pad_read_axis(InputDevice *, int axis) {
  int best = 0;
  for (const PadSource &s : pad_sources) {
    if (!s.used) continue;
    int v = s.axes[axis];
    if ((v < 0 ? -v : v) > (best < 0 ? -best : best)) best = v;
  }
  return best;
}

// Called from input_remove_device, so pad_device is cleared before the Pad's memory is freed.
void pad_release(InputDevice *) {
  memset(pad_sources, 0, sizeof pad_sources);
  memset(pad_holders, 0, sizeof pad_holders);
  pad_device = nullptr;
}

const InputDeviceOps pad_ops = {nullptr, pad_read_axis, pad_release};

void pad_update_connected() {
  if (!pad_device) return;
  pad_device->connected = 0;
  for (const PadSource &s : pad_sources)
    if (s.used) pad_device->connected = 1;
}

}  // namespace

// Repeat calls return the existing Pad. It starts disconnected until pad_source_add gives it a
// source.
InputDevice *input_add_pad() {
  if (pad_device) return pad_device;
  memset(pad_sources, 0, sizeof pad_sources);
  memset(pad_holders, 0, sizeof pad_holders);
  pad_device = input_add_device("Pad", pad_button_count, pad_axis_count, &pad_ops, nullptr);
  if (pad_device) pad_device->connected = 0;
  return pad_device;
}

InputDevice *input_pad() { return pad_device; }

// Returns null when there is no Pad or all max_pad_sources slots are taken. A new slot starts with
// no buttons down and every axis at 0.
PadSource *pad_source_add() {
  if (!pad_device) return nullptr;
  for (PadSource &s : pad_sources) {
    if (s.used) continue;
    memset(&s, 0, sizeof s);
    s.used = 1;
    pad_update_connected();
    return &s;
  }
  return nullptr;
}

// Repeated states are ignored so holder counts stay exact. Example: two sources press A, giving
// one down event. The first release leaves 1 holder and no event; the second release brings it to
// 0 and pushes the up event.
void pad_source_button(PadSource *source, int button, int pressed, HovlTime time) {
  if (!source || !source->used || !pad_device || button < 0 || button >= pad_button_count) return;
  unsigned char now = pressed ? 1 : 0;
  if (source->down[button] == now) return;
  source->down[button] = now;
  pad_holders[button] += now ? 1 : -1;
  // The Pad's button goes down with the first source and up with the last.
  if ((now && pad_holders[button] == 1) || (!now && pad_holders[button] == 0))
    input_push_event(pad_device->id + button, now, time);
}

// Values are clamped to the symmetric range ±32767.
void pad_source_axis(PadSource *source, int axis, int value) {
  if (!source || !source->used || axis < 0 || axis >= pad_axis_count) return;
  if (value < -32767) value = -32767;
  if (value > 32767) value = 32767;
  source->axes[axis] = value;
}

// Releasing each button through pad_source_button keeps holder counts right and pushes up events
// for buttons only this source held.
void pad_source_remove(PadSource *source, HovlTime time) {
  if (!source || !source->used) return;
  for (int b = 0; b < pad_button_count; b++) pad_source_button(source, b, 0, time);
  memset(source, 0, sizeof *source);
  pad_update_connected();
}

// The first device whose id range covers the code decides; codes below event_device_step are never
// device buttons.
bool input_button_on_pad(int code) {
  if (code < event_device_step) return false;
  for (int i = 0; i < device_count; i++) {
    const InputDevice *d = devices[i];
    int button = code - d->id;
    if (button >= 0 && button < device_event_buttons)
      return button < d->buttons && button < max_device_buttons && d->button_on_pad[button];
  }
  return false;
}

bool input_axis_on_pad(AxisHandle handle) {
  return handle.device && handle.axis >= 0 && handle.axis < max_device_axes && handle.device->axis_on_pad[handle.axis];
}

// Removes devices from last to first, so no entries need shifting and each release hook runs.
void input_close_all() {
  while (device_count > 0) input_remove_device(devices[device_count - 1]);
}

void input_set_cursor(int x, int y) {
  ensure_cursor();
  cursor_x = x;
  cursor_y = y;
}

// Aliases are made once per process; a second window must not log refusals.
static void alias_once(const char *name, const char *value) {
  // A lookup that returns the name unchanged is taken to mean no alias exists yet.
  if (strcmp(hovl_alias_lookup(name), name) == 0) hovl_alias(name, value);
}

// The cursor device is made first so the cursor aliases point at an existing device.
void input_make_aliases() {
  ensure_cursor();
  alias_once("cursor-left", "Mouse Left");
  alias_once("cursor-middle", "Mouse Middle");
  alias_once("cursor-right", "Mouse Right");
  alias_once("cursor-x", "cursor.axis[0]");
  alias_once("cursor-y", "cursor.axis[1]");
  alias_once("mouse-x", "Mouse.axis[0]");
  alias_once("mouse-y", "Mouse.axis[1]");
  alias_once("mouse-left", "Mouse.key[0]");
  alias_once("mouse-right", "Mouse.key[1]");
  alias_once("mouse-middle", "Mouse.key[2]");
}

void input_alias_joystick(int slot, const char *device_name) {
  if (slot < 0 || slot > 1) return;
  const char *prefix = slot == 0 ? "joystick-a-" : "joystick-b-";
  char probe[32];
  snprintf(probe, sizeof probe, "%sx", prefix);
  // If the slot's "x" alias exists, the whole slot is left alone, so the first device given a slot
  // keeps it. Example: slot 0 with "Joy" maps joystick-a-1 to "Joy.key[0]".
  if (strcmp(hovl_alias_lookup(probe), probe) != 0) return;
  static const char *const suffixes[4] = {"x", "y", "1", "2"};
  static const char *const targets[4] = {"axis[0]", "axis[1]", "key[0]", "key[1]"};
  for (int i = 0; i < 4; i++) {
    char name[32], value[max_device_name + 64];
    snprintf(name, sizeof name, "%s%s", prefix, suffixes[i]);
    snprintf(value, sizeof value, "%s.%s", device_name, targets[i]);
    alias_once(name, value);
  }
}
