// The pad: SDL's virtual game controllers stand in for real ones. The default
// pad bindings ride the bike exactly as the default keys do, the menus follow
// the pad's d-pad, stick and buttons, several pads act as one, a pad's raw
// device keeps the names older bindings use, bindings are captured from the
// pad's side, and the player's own mapping lines (a file in the home
// directory, or SDL_GAMECONTROLLERCONFIG) make an unknown controller a pad.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/bindings.h"
#include "config/config.h"
#include "platform/input.h"
#include "base/log.h"
#include "ride_scene.h"
#include "test_util.h"
#include "ui/menu.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Virtual controller buttons in the order SDL maps them for a virtual pad
// (a, b, x, y, back, guide, start, sticks, shoulders, d-pad) and its axes.
constexpr int raw_a = 0, raw_b = 1, raw_start = 6, raw_dpad_down = 12;
constexpr int raw_left_x = 0, raw_left_y = 1, raw_left_trigger = 4, raw_right_trigger = 5;

SDL_JoystickID attach(const char *name, int type, int axes, int buttons, int hats, Uint16 vendor, Uint16 product) {
  SDL_VirtualJoystickDesc desc;
  memset(&desc, 0, sizeof desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = static_cast<Uint16>(type);
  desc.naxes = static_cast<Uint16>(axes);
  desc.nbuttons = static_cast<Uint16>(buttons);
  desc.nhats = static_cast<Uint16>(hats);
  desc.vendor_id = vendor;
  desc.product_id = product;
  desc.name = name;
  return SDL_JoystickAttachVirtualEx(&desc);
}

class PadTest : public ::testing::Test {
 public:
  // Takes every queued event as the main loop does: bindings first.
  std::vector<InputEvent> drain(double clock = 0) {
    std::vector<InputEvent> events;
    InputEvent e;
    while (input_next_event(&e)) {
      binding_key_event(e.code, e.pressed, clock);
      events.push_back(e);
    }
    return events;
  }

 protected:
  void SetUp() override {
    hovl_reset_for_tests();
    message_clear();
    input_set_pump(nullptr);
    input_clear_events();
    config_set_defaults();
    release_bindings();
    input_open_devices();  // starts SDL's controller library and adds the Pad
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) GTEST_SKIP() << "no SDL controller library";
    resolve_bindings();
  }
  void TearDown() override {
    release_bindings();
    for (SDL_Joystick *js : opened) SDL_JoystickClose(js);
    for (int i = SDL_NumJoysticks() - 1; i >= 0; i--)
      if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
    drain();
    input_close_all();
    input_set_pump(nullptr);
    input_clear_events();
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    input_set_mapping_file(nullptr);
    hovl_reset_for_tests();
  }
  // Plugs in a virtual controller SDL knows as a game controller; returns
  // the handle the test moves it with.
  SDL_Joystick *plug_pad(const char *name, Uint16 product = 0x0101) {
    int index = attach(name, SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0, 0x7e57, product);
    EXPECT_GE(index, 0) << SDL_GetError();
    return open(index);
  }
  SDL_Joystick *open(int index) {
    if (index < 0) return nullptr;
    SDL_Joystick *js = SDL_JoystickOpen(index);
    if (js) opened.push_back(js);
    drain();  // the plug-in notices
    return js;
  }
  std::vector<SDL_Joystick *> opened;
};

// ------------------------------------------------------------ riding

// How the player holds the controls during one stretch of a ride.
struct Hold {
  double seconds;
  bool throttle, left, brakes;
};

struct RideResult {
  double top_speed;      // at the end of the throttle stretch, ft/s
  double turned;         // heading change while steering, radians (right positive)
  double braking_from;   // speed as the brakes go on
  double braked_speed;   // at the end of the braking stretch
  double end[3];
};

double heading(const BikeState *bike) {
  dVector3 f;
  dBodyVectorToWorld(bike->bodies[bike_frame], 0, 0, -1, f);
  return std::atan2(f[0], -f[2]);
}

