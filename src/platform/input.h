// Input: one queue of time-stamped button events (keys, mouse buttons,
// controller buttons, typed characters, the window's close request) and
// continuous controls read on demand through axis handles. Every control
// has a name so bindings can be stored as text.
#pragma once
#include <cstdint>

#include "base/clock.h"

// Event codes.
constexpr int event_key_base = 0x1000;       // + scan code 0..511 (0x100 = extended)
constexpr int event_key_count = 512;
constexpr int event_mouse_left = 0x2000;
constexpr int event_mouse_middle = 0x2001;
constexpr int event_mouse_right = 0x2002;
constexpr int event_close = 0xDEAD;
constexpr int event_device_step = 0x10000;  // device ids are multiples of this
constexpr int device_event_buttons = 256;    // buttons 0..255 of a device give events
constexpr int input_queue_size = 256;

struct InputEvent {
  int code;
  int pressed;
  HovlTime time;
};

// Adds an event in time order (after queued events with the same stamp);
// returns 0 when the queue is full and the event is dropped. Any thread.
int input_push_event(int code, int pressed, HovlTime time);
// The oldest event not after `limit`; 0 when none is due. Pumps the window
// first, and polls the polling devices when nothing is due.
int input_wait_event(HovlTime limit, InputEvent *out);
int input_next_event(InputEvent *out);
int input_queued_count();
void input_clear_events();

// The backend's message pump, run before the queue is looked at.
void input_set_pump(void (*pump)());

// Names and codes. Returns -1 when the name is unknown.
int input_button_code(const char *name);
// Interned name of a code, or null.
const char *input_code_name(int code);
// The backend's own name for a scan code: null or "" when it has none.
// Supplied by the window backend; the key table asks it once per code.
const char *input_system_key_name(int scan);

// Devices besides keyboard and window mouse: controllers, the cursor.
struct InputDevice;
struct AxisHandle {
  InputDevice *device;
  int axis;
};
struct InputDeviceOps {
  void (*poll)(InputDevice *device);
  int (*read_axis)(InputDevice *device, int axis);
  void (*release)(InputDevice *device);
};
constexpr int max_input_devices = 32;
constexpr int max_device_name = 64;
constexpr int max_device_axes = 100;
constexpr int max_device_buttons = 500;
struct InputDevice {
  char name[max_device_name];
  int id;
  int buttons;
  int axes;
  int open_axes;
  int polling;
  // 0 once the source is unplugged: the record stays so that handles and
  // button codes stay valid, and a replugged device takes it back.
  int connected;
  // Controllers: the number of plain buttons; four per hat (up, right,
  // down, left) follow them. -1 for devices that are not controllers.
  int first_hat_button;
  const InputDeviceOps *ops;
  // A controller whose layout is known: 1 for each button (hat directions
  // included) and axis that also reaches the program through the "Pad"
  // device. Bindings are captured, and menus driven, from the Pad's side.
  unsigned char button_on_pad[max_device_buttons];
  unsigned char axis_on_pad[max_device_axes];
  void *backend;  // owned by the backend that added the device
};

// Registers a device under a unique name (blanks and dots removed, "#2",
// "#3" ... for repeats) and a unique id; null when the registry is full.
InputDevice *input_add_device(const char *name, int buttons, int axes,
                              const InputDeviceOps *ops, void *backend);
// Releases and frees a device (only at shutdown: handles to it die).
void input_remove_device(InputDevice *device);
InputDevice *input_find_device(const char *name);
int input_device_count();
InputDevice *input_device(int index);
int input_device_id_for_name(const char *name);
// The name with blanks and dots removed, as devices are named.
void input_device_base_name(const char *name, char *out, int size);

// "Dev.axis[N]" or "Dev axis N" after alias lookup; device null when absent.
AxisHandle input_open_axis(const char *name);
// Absolute axes -32767..32767; relative ones the motion since the last read.
int input_read_axis(AxisHandle handle);
// Interned "Dev.axis[N]" of a handle, or null.
const char *input_axis_name(AxisHandle handle);
// The axes of every connected device but the cursor, device by device:
// what a binding capture watches. Returns the count written (at most max).
int input_list_axes(AxisHandle *out, int max);
void input_close_all();

