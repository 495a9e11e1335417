// The menus without a window: type-ahead on choices, sliders by key and
// pointer, text fields in both modes, navigation limits, the list chooser's
// pages, the server history, the graphics preset label, screenshot names and
// the layout of the help screen in the game's own font.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "app/bindings.h"
#include "config/config.h"
#include "assets/file.h"
#include "platform/input.h"
#include "menu_scene.h"
#include "test_util.h"
#include "ui/menu.h"
#include "ui/text.h"

namespace {

using MenuTest = MenuScene;

bool contains_blind(const char *text, const char *part) {
  std::string a(text), b(part);
  for (auto &c : a) c = static_cast<char>(tolower(c));
  for (auto &c : b) c = static_cast<char>(tolower(c));
  return a.find(b) != std::string::npos;
}

TEST_F(MenuTest, KeyNamesResolve) {
  EXPECT_GE(k().up, 0);
  EXPECT_GE(k().down, 0);
  EXPECT_GE(k().enter, 0);
  EXPECT_GE(k().cursor_left, 0);
  EXPECT_GE(k().page_up, 0);
}

TEST_F(MenuTest, TypeAheadOnTheBikeChoice) {
  Choice *bike = &setup_settings().bike;
  ASSERT_GT(bike->count, 1);
  int start = bike->selected;
  // The first bike from the current one whose name holds "kx" in any case.
  int expected = -1;
  for (int n = 0; n < bike->count && expected < 0; n++) {
    int i = (start + n) % bike->count;
    if (contains_blind(bike->texts[i], "kx")) expected = i;
  }
  ASSERT_GE(expected, 0) << "the catalogue has a kx";
  TypeAhead *typed = menu_type_ahead();
  typed->owner = nullptr;
  choice_key(bike, typed, 'k', false);
  choice_key(bike, typed, 'X', false);
  EXPECT_EQ(bike->selected, expected);
  EXPECT_STREQ(typed->text, "kX");

  // The drawn entry carries the last occurrence in red.
  char shown[256];
  choice_display(bike, typed, shown, sizeof shown);
  EXPECT_NE(strstr(shown, "\033[31m"), nullptr);
  EXPECT_NE(strstr(shown, "\033[0m"), nullptr);
  const char *red = strstr(shown, "\033[31m") + 5;
  EXPECT_EQ(tolower(red[0]), 'k');
  EXPECT_EQ(tolower(red[1]), 'x');
  EXPECT_EQ(red[2], '\033');

  // A letter no bike holds changes neither the bike nor the typed text.
  char absent = 0;
  for (char c = 'a'; c <= 'z' && !absent; c++) {
    char probe[4] = {'k', 'x', c, 0};
    bool any = false;
    for (int i = 0; i < bike->count; i++) any = any || contains_blind(bike->texts[i], probe);
    if (!any) absent = c;
  }
  ASSERT_NE(absent, 0);
  choice_key(bike, typed, absent, false);
  EXPECT_EQ(bike->selected, expected);
  EXPECT_STREQ(typed->text, "kX");

  // Backspace clears it; "left" steps back with wrapping.
  choice_key(bike, typed, 8, false);
  EXPECT_STREQ(typed->text, "");
  bike->selected = 0;
  choice_key(bike, typed, k().left, false);
  EXPECT_EQ(bike->selected, bike->count - 1);
  choice_key(bike, typed, k().enter, false);
  EXPECT_EQ(bike->selected, 0);
}

TEST_F(MenuTest, TabFindsTheNextEntryHoldingTheText) {
  static const char *texts[] = {"alpha", "beta", "gamma", "alphabet"};
  Choice c = {"Test", texts, 4, 0};
  TypeAhead typed = {};
  choice_key(&c, &typed, 'a', false);  // "alpha" holds it already
  choice_key(&c, &typed, 'l', false);
  EXPECT_EQ(c.selected, 0);
  choice_key(&c, &typed, 9, false);
  EXPECT_EQ(c.selected, 3);
  choice_key(&c, &typed, 9, false);
  EXPECT_EQ(c.selected, 0);  // wraps
  // A key for another choice clears the text.
  Choice other = {"Other", texts, 4, 1};
  choice_key(&other, &typed, 'g', false);
  EXPECT_STREQ(typed.text, "g");
  EXPECT_EQ(other.selected, 2);
}

TEST_F(MenuTest, SliderKeysAndPointer) {
  open(menu_new_race);
  int laps = find_item("Laps");
  ASSERT_GE(laps, 0);
  Slider &s = game_settings().laps;
  s.value = s.maximum;
  menu_set_selection(laps);
  key(k().right);
  EXPECT_EQ(s.value, s.maximum);
  key(k().left);
  EXPECT_EQ(s.value, s.maximum - s.step);

  float x0, x1;
  menu_item_bar(laps, &x0, &x1);
  ASSERT_LT(x0, x1);
  MenuRect r = menu_item_rect(laps);
  float y = (r.y0 + r.y1) / 2;
  s.value = 0;
  menu_set_pointer(x1 + 10, y, 1);
  key(k().cursor_left);
  EXPECT_EQ(s.value, s.maximum);

  // Halfway along the bar: the nearest step to half the range.
  menu_set_pointer((x0 + x1) / 2, y, 1);
  key(menu_key_drag);
  EXPECT_EQ(s.value, 25);
  // More than 15 pixels from the bar nothing happens.
  menu_set_pointer(x1 + 20, y, 1);
  key(menu_key_drag);
  EXPECT_EQ(s.value, 25);
  // Nor outside the row.
  menu_set_pointer(x1, r.y1 + 2, 1);
  key(menu_key_drag);
  EXPECT_EQ(s.value, 25);

  // The widget alone: the result is clamped and on a step.
  Slider t = {"t", 0.5, 0.125, 0, 1};
  EXPECT_EQ(slider_key(&t, menu_key_drag, 100 + 0.3f * 200, 100, 300, true), 1);
  EXPECT_DOUBLE_EQ(t.value, 0.25);
  slider_key(&t, menu_key_drag, 50, 100, 300, true);
  EXPECT_DOUBLE_EQ(t.value, 0);
}

TEST_F(MenuTest, TextFieldsOverwriteAndInsert) {
  TextSetting number = {"Number", 3, "999"};
  int cursor = 1;
  EXPECT_EQ(text_key(&number, 3, false, &cursor, '5'), 1);
  EXPECT_STREQ(number.text, "959");
  EXPECT_EQ(cursor, 2);
  cursor = 3;
  EXPECT_EQ(text_key(&number, 3, false, &cursor, '1'), 0);  // at the maximum
  EXPECT_STREQ(number.text, "959");

  TextSetting name = {"Name", 63, "999"};
  cursor = 1;
  text_key(&name, 63, true, &cursor, '5');
  EXPECT_STREQ(name.text, "9599");
  // At the maximum in insert mode the last character falls off.
  TextSetting full = {"x", 3, "abc"};
  cursor = 0;
  text_key(&full, 3, true, &cursor, 'z');
  EXPECT_STREQ(full.text, "zab");
  // Editing keys.
  cursor = 1;
  text_key(&full, 3, true, &cursor, 8);
  EXPECT_STREQ(full.text, "ab");
  EXPECT_EQ(cursor, 0);
  text_key(&full, 3, true, &cursor, 127);
  EXPECT_STREQ(full.text, "b");
  text_key(&full, 3, true, &cursor, k().left);
  EXPECT_EQ(cursor, 0);
  text_key(&full, 3, true, &cursor, k().right);
  text_key(&full, 3, true, &cursor, k().right);
  EXPECT_EQ(cursor, 1);
  EXPECT_EQ(text_key(&full, 3, true, &cursor, 200 + 100), 0);  // not a character

  // Through the Bike Setup screen: "Number" overwrites, "Name" inserts.
  open(menu_bike_setup);
  set_text(&setup_settings().number, "999");
  set_text(&setup_settings().name, "Rookie");
  int item = find_item("Number");
  ASSERT_GE(item, 0);
  menu_set_selection(item);
  key(k().left);
  key(k().left);  // cursor at 1
  key('5');
  EXPECT_STREQ(setup_settings().number.text, "959");
  item = find_item("Name");
  menu_set_selection(item);
  key('!');
  EXPECT_STREQ(setup_settings().name.text, "Rookie!");
}

TEST_F(MenuTest, NavigationStopsAtTheEnds) {
  open(menu_main);
  int last = menu_item_count() - 1;
  EXPECT_EQ(last, 9);
  key(k().up);
  EXPECT_EQ(menu_selection(), 0);
  for (int i = 0; i < 20; i++) key(k().down);
  EXPECT_EQ(menu_selection(), last);
  EXPECT_STREQ(menu_item_label(last), "Quit");
  // A key the item does not know leaves everything as it was.
  key('x');
  EXPECT_EQ(menu_screen(), menu_main);
  EXPECT_EQ(menu_selection(), last);
}

TEST_F(MenuTest, KeysOfTheFrameThatChangedTheScreenAreIgnored) {
  menu_open(menu_main);
  menu_key(k().down);
  EXPECT_EQ(menu_selection(), 0);
  menu_frame_end();
  menu_key(k().down);
  EXPECT_EQ(menu_selection(), 1);
  menu_key(k().enter);  // "Playback Race"
  EXPECT_EQ(menu_screen(), menu_playback);
  EXPECT_EQ(menu_selection(), 0);
  menu_key(k().enter);  // ignored: same frame
  EXPECT_EQ(menu_screen(), menu_playback);
}

TEST_F(MenuTest, HoverSelectsTheItemUnderThePointer) {
  open(menu_main);
  MenuRect r = menu_item_rect(4);
  menu_set_pointer((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, 0);
  menu_hover();
  EXPECT_EQ(menu_selection(), 4);
  menu_set_pointer(2, 2, 0);  // nothing there
  menu_hover();
  EXPECT_EQ(menu_selection(), 4);
  // The rectangles of neighbouring items do not overlap.
  for (int i = 1; i < menu_item_count(); i++) EXPECT_LE(menu_item_rect(i - 1).y1, menu_item_rect(i).y0);
}

TEST_F(MenuTest, ChooserOfTwentyOneEntries) {
  std::vector<std::string> names;
  std::vector<const char *> pointers;
  for (int i = 0; i < 21; i++) names.push_back("track" + std::to_string(i));
  for (auto &n : names) pointers.push_back(n.c_str());
  set_track_names(pointers.data(), 21);
  EXPECT_EQ(chooser_pages(21), 2);
  EXPECT_EQ(chooser_page_entries(21, 1), 1);

  open(menu_new_race);
  int track = find_item("Track");
  ASSERT_GE(track, 0);
  menu_set_selection(track);
  key(k().enter);
  ASSERT_EQ(menu_screen(), menu_chooser);
  menu_frame_end();
  EXPECT_STREQ(menu_chooser_state()->title, "Choose Track");
  EXPECT_EQ(menu_item_count(), 23);
  EXPECT_STREQ(menu_item_label(2), "track0");
  EXPECT_STREQ(menu_item_label(22), "Next Page");

  menu_set_selection(22);
  key(k().enter);
  EXPECT_EQ(menu_chooser_state()->page, 1);
  EXPECT_STREQ(menu_item_label(2), "track20");
  // "up" from "Next Page" reaches the one entry; "down" from it "Next Page".
  key(k().up);
  EXPECT_EQ(menu_selection(), 2);
  key(k().down);
  EXPECT_EQ(menu_selection(), 22);
  key(k().enter);
  EXPECT_EQ(menu_chooser_state()->page, 1);  // stays on the last page
  menu_set_selection(1);
  key(k().enter);
  EXPECT_EQ(menu_chooser_state()->page, 0);
  key(k().enter);
  EXPECT_EQ(menu_chooser_state()->page, 0);

  // Picking an entry returns to the choice with that entry.
  menu_set_selection(22);
  key(k().enter);
  menu_set_selection(2);
  key(k().enter);
  EXPECT_EQ(menu_screen(), menu_new_race);
  EXPECT_EQ(menu_selection(), track);
  EXPECT_STREQ(choice_text(&game_settings().track), "track20");

  // "Cancel" goes back without a change.
  menu_frame_end();
  key(k().enter);
  menu_frame_end();
  key(k().enter);  // item 0: "Cancel"
  EXPECT_EQ(menu_screen(), menu_new_race);
  EXPECT_STREQ(choice_text(&game_settings().track), "track20");
}

TEST_F(MenuTest, ServerHistoryPages) {
  GameSettings &g = game_settings();
  for (auto &h : g.server_name_hist) set_text(&h, "");
  push_server_history("oldest.example");
  push_server_history("middle.example");
  push_server_history("newest.example");
  set_text(&g.server_name, "typed.example");
  open(menu_multiplayer);
  int server = find_item("Server");
  ASSERT_GE(server, 0);
  menu_set_selection(server);
  key(k().page_up);
  EXPECT_STREQ(g.server_name.text, "newest.example");
  EXPECT_EQ(menu_history_cursor(), 0);
  key(k().page_up);
  key(k().page_up);
  EXPECT_STREQ(g.server_name.text, "oldest.example");
  key(k().page_up);  // an empty entry stops it
  EXPECT_STREQ(g.server_name.text, "oldest.example");
  EXPECT_EQ(menu_history_cursor(), 2);
  key(k().page_down);
  EXPECT_STREQ(g.server_name.text, "middle.example");
  key(k().page_down);
  key(k().page_down);  // back to -1: the text stays
  EXPECT_EQ(menu_history_cursor(), -1);
  EXPECT_STREQ(g.server_name.text, "newest.example");
  // From -1 with the text equal to entry 0 it starts at entry 1.
  key(k().page_up);
  EXPECT_STREQ(g.server_name.text, "middle.example");
  // The typed keys edit the field at the end of the text.
  key('x');
  EXPECT_STREQ(g.server_name.text, "middle.examplex");
}

TEST_F(MenuTest, PresetLabelFollowsTheValues) {
  open(menu_graphics);
  int normal = find_item("Use Normal Settings");
  ASSERT_GE(normal, 0);
  menu_set_selection(normal);
  key(k().enter);
  EXPECT_STREQ(graphics_preset_status(), "Current Settings: Normal");
  open(menu_advanced_graphics);
  int detail = find_item("Ground Geometric Detail");
  ASSERT_GE(detail, 0);
  menu_set_selection(detail);
  key(k().right);
  EXPECT_STREQ(graphics_preset_status(), "Current Settings: Custom");
  key(k().left);
  EXPECT_STREQ(graphics_preset_status(), "Current Settings: Normal");
}

TEST_F(MenuTest, BindingRowShowsTheBinding) {
  char text[128];
  binding_display(bind_throttle, text, sizeof text);
  EXPECT_STREQ(text, "x");
  KeyBinding *b = key_binding(bind_clutch);
  set_binding_text(b, "(1,-1)Pad.axis[2]");
  binding_display(bind_clutch, text, sizeof text);
  EXPECT_STREQ(text, "Pad.axis[2] (Negative)");
  set_binding_text(b, "(-1,1)Pad.axis[2]");
  binding_display(bind_clutch, text, sizeof text);
  EXPECT_STREQ(text, "Pad.axis[2] (Positive)");
  set_binding_text(b, "");
  binding_display(bind_clutch, text, sizeof text);
  EXPECT_STREQ(text, "None");
}

TEST_F(MenuTest, ScreenshotNumbers) {
  const char *none[] = {"tracks/x/desc", nullptr};
  EXPECT_EQ(screenshot_first_number(none), 1);
  const char *some[] = {"screenshot007.png", "screenshot12.ppm", "screenshots.txt", "screenshot999.png", nullptr};
  EXPECT_EQ(screenshot_first_number(some), 1000);
  char name[64];
  screenshot_name(7, name, sizeof name);
  EXPECT_STREQ(name, "screenshot007.png");
  screenshot_name(1000, name, sizeof name);
  EXPECT_STREQ(name, "screenshot1000.png");
}

TEST_F(MenuTest, QuitScreen) {
  open(menu_quit);
  key(k().esc);
  EXPECT_EQ(menu_quit_requested(), 0);
  key('q');
  EXPECT_EQ(menu_quit_requested(), 1);
}

}  // namespace

namespace {

TEST_F(MenuTest, StabilitySetsTheAdvancedValuesWhenItsWholeNumberChanges) {
  SetupSettings &s = setup_settings();
  open(menu_bike_setup);
  int stability = find_item("Stability");
  ASSERT_GE(stability, 0);
  menu_set_selection(stability);
  s.leveling.value = 33;
  s.direct_steering.value = 0.5;
  key(k().left);  // 100 -> 99
  EXPECT_EQ(s.stability.value, 99);
  EXPECT_EQ(s.leveling.value, 20);
  EXPECT_NEAR(s.direct_steering.value, 1 + (0.125 - 1) * 0.95, 1e-6);
  // "*" opens the advanced screen.
  key('*');
  EXPECT_EQ(menu_screen(), menu_stability);
}

int pad_axis(InputDevice *, int) { return 0; }
void pad_release(InputDevice *) {}
const InputDeviceOps pad_ops = {nullptr, pad_axis, pad_release};

TEST_F(MenuTest, ControllerButtonsNavigate) {
  InputDevice *pad = input_add_device("Menu Pad", 14, 2, &pad_ops, nullptr);
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(menu_controller_key(pad->id + 0), pad->id + 0);  // not yet marked as a controller
  pad->first_hat_button = 10;  // ten buttons, then one hat
  EXPECT_EQ(menu_controller_key(pad->id + 0), k().enter);
  EXPECT_EQ(menu_controller_key(pad->id + 1), k().esc);
  EXPECT_EQ(menu_controller_key(pad->id + 10), k().up);
  EXPECT_EQ(menu_controller_key(pad->id + 11), k().right);
  EXPECT_EQ(menu_controller_key(pad->id + 12), k().down);
  EXPECT_EQ(menu_controller_key(pad->id + 13), k().left);
  EXPECT_EQ(menu_controller_key(pad->id + 5), pad->id + 5);
  EXPECT_EQ(menu_controller_key(k().up), k().up);
  input_remove_device(pad);
}

TEST_F(MenuTest, ThePadsButtonsNavigateOnlyInTheMenus) {
  InputDevice *pad = input_add_pad();
  ASSERT_NE(pad, nullptr);
  // Start opens and closes the menus; the rest is the rider's until then.
  EXPECT_EQ(menu_controller_key(pad->id + pad_start), k().esc);
  EXPECT_TRUE(menu_is_pad_start(pad->id + pad_start)) << "Start closes every menu where esc goes back one";
  EXPECT_FALSE(menu_is_pad_start(pad->id + pad_b));
  EXPECT_FALSE(menu_is_pad_start(k().esc));
  EXPECT_EQ(menu_controller_key(pad->id + pad_a), pad->id + pad_a);
  EXPECT_EQ(menu_controller_key(pad->id + pad_dpad_down), pad->id + pad_dpad_down);
  open(menu_main);
  EXPECT_EQ(menu_controller_key(pad->id + pad_start), k().esc);
  EXPECT_EQ(menu_controller_key(pad->id + pad_a), k().enter);
  EXPECT_EQ(menu_controller_key(pad->id + pad_b), k().esc);
  EXPECT_EQ(menu_controller_key(pad->id + pad_dpad_up), k().up);
  EXPECT_EQ(menu_controller_key(pad->id + pad_dpad_down), k().down);
  EXPECT_EQ(menu_controller_key(pad->id + pad_dpad_left), k().left);
  EXPECT_EQ(menu_controller_key(pad->id + pad_dpad_right), k().right);
  EXPECT_EQ(menu_controller_key(pad->id + pad_x), pad->id + pad_x);
  // A raw button that the Pad also reports is left to the Pad's event.
  InputDevice *raw = input_add_device("Raw Pad", 14, 2, &pad_ops, nullptr);
  ASSERT_NE(raw, nullptr);
  raw->first_hat_button = 10;
  raw->button_on_pad[0] = 1;
  EXPECT_EQ(menu_controller_key(raw->id + 0), -1);
  EXPECT_EQ(menu_controller_key(raw->id + 1), k().esc) << "not the Pad's: the controller's own meaning";
  input_remove_device(raw);
  input_remove_device(pad);
  EXPECT_EQ(input_pad(), nullptr);
}

TEST_F(MenuTest, CustomizeControlsShowsAKeyAndAPadBoxARow) {
  open(menu_controls);
  ASSERT_EQ(menu_item_count(), 1 + 2 * control_count);
  EXPECT_STREQ(menu_item_label(0), "Back to Main Menu");
  std::vector<MenuRect> rects;
  for (int i = 0; i < menu_item_count(); i++) rects.push_back(menu_item_rect(i));
  for (int i = 1; i < menu_item_count(); i += 2) {
    SCOPED_TRACE(menu_item_label(i));
    const MenuRect &key = rects[i], &pad = rects[i + 1];
    // The pad box stands right of the key box, on the same row.
    EXPECT_FLOAT_EQ(key.y0, pad.y0);
    EXPECT_FLOAT_EQ(key.y1, pad.y1);
    EXPECT_LE(key.x1, pad.x0 + 0.5f);
    EXPECT_GE(key.x0, 0);
    EXPECT_LE(pad.x1, 1280);
    EXPECT_STREQ(menu_item_label(i), menu_item_label(i + 1));
  }
  for (size_t i = 0; i < rects.size(); i++)
    for (size_t j = 0; j < i; j++)
      EXPECT_FALSE(rects[i].x0 < rects[j].x1 - 0.5f && rects[j].x0 < rects[i].x1 - 0.5f &&
                   rects[i].y0 < rects[j].y1 && rects[j].y0 < rects[i].y1)
          << i << " overlaps " << j;
  EXPECT_STREQ(menu_item_label(1), "Throttle");
  // Twenty-one controls: eleven rows on the left, ten on the right.
  EXPECT_STREQ(menu_item_label(1 + 2 * 10), "Lean Forward");
  EXPECT_STREQ(menu_item_label(1 + 2 * 11), "Lean Backward") << "the right column's first row";
  EXPECT_STREQ(menu_item_label(1 + 2 * 20), "Back To Track") << "the last row";

  // The arrows move in the grid: down a column, across a row, over to the
  // right column and back up to "Back to Main Menu".
  key(k().down);
  EXPECT_EQ(menu_selection(), 1);
  key(k().down);
  EXPECT_EQ(menu_selection(), 3);  // Front Brake's key
  key(k().right);
  EXPECT_EQ(menu_selection(), 4);  // its pad box
  key(k().right);
  EXPECT_EQ(menu_selection(), 25);  // the right column's second row: Pause's key
  key(k().right);
  key(k().right);
  EXPECT_EQ(menu_selection(), 26);  // stays at the last box of the row
  for (int i = 0; i < 12; i++) key(k().down);
  EXPECT_EQ(menu_selection(), 42);  // Back To Track's pad box, the last
  key(k().left);
  key(k().left);
  EXPECT_EQ(menu_selection(), 20);  // Back up's pad box
  for (int i = 0; i < 12; i++) key(k().up);
  EXPECT_EQ(menu_selection(), 0);

  // Enter on a pad box captures that control's pad binding.
  menu_set_selection(6);
  key(k().enter);
  EXPECT_EQ(binding_capture_target(), pad_binding(bind_rear_brake));
  char shown[64];
  binding_display(pad_binding(bind_rear_brake), shown, sizeof shown);
  EXPECT_STREQ(shown, "<<PRESS A KEY>>");
  cancel_binding_capture();
}

TEST_F(MenuTest, PadAxesAreNamedByTheWayTheyArePushed) {
  char shown[64];
  const struct {
    const char *binding, *shown;
  } cases[] = {{"(-0.15,-0.95)Pad LS X", "Pad LS Left"}, {"(0.15,0.95)Pad LS X", "Pad LS Right"},
               {"(-0.15,-0.95)Pad LS Y", "Pad LS Up"},   {"(0.15,0.95)pad_ls_y", "Pad LS Down"},
               {"(-0.5,-1)Pad RS X", "Pad RS Left"},     {"(0.0625,0.9375)Pad RT", "Pad RT"},
               {"(0,-1)Pad LT", "Pad LT (Negative)"},   {"(-1,1)Joystick1.axis[2]", "Joystick1.axis[2] (Positive)"}};
  for (const auto &c : cases) {
    ASSERT_TRUE(set_binding_text(key_binding(bind_clutch), c.binding));
    binding_display(bind_clutch, shown, sizeof shown);
    EXPECT_STREQ(shown, c.shown) << c.binding;
  }
}

TEST_F(MenuTest, ConnectWithoutAServerNameStaysInTheMenu) {
  GameSettings &g = game_settings();
  set_text(&g.server_name, "");
  open(menu_multiplayer);
  menu_set_selection(1);
  ASSERT_STREQ(menu_item_label(1), "Connect");
  key(k().enter);
  EXPECT_EQ(menu_screen(), menu_multiplayer);
}

// Esc goes back one screen, to the item it was left from; the first screen
// opened closes the menus. The chooser, the help screen opened over a
// screen and the quit screen follow the same rule.
TEST_F(MenuTest, EscGoesBackOneScreen) {
  menu_escape();  // from the race: the main menu
  EXPECT_EQ(menu_screen(), menu_main);
  menu_frame_end();
  menu_set_selection(find_item("Bike Setup"));
  key(k().enter);
  ASSERT_EQ(menu_screen(), menu_bike_setup);
  menu_frame_end();
  menu_set_selection(find_item("Suspension and Gearing"));
  key(k().enter);
  ASSERT_EQ(menu_screen(), menu_suspension);
  EXPECT_EQ(menu_depth(), 2);
  menu_escape();
  EXPECT_EQ(menu_screen(), menu_bike_setup);
  EXPECT_STREQ(menu_item_label(menu_selection()), "Suspension and Gearing");
  EXPECT_TRUE(menu_changed()) << "one key acts on one screen";
  menu_escape();
  EXPECT_EQ(menu_screen(), menu_main);
  EXPECT_STREQ(menu_item_label(menu_selection()), "Bike Setup");
  menu_escape();
  EXPECT_EQ(menu_screen(), menu_none);
  EXPECT_EQ(menu_depth(), 0);

  // The chooser goes back to its screen, on the choice that opened it; a
  // "Back to ..." button to a screen already passed does not stack it twice
  // and, as any opened screen, starts on its first item.
  open(menu_main);
  menu_set_selection(find_item("New Race"));
  key(k().enter);
  menu_frame_end();
  int track = find_item("Track");
  menu_set_selection(track);
  key(k().enter);
  ASSERT_EQ(menu_screen(), menu_chooser);
  menu_escape();
  EXPECT_EQ(menu_screen(), menu_new_race);
  EXPECT_EQ(menu_selection(), track);
  menu_frame_end();
  menu_set_selection(0);
  ASSERT_STREQ(menu_item_label(0), "Back to Main Menu");
  key(k().enter);
  EXPECT_EQ(menu_screen(), menu_main);
  EXPECT_EQ(menu_selection(), 0);
  EXPECT_EQ(menu_depth(), 0);
  menu_escape();
  EXPECT_EQ(menu_screen(), menu_none);

  // Help over a screen goes back to it; help from the race closes.
  open(menu_graphics);
  open(menu_help);
  menu_escape();
  EXPECT_EQ(menu_screen(), menu_graphics);
  menu_open(menu_none);
  open(menu_help);
  menu_escape();
  EXPECT_EQ(menu_screen(), menu_none);

  // Quit asks; esc goes back to the main menu, on "Quit".
  open(menu_main);
  menu_set_selection(find_item("Quit"));
  key(k().enter);
  ASSERT_EQ(menu_screen(), menu_quit);
  menu_escape();
  EXPECT_EQ(menu_screen(), menu_main);
  EXPECT_STREQ(menu_item_label(menu_selection()), "Quit");
  EXPECT_FALSE(menu_quit_requested()) << "asking again starts afresh";

  // However deep, esc walks back; past the remembered depth the oldest
  // screens are forgotten, never the newest.
  open(menu_main);
  const int chain[] = {menu_new_race, menu_playback, menu_series,    menu_time_trial, menu_multiplayer,
                       menu_bike_setup, menu_graphics, menu_controls, menu_suspension, menu_stability};
  for (int screen : chain) open(screen);
  EXPECT_EQ(menu_depth(), max_menu_depth);
  menu_escape();
  EXPECT_EQ(menu_screen(), menu_suspension);
  menu_escape();
  EXPECT_EQ(menu_screen(), menu_controls);
  for (int i = 0; i < max_menu_depth; i++) menu_back();
  EXPECT_EQ(menu_screen(), menu_none);
}

// Slider values read as the setting is counted: whole laps and minutes,
// as many decimals as the step has, no trailing zeros.
TEST_F(MenuTest, SliderValueTexts) {
  auto text_of = [](double value, double step) {
    Slider s = {"S", value, step, -100, 100};
    char out[32];
    slider_value_text(&s, out, sizeof out);
    return std::string(out);
  };
  GameSettings &g = game_settings();
  char out[32];
  slider_value_text(&g.laps, out, sizeof out);
  EXPECT_STREQ(out, "5");
  slider_value_text(&g.minutes, out, sizeof out);
  EXPECT_STREQ(out, "0");
  EXPECT_EQ(text_of(0.125, 0.125), "0.125");
  EXPECT_EQ(text_of(0.5, 0.125), "0.5");
  EXPECT_EQ(text_of(0.33, 0.01), "0.33");
  EXPECT_EQ(text_of(1.0 / 32, 1.0 / 32), "0.03125");
  EXPECT_EQ(text_of(0.0625, 0.0625), "0.0625");
  EXPECT_EQ(text_of(-2, 1), "-2");
  EXPECT_EQ(text_of(7.5, 0.125), "7.5");
  EXPECT_EQ(text_of(1.75, 0.25), "1.75");
  EXPECT_EQ(text_of(400, 5), "400");
  EXPECT_EQ(text_of(-0.0001, 1), "0");
  EXPECT_EQ(text_of(4.6, 1), "5");  // an off-step value from a file, to the step
  char tiny[3];
  Slider wide = {"S", 12345, 1, 0, 100000};
  slider_value_text(&wide, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "12");  // cut to the buffer, terminated
}

// Tracks are chosen by the names players know; the file keeps directories.
TEST_F(MenuTest, TracksShowTheirDisplayNames) {
  static const char *dirs[] = {"rabbithill", "quarry", "nameless"};
  static const char *shown[] = {"Rabbit Hill", "Old Quarry", ""};
  set_track_names(dirs, 3, shown);
  GameSettings &g = game_settings();
  ASSERT_TRUE(select_choice(&g.track, "rabbithill"));
  char text[128];
  choice_display(&g.track, nullptr, text, sizeof text);
  EXPECT_STREQ(text, "Rabbit Hill");
  EXPECT_STREQ(choice_shown_text(&g.track, 2), "nameless") << "a track without a display name shows its directory";
  // Typing matches the shown name, and the match is marked in it.
  TypeAhead typed = {};
  choice_key(&g.track, &typed, 'o', false);
  choice_key(&g.track, &typed, 'l', false);
  choice_key(&g.track, &typed, 'd', false);
  EXPECT_STREQ(choice_text(&g.track), "quarry");
  choice_display(&g.track, &typed, text, sizeof text);
  EXPECT_STREQ(text, "\033[31mOld\033[0m Quarry");
  // The chooser lists the shown names.
  open(menu_new_race);
  menu_set_selection(find_item("Track"));
  key(k().enter);
  ASSERT_EQ(menu_screen(), menu_chooser);
  EXPECT_STREQ(menu_item_label(2), "Rabbit Hill");
  EXPECT_STREQ(menu_item_label(3), "Old Quarry");
  menu_frame_end();
  key(k().down);
  key(k().down);
  key(k().enter);
  EXPECT_EQ(menu_screen(), menu_new_race);
  EXPECT_STREQ(choice_text(&g.track), "rabbithill");
  set_track_names(nullptr, 0);
}

TEST_F(MenuTest, HoverSkipsTheEmptyRowsOfTheChooser) {
  static const char *names[] = {"one", "two", "three"};
  set_track_names(names, 3);
  open(menu_new_race);
  menu_set_selection(find_item("Track"));
  key(k().enter);
  ASSERT_EQ(menu_screen(), menu_chooser);
  MenuRect empty = menu_item_rect(10);  // entries 0..2 sit in items 2..4
  menu_set_pointer((empty.x0 + empty.x1) / 2, (empty.y0 + empty.y1) / 2, 0);
  menu_hover();
  EXPECT_EQ(menu_selection(), 0);
  MenuRect three = menu_item_rect(4);
  menu_set_pointer((three.x0 + three.x1) / 2, (three.y0 + three.y1) / 2, 0);
  menu_hover();
  EXPECT_EQ(menu_selection(), 4);
  EXPECT_STREQ(menu_item_label(4), "three");
}

}  // namespace

namespace {

// The help screen measured in the data set's font (its glyph widths load
// without a window; only the texture needs GL).
struct MenuHelpTest : MenuTest {
  void SetUp() override {
    MenuTest::SetUp();
    setenv("QX_HOME", TORVANE_BIN_DIR, 1);
    setenv("XDG_DATA_HOME", (make_temp_dir("menu-help") + "/home").c_str(), 1);
    file_layer_reset_for_tests();
    file_list();
    load_fonts();
  }
  void TearDown() override {
    free_fonts();
    unsetenv("QX_HOME");
    unsetenv("XDG_DATA_HOME");
    file_layer_reset_for_tests();
    MenuTest::TearDown();
  }
  std::vector<HelpLine> layout() {
    std::vector<HelpLine> lines(max_help_lines);
    lines.resize(static_cast<size_t>(menu_help_layout(lines.data(), max_help_lines)));
    return lines;
  }
  // The key shown beside a label, and the pad's binding after it.
  std::string key_of(const char *label, size_t after = 1) {
    std::vector<HelpLine> lines = layout();
    for (size_t i = 0; i + after < lines.size(); i++)
      if (lines[i].style == help_label && strcmp(lines[i].text, label) == 0) {
        if (lines[i + after].style != help_key) return "(no box)";
        return lines[i + after].text;
      }
    return "(no line " + std::string(label) + ")";
  }
  std::string pad_of(const char *label) { return key_of(label, 2); }
};

bool overlap(const MenuRect &a, const MenuRect &b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

TEST_F(MenuHelpTest, EveryLineFitsItsBoxOnSmallAndWideScreens) {
  // The real font: a wide letter is not the 2/3 line height of the stand-in.
  ASSERT_GT(font(font_text)->rect['W'][2], 0.0f) << "the data set's font did not load";
  const int sizes[2][2] = {{1280, 720}, {640, 480}};
  for (const auto &size : sizes) {
    SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
    menu_set_screen_size(size[0], size[1]);
    open(menu_help);
    ASSERT_EQ(menu_item_count(), 2);
    EXPECT_STREQ(menu_item_label(0), "Back to Main Menu");
    EXPECT_STREQ(menu_item_label(1), "Customize Controls");
    // The layout's units as window pixels, as the menu draws them.
    float unit = size[1] / 24.0f;
    float ox = (size[0] / unit - 32) / 2;
    std::vector<HelpLine> lines = layout();
    ASSERT_GE(lines.size(), 40u);
    std::vector<MenuRect> boxes;
    for (const HelpLine &l : lines) {
      SCOPED_TRACE(l.text);
      EXPECT_GT(strlen(l.text), 0u);
      // Drawn at 0.75 of the box height with an eighth of a unit each side
      // to spare, it must fit without being shrunk.
      EXPECT_LE(text_width(l.text) * 0.75f * l.h, l.x1 - l.x0 - 0.25f);
      // Legible: at least 9 pixels a line.
      EXPECT_GE(0.75f * l.h * unit, 9.0f);
      MenuRect r = {(ox + l.x0) * unit, (1 - l.top) * unit, (ox + l.x1) * unit, (1 - l.top + l.h) * unit};
      EXPECT_GE(r.x0, 0);
      EXPECT_LE(r.x1, size[0]);
      EXPECT_GE(r.y0, 2 * unit);   // below the title bar
      EXPECT_LE(r.y1, 23 * unit);  // above the version line
      for (int i = 0; i < menu_item_count(); i++) EXPECT_FALSE(overlap(r, menu_item_rect(i))) << "item " << i;
      for (const MenuRect &other : boxes) EXPECT_FALSE(overlap(r, other));
      boxes.push_back(r);
    }
  }
}

TEST_F(MenuHelpTest, KeysAreTheCurrentBindings) {
  EXPECT_EQ(key_of("Throttle"), "x");
  EXPECT_EQ(key_of("Sit/Dab"), "right ctrl");
  EXPECT_EQ(key_of("Screenshot"), "s");
  // Rebinding shows at once: a key, an axis, nothing.
  ASSERT_TRUE(set_binding_text(key_binding(bind_throttle), "w"));
  ASSERT_TRUE(set_binding_text(key_binding(bind_left), "(0.000000,-1.000000)Pad.axis[0]"));
  ASSERT_TRUE(set_binding_text(key_binding(bind_screenshot), ""));
  EXPECT_EQ(key_of("Throttle"), "w");
  EXPECT_EQ(key_of("Left"), "Pad.axis[0] (Negative)");
  EXPECT_EQ(key_of("Screenshot"), "None");
  // The keys no binding names are there too.
  EXPECT_EQ(key_of("This Screen"), "F1");
  EXPECT_EQ(key_of("Menus"), "esc");
  // The pad's binding beside each key.
  EXPECT_EQ(pad_of("Throttle"), "Pad RT");
  EXPECT_EQ(pad_of("Front Brake"), "Pad LT");
  EXPECT_EQ(pad_of("Rear Brake"), "Pad A");
  EXPECT_EQ(pad_of("Left"), "Pad LS Left");
  EXPECT_EQ(pad_of("Lean Forward"), "Pad LS Up");
  EXPECT_EQ(pad_of("Upshift"), "Pad RB");
  EXPECT_EQ(pad_of("Step"), "None");
  EXPECT_EQ(pad_of("Menus"), "Pad Start");
  ASSERT_TRUE(set_binding_text(key_binding(pad_binding(bind_throttle)), "Pad X"));
  EXPECT_EQ(pad_of("Throttle"), "Pad X");
}

TEST_F(MenuHelpTest, CustomizeControlsTextsFitTheirBoxes) {
  // Every label and every default binding fits its box unshrunk: labels at
  // 0.75 of the row, values at 0.75 of the value box inside its frame.
  open(menu_controls);
  float unit = 720 / 24.0f;
  for (int i = 1; i < menu_item_count(); i++) {
    MenuRect r = menu_item_rect(i);
    char shown[128];
    binding_display(i % 2 == 1 ? (i - 1) / 2 : pad_binding((i - 1) / 2), shown, sizeof shown);
    SCOPED_TRACE(shown);
    float width = (r.x1 - r.x0) / unit;  // the label box and the key box, or the pad box
    if (i % 2 == 1) {
      float label = 5.5f;
      EXPECT_LE(text_width(menu_item_label(i)) * 0.75f, label - 0.25f) << menu_item_label(i);
      width -= label;
    }
    EXPECT_LE(text_width(shown) * 0.75f * 0.75f, width - 0.25f - 0.25f);
  }
}

// Every label of every screen fits its box at full size in the data set's
// font, and so do the screens' notes, on a wide and a small window.
TEST_F(MenuHelpTest, EveryLabelFitsItsBox) {
  ASSERT_GT(font(font_text)->rect['W'][2], 0.0f) << "the data set's font did not load";
  const int screens[] = {menu_main,      menu_new_race,   menu_playback, menu_series,     menu_time_trial,
                         menu_multiplayer, menu_bike_setup, menu_graphics, menu_controls,   menu_suspension,
                         menu_stability, menu_advanced_graphics};
  const int sizes[2][2] = {{1280, 720}, {640, 480}};
  for (const auto &size : sizes) {
    menu_set_screen_size(size[0], size[1]);
    float unit = size[1] / 24.0f;
    for (int screen : screens) {
      open(screen);
      for (int i = 0; i < menu_item_count(); i++) {
        const char *label = menu_item_label(i);
        if (!label || !label[0]) continue;
        SCOPED_TRACE(std::string(label) + " on screen " + std::to_string(screen) + " at " + std::to_string(size[0]));
        MenuRect r = menu_item_label_rect(i);
        if (r.x1 <= r.x0) continue;  // a box without a label of its own (a pad binding beside its key's row)
        float h = (r.y1 - r.y0) / unit, w = (r.x1 - r.x0) / unit;
        // Drawn at 0.75 of the row's height with an eighth of a unit to spare each side.
        EXPECT_LE(text_width(label) * 0.75f * h, w - 0.25f);
      }
      HelpLine notes[max_screen_notes];
      int n = menu_screen_notes(notes, max_screen_notes);
      if (screen == menu_controls || screen == menu_multiplayer) {
        EXPECT_EQ(n, 2);
      }
      for (int i = 0; i < n; i++) {
        SCOPED_TRACE(notes[i].text);
        EXPECT_LE(text_width(notes[i].text) * 0.75f * notes[i].h, notes[i].x1 - notes[i].x0 - 0.25f);
        // Clear of every item, in window pixels as the menu lays them out.
        float ox = (size[0] / unit - 32) / 2;
        MenuRect box = {(ox + notes[i].x0) * unit, (1 - notes[i].top) * unit, (ox + notes[i].x1) * unit,
                        (1 - notes[i].top + notes[i].h) * unit};
        for (int item = 0; item < menu_item_count(); item++) {
          MenuRect r = menu_item_rect(item);
          EXPECT_FALSE(r.x0 < box.x1 && box.x0 < r.x1 && r.y0 < box.y1 && box.y0 < r.y1) << "item " << item;
        }
      }
    }
  }
  // While a key is awaited the note says for which control.
  open(menu_controls);
  start_binding_capture(bind_prev, 0);
  HelpLine notes[max_screen_notes];
  ASSERT_EQ(menu_screen_notes(notes, max_screen_notes), 2);
  EXPECT_NE(strstr(notes[0].text, "for Previous Bike"), nullptr) << notes[0].text;
  EXPECT_LE(text_width(notes[0].text) * 0.75f * notes[0].h, notes[0].x1 - notes[0].x0 - 0.25f);
  cancel_binding_capture();
}

TEST_F(MenuHelpTest, ReachedFromTheMainMenuAndLeftByItsButtons) {
  open(menu_main);
  int help = find_item("Controls and Help");
  ASSERT_GE(help, 0);
  EXPECT_EQ(help, menu_item_count() - 2) << "just before Quit";
  menu_set_selection(help);
  key(k().enter);
  EXPECT_EQ(menu_screen(), menu_help);
  menu_frame_end();
  // Down to "Customize Controls", which opens the bindings.
  key(k().down);
  key(k().enter);
  EXPECT_EQ(menu_screen(), menu_controls);
  open(menu_help);
  key(k().enter);
  EXPECT_EQ(menu_screen(), menu_main);
}

}  // namespace