// Rides from rest: full throttle, then throttle and full left, then both
// brakes, through the player's bindings and the main loop's writing of the
// channels into the bike. `press` holds or lets go of the three controls.
template <class Press>
RideResult ride(Press press, std::vector<InputEvent> (*events)(double)) {
  physics_world_create();
  RideScene s;
  scene_start(&s, make_flat_terrain(6, 2), "crf250(2018)", 128.3f, 230, true);
  apply_setup(s.bike, setup_values(), 0);
  const Hold plan[] = {{3.0, true, false, false}, {1.5, true, true, false}, {2.0, false, false, true}};
  RideResult r{};
  DabLatch latch{};
  float channels[control_channel_count];
  double clock = 0;
  for (const Hold &h : plan) {
    press(h);
    if (h.brakes) r.braking_from = frame_speed(s.bike);
    double last = heading(s.bike), turned = 0;
    for (int i = 0; i < static_cast<int>(h.seconds * 128); i++) {
      events(clock);
      bindings_tic(clock, channels);
      drive_bike(s.bike, channels, &latch);
      scene_tic(&s);
      clock += seconds_per_tic;
      double now = heading(s.bike), d = now - last;
      turned += d - std::round(d / (2 * pi)) * 2 * pi;
      last = now;
    }
    if (h.left) r.turned = turned;
    if (h.throttle && !h.left) r.top_speed = frame_speed(s.bike);
    if (h.brakes) r.braked_speed = frame_speed(s.bike);
  }
  press(Hold{0, false, false, false});  // let go of everything
  events(clock);
  const dReal *p = frame_position(s.bike);
  for (int k = 0; k < 3; k++) r.end[k] = p[k];
  scene_end(&s);
  physics_world_destroy();
  return r;
}

PadTest *current = nullptr;
std::vector<InputEvent> drain_current(double clock) { return current->drain(clock); }

}  // namespace

TEST_F(PadTest, DefaultPadBindingsRideTheBikeAsTheKeysDo) {
  current = this;
  SDL_Joystick *pad = plug_pad("Virtual Pad");
  ASSERT_NE(pad, nullptr);
  ASSERT_EQ(input_pad()->connected, 1);

  // Keyboard: x throttle, the left arrow, c and v for the brakes.
  auto keys = [](const Hold &h) {
    binding_key_event(input_button_code("x"), h.throttle, 0);
    binding_key_event(input_button_code("left"), h.left, 0);
    binding_key_event(input_button_code("c"), h.brakes, 0);
    binding_key_event(input_button_code("v"), h.brakes, 0);
  };
  RideResult by_keys = ride(keys, drain_current);

  // The pad: right trigger, left stick pushed left, left trigger and A.
  auto pad_controls = [pad](const Hold &h) {
    SDL_JoystickSetVirtualAxis(pad, raw_right_trigger, h.throttle ? 32767 : -32768);
    SDL_JoystickSetVirtualAxis(pad, raw_left_x, h.left ? -32768 : 0);
    SDL_JoystickSetVirtualAxis(pad, raw_left_trigger, h.brakes ? 32767 : -32768);
    SDL_JoystickSetVirtualButton(pad, raw_a, h.brakes ? SDL_PRESSED : SDL_RELEASED);
  };
  RideResult by_pad = ride(pad_controls, drain_current);

  // Full throttle gets going, full left turns left, the brakes slow it hard.
  EXPECT_GT(by_pad.top_speed, 25);
  EXPECT_LT(by_pad.turned, -0.3);
  EXPECT_LT(by_pad.braked_speed, by_pad.braking_from - 25);  // over 12 ft/s² for two seconds
  // Pushed all the way, the pad's controls are the keys: the same ride.
  EXPECT_EQ(by_pad.top_speed, by_keys.top_speed);
  EXPECT_EQ(by_pad.turned, by_keys.turned);
  EXPECT_EQ(by_pad.braked_speed, by_keys.braked_speed);
  for (int k = 0; k < 3; k++) EXPECT_EQ(by_pad.end[k], by_keys.end[k]) << k;
  current = nullptr;
}