// The pointer position in drawable pixels (the "cursor" device's two axes).
void input_set_cursor(int x, int y);

// Makes the start-up aliases ("cursor-left" -> "Mouse Left" and the rest).
void input_make_aliases();
// Gives "joystick-a-*" (slot 0) or "joystick-b-*" (slot 1) to a device,
// unless that slot already has one.
void input_alias_joystick(int slot, const char *device_name);

// ---------------------------------------------------------------- the pad

// Every controller whose layout the platform knows (SDL's game controller
// mappings, with the player's own) feeds one device, "Pad", with the
// buttons and axes of a standard pad, so that its default bindings work
// whatever pad is plugged in. Buttons and axes are in SDL's order.
enum PadButton {
  pad_a,  // the face buttons by position: south, east, west, north
  pad_b,
  pad_x,
  pad_y,
  pad_back,
  pad_guide,
  pad_start,
  pad_left_stick,
  pad_right_stick,
  pad_left_shoulder,
  pad_right_shoulder,
  pad_dpad_up,
  pad_dpad_down,
  pad_dpad_left,
  pad_dpad_right,
  pad_misc,
  pad_paddle_1,
  pad_paddle_2,
  pad_paddle_3,
  pad_paddle_4,
  pad_touchpad,
  pad_button_count
};
// Sticks -32767..32767 (up and left negative); triggers 0..32767.
enum PadAxis { pad_left_x, pad_left_y, pad_right_x, pad_right_y, pad_left_trigger, pad_right_trigger, pad_axis_count };
constexpr int max_pad_sources = 8;

// Registers the "Pad" device (unplugged until a source arrives); the roll
// call does it first, so that the name is the Pad's. Returns it.
InputDevice *input_add_pad();
InputDevice *input_pad();
// Names: "Pad A", "Pad LB", "Pad D-pad Up"...; axes "Pad LS X", "Pad RT".
// Null outside the range.
const char *pad_button_name(int button);
const char *pad_axis_name(int axis);
// One way of an axis as players name it ("Pad LS Left", "Pad RT"), or null
// when the name is not one of the Pad's axes.
const char *pad_axis_direction_name(const char *axis_name, bool negative);

// A backend's controller of known layout. A source is pressed or moved by
// its events; the Pad holds a button while any source does, and an axis
// reads the source pushed farthest. Null when all sources are taken.
struct PadSource;
PadSource *pad_source_add();
void pad_source_button(PadSource *source, int button, int pressed, HovlTime time);
void pad_source_axis(PadSource *source, int axis, int value);
// Unplugged: its held buttons are released at `time`.
void pad_source_remove(PadSource *source, HovlTime time);

// Whether a control of a device also comes through the Pad (below it the
// raw button or axis, which bindings and menus leave to the Pad's).
bool input_button_on_pad(int code);
bool input_axis_on_pad(AxisHandle handle);

// The controller roll call (controllers through SDL, and a "Mouse" device
// when the option dinputsticksonly is off); the window does it at creation.
// Also installs the event pump, so it works without a window.
void input_open_devices();

// The player's own controller mappings (SDL's mapping lines, one a line),
// read at the roll call; a missing file is fine. The game names this file in
// its home directory: the name players know from the community's database.
// SDL_GAMECONTROLLERCONFIG and SDL_GAMECONTROLLERCONFIG_FILE are honoured by
// SDL itself.
constexpr const char *controller_mapping_file = "gamecontrollerdb.txt";
void input_set_mapping_file(const char *path);
// What was wrong with that file when it was read ("gamecontrollerdb.txt: 2
// lines not understood, see lastlog.txt"; logged then), "" when nothing.
// The game shows it once it is running, where loading notices no longer
// push it out of sight.
const char *input_mapping_problem();
// Adds mapping lines ("#" comments and blank lines are skipped); `source`
// names them in the log. Returns the number of lines refused, each logged
// with its number and the reason. Needs the controller library started.
int input_add_controller_mappings(const char *text, int length, const char *source);