TEST_F(PadTest, TriggersAndStickAreProportionalPastTheirDeadZones) {
  SDL_Joystick *pad = plug_pad("Virtual Pad");
  ASSERT_NE(pad, nullptr);
  float channels[control_channel_count];
  auto set = [&](int axis, int value) {
    SDL_JoystickSetVirtualAxis(pad, axis, static_cast<Sint16>(value));
    drain();
    bindings_tic(0, channels);
  };
  // Raw triggers rest at -32768; SDL gives the pad's 0..32767.
  set(raw_right_trigger, -32768);
  EXPECT_EQ(channels[channel_throttle], 0);
  set(raw_right_trigger, 0);  // half way
  EXPECT_NEAR(channels[channel_throttle], 0.5f, 0.01f);
  set(raw_left_trigger, 32767);
  EXPECT_FLOAT_EQ(channels[channel_front_brake], 1);
  // The stick: nothing inside the dead zone, then steering and lean.
  set(raw_left_x, 4000);
  EXPECT_EQ(channels[channel_steer], 0);
  set(raw_left_x, 16384);
  EXPECT_NEAR(channels[channel_steer], -(0.5f - 0.15f) / 0.8f, 0.01f);  // right is the negative way
  set(raw_left_y, -32768);  // pushed forward
  EXPECT_FLOAT_EQ(channels[channel_lean], -1);
  // A key and the pad together are no more than either.
  binding_key_event(input_button_code("x"), 1, 0);
  bindings_tic(0, channels);
  EXPECT_FLOAT_EQ(channels[channel_throttle], 1);
  // Buttons: bumpers shift, B the clutch, X dab, Y back up.
  const int buttons[][2] = {{10, channel_shift}, {raw_b, channel_clutch}, {2, channel_dab}, {3, channel_back_up}};
  for (const auto &b : buttons) {
    SDL_JoystickSetVirtualButton(pad, b[0], SDL_PRESSED);
    drain();
    bindings_tic(0, channels);
    EXPECT_FLOAT_EQ(channels[b[1]], 1) << "button " << b[0];
    SDL_JoystickSetVirtualButton(pad, b[0], SDL_RELEASED);
    drain();
  }
  SDL_JoystickSetVirtualButton(pad, 9, SDL_PRESSED);  // left bumper
  drain();
  bindings_tic(0, channels);
  EXPECT_FLOAT_EQ(channels[channel_shift], -1);
}

// ------------------------------------------------------------ menus

TEST_F(PadTest, MenusFollowTheDpadTheStickAndTheButtons) {
  SDL_Joystick *pad = plug_pad("Virtual Pad");
  ASSERT_NE(pad, nullptr);
  menu_init();
  menu_set_screen_size(1280, 720);
  const MenuKeys &k = menu_keys();
  // What the main loop does with an event: the menus' meaning of it.
  auto keys_of = [&](int button, bool down) {
    SDL_JoystickSetVirtualButton(pad, button, down ? SDL_PRESSED : SDL_RELEASED);
    std::vector<int> codes;
    for (const InputEvent &e : drain())
      if (e.pressed) codes.push_back(menu_controller_key(e.code));
    return codes;
  };
  // Start opens the menus from the race.
  std::vector<int> start = keys_of(raw_start, true);
  keys_of(raw_start, false);
  ASSERT_EQ(start.size(), 2u) << "the raw button and the Pad's";
  EXPECT_EQ(start[0] == -1 ? start[1] : start[0], k.esc);
  EXPECT_TRUE(start[0] == -1 || start[1] == -1) << "the raw button is left to the Pad";
  // Outside the menus A is the rear brake, not "enter".
  for (int code : keys_of(raw_a, true)) EXPECT_NE(code, k.enter);
  keys_of(raw_a, false);

  menu_open(menu_main);
  menu_frame_end();
  auto press = [&](int button) {
    for (int code : keys_of(button, true))
      if (code >= 0) menu_key(code);
    keys_of(button, false);
    menu_frame_end();
  };
  press(raw_dpad_down);
  EXPECT_EQ(menu_selection(), 1);
  press(raw_dpad_down);
  EXPECT_EQ(menu_selection(), 2);

  // The stick: a push moves at once, held it repeats after 0.4 s, then
  // every 0.12 s; back to the centre it stops.
  AxisHandle sx = input_open_axis("Pad LS X"), sy = input_open_axis("Pad LS Y");
  ASSERT_NE(sy.device, nullptr);
  StickKeys stick{};
  auto stick_at = [&](int y, double t) {
    SDL_JoystickSetVirtualAxis(pad, raw_left_y, static_cast<Sint16>(y));
    drain();
    int key = menu_stick_key(&stick, input_read_axis(sx) / 32768.0f, input_read_axis(sy) / 32768.0f, t);
    if (key >= 0) menu_key(key);
  };
  stick_at(0, 0.0);
  stick_at(30000, 0.01);
  EXPECT_EQ(menu_selection(), 3);
  stick_at(30000, 0.3);
  EXPECT_EQ(menu_selection(), 3);
  stick_at(30000, 0.42);
  EXPECT_EQ(menu_selection(), 4);
  stick_at(30000, 0.55);
  EXPECT_EQ(menu_selection(), 5);
  stick_at(0, 0.6);
  stick_at(-30000, 0.7);  // up
  EXPECT_EQ(menu_selection(), 4);
  stick_at(0, 0.8);

  // A activates the selection ("Multiplayer"), B backs out of the menus.
  press(raw_a);
  EXPECT_EQ(menu_screen(), menu_multiplayer);
  std::vector<int> back = keys_of(raw_b, true);
  keys_of(raw_b, false);
  EXPECT_NE(std::find(back.begin(), back.end(), k.esc), back.end());
  menu_open(menu_none);
}

TEST(PadStick, WaitsForTheCentreAndRepeats) {
  menu_init();
  const MenuKeys &k = menu_keys();
  StickKeys s{};
  // Already pushed when the menus open: nothing until it has been let go.
  EXPECT_EQ(menu_stick_key(&s, 0.9f, 0, 0.0), -1);
  EXPECT_EQ(menu_stick_key(&s, 0.9f, 0, 1.0), -1);
  EXPECT_EQ(menu_stick_key(&s, 0.1f, 0, 1.1), -1);
  EXPECT_EQ(menu_stick_key(&s, 0.9f, 0.3f, 1.2), k.right);
  // Between the two thresholds it keeps repeating what it held.
  EXPECT_EQ(menu_stick_key(&s, 0.4f, 0, 1.5), -1);
  EXPECT_EQ(menu_stick_key(&s, 0.4f, 0, 1.61), k.right);
  EXPECT_EQ(menu_stick_key(&s, 0.4f, 0, 1.7), -1);
  EXPECT_EQ(menu_stick_key(&s, 0.4f, 0, 1.74), k.right);
  // Turned to another way: that one at once.
  EXPECT_EQ(menu_stick_key(&s, -0.2f, -0.8f, 1.75), k.up);
  EXPECT_EQ(menu_stick_key(&s, -0.9f, 0.2f, 1.76), k.left);
  EXPECT_EQ(menu_stick_key(&s, 0, 0.7f, 1.77), k.down);
  EXPECT_EQ(menu_stick_key(&s, 0, 0.2f, 1.78), -1);
  EXPECT_EQ(menu_stick_key(&s, 0, 0.2f, 9.0), -1);
}

// ------------------------------------------------------------ several pads, raw devices

TEST_F(PadTest, PadsActAsOneAndUnpluggingReleases) {
  SDL_Joystick *one = plug_pad("First Pad", 0x0101);
  SDL_Joystick *two = plug_pad("Second Pad", 0x0202);
  ASSERT_TRUE(one && two);
  InputDevice *pad = input_pad();
  auto pad_events = [&]() {
    std::vector<InputEvent> mine;
    for (const InputEvent &e : drain())
      if (e.code >= pad->id && e.code < pad->id + pad_button_count) mine.push_back(e);
    return mine;
  };
  SDL_JoystickSetVirtualButton(one, raw_a, SDL_PRESSED);
  std::vector<InputEvent> e = pad_events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, pad->id + pad_a);
  EXPECT_EQ(e[0].pressed, 1);
  EXPECT_STREQ(input_code_name(e[0].code), "Pad A");
  EXPECT_EQ(input_button_code("Pad A"), pad->id + pad_a);
  SDL_JoystickSetVirtualButton(two, raw_a, SDL_PRESSED);
  EXPECT_TRUE(pad_events().empty()) << "already held";
  SDL_JoystickSetVirtualButton(one, raw_a, SDL_RELEASED);
  EXPECT_TRUE(pad_events().empty()) << "the second pad still holds it";

  // An axis reads the pad pushed farthest.
  AxisHandle x = input_open_axis("Pad LS X");
  SDL_JoystickSetVirtualAxis(one, raw_left_x, 10000);
  SDL_JoystickSetVirtualAxis(two, raw_left_x, -20000);
  drain();
  EXPECT_EQ(input_read_axis(x), -20000);

  // Unplugging the second lets go of what it held.
  int index = -1;
  for (int i = 0; i < SDL_NumJoysticks(); i++)
    if (strcmp(SDL_JoystickNameForIndex(i), "Second Pad") == 0) index = i;
  ASSERT_GE(index, 0);
  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
  e = pad_events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, pad->id + pad_a);
  EXPECT_EQ(e[0].pressed, 0);
  EXPECT_EQ(input_read_axis(x), 10000);
  EXPECT_EQ(pad->connected, 1);
  index = -1;
  for (int i = 0; i < SDL_NumJoysticks(); i++)
    if (strcmp(SDL_JoystickNameForIndex(i), "First Pad") == 0) index = i;
  ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
  drain();
  EXPECT_EQ(pad->connected, 0);
  EXPECT_EQ(input_read_axis(x), 0);
}

TEST_F(PadTest, RawDeviceKeepsItsNamesAndOlderBindingsWork) {
  SDL_Joystick *pad = plug_pad("Virtual Pad");
  ASSERT_NE(pad, nullptr);
  InputDevice *raw = input_find_device("VirtualPad");
  ASSERT_NE(raw, nullptr);
  EXPECT_STREQ(hovl_alias_lookup("joystick-a-x"), "VirtualPad.axis[0]");
  // The controls SDL maps are marked as the Pad's; the others are not.
  EXPECT_TRUE(input_button_on_pad(raw->id + raw_a));
  EXPECT_TRUE(input_axis_on_pad({raw, raw_right_trigger}));
  EXPECT_FALSE(input_button_on_pad(input_pad()->id + pad_a));
  EXPECT_FALSE(input_button_on_pad(input_button_code("x")));

  // A configuration written before the Pad: its controller lines still
  // ride, and the pad's defaults do not double them.
  std::string dir = make_temp_dir("pad-config");
  write_text_file(dir + "/config",
                  "throttle_key=(-1.000000,1.000000)VirtualPad.axis[5]\nclutch_key=(k)joystick-a-2\n"
                  "rear_brake_key=(k)VirtualPad button 0\n");
  ASSERT_EQ(read_config((dir + "/config").c_str()), 1);
  resolve_bindings();
  EXPECT_EQ(key_binding(pad_binding(bind_throttle))->axis_name, nullptr);
  EXPECT_EQ(key_binding(pad_binding(bind_rear_brake))->key_name, nullptr);
  float channels[control_channel_count];
  SDL_JoystickSetVirtualAxis(pad, raw_right_trigger, 32767);
  SDL_JoystickSetVirtualButton(pad, raw_b, SDL_PRESSED);
  SDL_JoystickSetVirtualButton(pad, raw_a, SDL_PRESSED);
  drain();
  bindings_tic(0, channels);
  EXPECT_NEAR(channels[channel_throttle], 1, 1e-4);
  EXPECT_FLOAT_EQ(channels[channel_clutch], 1);
  EXPECT_FLOAT_EQ(channels[channel_rear_brake], 1);
  SDL_JoystickSetVirtualAxis(pad, raw_right_trigger, -32768);
  drain();
  bindings_tic(0, channels);
  EXPECT_NEAR(channels[channel_throttle], 0, 1e-4);
}

TEST_F(PadTest, CaptureTakesThePadsNamesNotTheRawOnes) {
  SDL_Joystick *pad = plug_pad("Virtual Pad");
  ASSERT_NE(pad, nullptr);
  float channels[control_channel_count];
  // A button: both the raw button and the Pad's arrive; the Pad's is taken.
  start_binding_capture(pad_binding(bind_clutch), 0.0);
  SDL_JoystickSetVirtualButton(pad, 3, SDL_PRESSED);
  drain(0.05);
  bindings_tic(0.1, channels);
  bindings_tic(0.4, channels);
  ASSERT_EQ(binding_capture_target(), -1);
  EXPECT_STREQ(key_binding(pad_binding(bind_clutch))->key_name, "Pad Y");
  SDL_JoystickSetVirtualButton(pad, 3, SDL_RELEASED);
  drain(0.5);

  // An axis: the raw trigger travels too (from -1), but the Pad's is bound.
  start_binding_capture(pad_binding(bind_front_brake), 1.0);
  SDL_JoystickSetVirtualAxis(pad, raw_right_trigger, 32767);
  drain(1.05);
  bindings_tic(1.1, channels);
  bindings_tic(1.4, channels);
  ASSERT_EQ(binding_capture_target(), -1);
  const KeyBinding *b = key_binding(pad_binding(bind_front_brake));
  EXPECT_STREQ(b->axis_name, "Pad RT");
  EXPECT_NEAR(b->low, 0.0625f, 1e-3);
  EXPECT_NEAR(b->high, 0.9375f, 1e-3);
  char shown[64];
  binding_display(pad_binding(bind_front_brake), shown, sizeof shown);
  EXPECT_STREQ(shown, "Pad RT");
}

// ------------------------------------------------------------ the player's mappings

namespace {

// The GUID SDL gives a virtual wheel (not a game controller by itself).
std::string wheel_guid() {
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return "";
  int index = attach("Mapped Wheel", SDL_JOYSTICK_TYPE_WHEEL, 3, 4, 1, 0x1234, 0x5678);
  char guid[33] = "";
  if (index >= 0) {
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    SDL_JoystickDetachVirtual(index);
  }
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  return guid;
}

class MappingTest : public PadTest {
 protected:
  void SetUp() override {
    hovl_reset_for_tests();
    guid = wheel_guid();
    if (guid.empty()) GTEST_SKIP() << "no virtual joysticks";
  }
  // Starts the controllers (reading the mappings) and plugs in the wheel.
  SDL_Joystick *start_with_wheel() {
    PadTest::SetUp();
    return open(attach("Mapped Wheel", SDL_JOYSTICK_TYPE_WHEEL, 3, 4, 1, 0x1234, 0x5678));
  }
  std::string guid;
};

}  // namespace

TEST_F(MappingTest, HomeFileMakesAWheelAPadAndReportsBadLines) {
  std::string dir = make_temp_dir("pad-mappings");
  std::string file = dir + "/" + controller_mapping_file;
  // The wheel's second button is the pad's A, its hat's up the d-pad's,
  // its third axis the right trigger.
  write_text_file(file, "# my wheel\n\n" + guid + ",Mapped Wheel,a:b1,dpup:h0.1,righttrigger:a2,leftx:a0,\r\n" +
                            "this is not a mapping\n");
  input_set_mapping_file(file.c_str());
  SDL_Joystick *wheel = start_with_wheel();
  ASSERT_NE(wheel, nullptr);
  ASSERT_EQ(input_pad()->connected, 1) << "the mapped wheel feeds the Pad";
  EXPECT_STREQ(input_mapping_problem(), "gamecontrollerdb.txt: 1 line not understood, see lastlog.txt");

  SDL_JoystickSetVirtualButton(wheel, 1, SDL_PRESSED);
  SDL_JoystickSetVirtualAxis(wheel, 2, 32767);
  drain();
  float channels[control_channel_count];
  bindings_tic(0, channels);
  EXPECT_FLOAT_EQ(channels[channel_rear_brake], 1) << "the default pad binding of A";
  EXPECT_NEAR(channels[channel_throttle], 1, 1e-4);
  // The hat's up is the Pad's d-pad up, and the raw direction is left to it.
  InputDevice *raw = input_find_device("MappedWheel");
  ASSERT_NE(raw, nullptr);
  SDL_JoystickSetVirtualHat(wheel, 0, SDL_HAT_UP);
  bool pad_up = false;
  for (const InputEvent &e : drain()) {
    if (e.code == input_pad()->id + pad_dpad_up && e.pressed) pad_up = true;
    if (e.code == raw->id + raw->first_hat_button) {
      EXPECT_TRUE(input_button_on_pad(e.code));
    }
  }
  EXPECT_TRUE(pad_up);
}

TEST_F(MappingTest, EnvironmentLineMakesAWheelAPad) {
  setenv("SDL_GAMECONTROLLERCONFIG", (guid + ",Mapped Wheel,a:b0,b:b1,").c_str(), 1);
  SDL_Joystick *wheel = start_with_wheel();
  unsetenv("SDL_GAMECONTROLLERCONFIG");
  ASSERT_NE(wheel, nullptr);
  EXPECT_EQ(input_pad()->connected, 1);
  SDL_JoystickSetVirtualButton(wheel, 1, SDL_PRESSED);
  bool b_pressed = false;
  for (const InputEvent &e : drain()) b_pressed = b_pressed || (e.code == input_pad()->id + pad_b && e.pressed);
  EXPECT_TRUE(b_pressed);
}

TEST_F(MappingTest, WithoutAMappingAWheelIsOnlyItself) {
  input_set_mapping_file((make_temp_dir("pad-none") + "/nothing-here.txt").c_str());
  SDL_Joystick *wheel = start_with_wheel();
  ASSERT_NE(wheel, nullptr);
  EXPECT_EQ(input_pad()->connected, 0);
  EXPECT_STREQ(input_mapping_problem(), "") << "a missing mapping file is no news";
  AxisHandle list[8];
  EXPECT_EQ(input_list_axes(list, 8), 3) << "the wheel's own axes, not the unplugged Pad's";
}

TEST_F(MappingTest, AFileThatCannotBeReadIsReportedAndTheGameGoesOn) {
  std::string dir = make_temp_dir("pad-mapping-dir");
  // A folder where the file should be.
  std::string file = dir + "/" + controller_mapping_file;
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  input_set_mapping_file(file.c_str());
  SDL_Joystick *wheel = start_with_wheel();
  ASSERT_NE(wheel, nullptr);
  EXPECT_STREQ(input_mapping_problem(), "gamecontrollerdb.txt: not read (unreadable or over 8 MB)");
  EXPECT_EQ(input_pad()->connected, 0);
  EXPECT_NE(input_find_device("MappedWheel"), nullptr) << "controllers are found all the same";
}

TEST_F(MappingTest, LinesAreCheckedOneByOne) {
  PadTest::SetUp();
  std::string long_line(3000, 'a');
  std::string text = "  # indented comment\n" + guid + ",Mapped Wheel,a:b0,\n" + long_line + "\nxx\n" +
                     std::string("\0bad\n", 5) + "\n\n";
  EXPECT_EQ(input_add_controller_mappings(text.data(), static_cast<int>(text.size()), "test"), 3);
  EXPECT_EQ(input_add_controller_mappings(nullptr, 0, "test"), 0);
  EXPECT_EQ(input_add_controller_mappings("", 0, "test"), 0);
}
