// The menu screens: their items, layout, actions and drawing.
#include "ui/menu.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/alloc.h"
#include "app/bindings.h"
#include "config/config.h"
#include "app/console.h"
#include "assets/file.h"
#include "assets/image.h"
#include "assets/texture.h"
#include "bike/assembly.h"
#include "bike/catalogue.h"
#include "net/client.h"
#include "net/protocol.h"
#include "net/transport.h"
#include "base/log.h"
#include "platform/window.h"
#include "race/race.h"
#include "race/series.h"
#include "replay/demo.h"
#include "replay/demo_list.h"
#include "render/gl_caps.h"
#include "ui/hud.h"
#include "track/track.h"
#include "ui/race_screens.h"
#include "ui/text.h"

namespace {

// The kinds of item a screen is built from. item_binding is one key box or pad box on Customize
// Controls, and build() treats item_button alone as having no label box.
enum ItemKind { item_button, item_choice, item_slider, item_text, item_binding };

// What activating a button or changing a value does.
enum Action {
  act_none,
  act_open,         // opens `target`
  act_back,         // back to `target`
  act_new_race,
  act_time_trial,
  act_prev_page,
  act_next_page,
  act_demo,         // `index` = demo
  act_series,       // `index` = series
  act_connect,
  act_restart,
  act_restart_race,  // the local rider's race again from the gate
  act_preset,       // `index` = preset
  act_switch_mode,
  act_chooser_cancel,
  act_chooser_pick,  // `index` = entry
  act_setup,        // a bike setup value: re-apply to the viewed bike
  act_stability,    // "Stability": the fifteen values, then re-apply
  act_bike,         // the bike choice
  act_gear,         // a gear texture choice (`index` = family)
  act_rider_info,   // name / number
  act_live_graphics,  // values that take effect at once
  act_race_screen,  // a button of the results or standings screen (`index` = RaceScreenAction)
};

// One box of the open screen, rebuilt by every build() call. kind decides which of choice, slider,
// text or binding is used; the others stay null or -1. x, y, w and h are placed by the build_*
// functions in frame units, and build() turns them into the pixel fields rect, value_rect and
// bar_x0/bar_x1.
struct Item {
  int kind;
  const char *label;
  Choice *choice;
  Slider *slider;
  TextSetting *text;
  int binding;
  // activate() and value_changed() switch on action. target is a screen and is read only for
  // act_open and act_back. What index holds depends on the action: a demo, a series, a preset, a
  // chooser entry, a gear family or a race-screen action.
  int action, target, index;
  // Nonzero draws the item in the start styles. draw_item checks this before selection, so a green
  // button stays green while selected.
  int green;
  int chooser;  // the choice opens the list chooser
  int list_row;  // an entry of a paged list: 1 or 2 for the alternating rows
  int demo;      // an entry of the demo list: its index + 1
  // Both are passed straight to text_key: the longest text allowed, and whether typing inserts
  // (nonzero) rather than overwrites.
  int max_length, insert;
  // The share of w taken by the grey label box; the rest is the value box. With 0 there is no
  // label box and the value fills the whole item, as for the pad boxes.
  float label_fraction;
  float x, y, w, h;  // frame units in the 32-unit area; y is the top edge
  const char *physical;  // grey text beside a slider, or null
  // In window pixels, with y growing downward. value_rect is the part right of the label split;
  // for a button it covers the whole item.
  MenuRect rect, value_rect;
  // The pixel x range of a slider's bar, set by build() for sliders only. Other items keep 0
  // because add() clears the item.
  float bar_x0, bar_x1;
};

// Indexes menu.gear and gear_setting(); gear_count sizes both arrays and the title tables.
enum GearFamily { gear_rider, gear_head, gear_bike, gear_wheels, gear_count };

// A texture family's list. paths and labels come from texture_choices, are owned here and are
// released by free_gear before every rebuild. choice.texts points at labels, or at no_texts when
// the list is empty.
struct GearList {
  Choice choice;
  const char **paths;
  const char **labels;
  int count;
};

// The menu's only state. Items are not kept between calls: build() recreates them from the
// settings, the window size and the page numbers, so every query sees the current layout.
struct MenuState {
  // The open screen; menu_none means the menu is closed and nothing is drawn.
  int screen;
  int selection;
  // Set by show_screen and cleared by menu_frame_end. menu_key ignores every key while it is set,
  // so a freshly shown screen takes no key until the frame end has passed.
  int changed;
  // Fixed capacity. add() writes past the end into the last slot again rather than growing count.
  Item items[max_menu_items];
  int count;
  // Type-ahead text for choice items. menu_key clears it when the selected choice is not the one
  // it was typed into.
  TypeAhead typed;
  Chooser chooser;
  int width, height;
  // In window pixels, the same space as Item::rect, and set by menu_set_pointer.
  float pointer_x, pointer_y;
  int pointer_held;
  // Set to 1 on the quit screen by any key but esc. Cleared each time the quit screen opens.
  int quit;
  // The program clock from menu_set_clock. It drives the notice fade, the console cursor blink,
  // binding capture and apply_setup.
  double clock;
  const char *version;
  int demo_page, series_page;
  int text_cursor;
  // The text setting that text_cursor belongs to. show_screen resets it to null, and item_key
  // moves the cursor to the end of a field the first time that field gets a key.
  const TextSetting *cursor_owner;
  // Which server_name_hist entry fills the "Server" field; -1 means the text is the player's own.
  int history_cursor;
  Window *window;
  GearList gear[gear_count];
  // Seven formatted physical values for the suspension sliders. An empty string means no grey text
  // is drawn beside that slider.
  char physical[7][48];
  // It is recorded in item_key just before slider_key changes the value.
  int stability_before;  // whole number of "Stability" before the key
  char labels[max_menu_items][64];
  // The screens the player came through to the open one, oldest first,
  // each with the item that was selected there: esc goes back one.
  int back_screens[max_menu_depth];
  // The selection each stacked screen had when it was left, parallel to back_screens.
  int back_selections[max_menu_depth];
  // The number of valid entries in back_screens and back_selections; 0 means esc closes the menu.
  int depth;
};

// Zero-initialised; menu_init then sets history_cursor to -1.
MenuState menu = {};

// The one entry a texture family's choice shows when texture_choices found nothing, so the choice
// always has a text to show.
const char *const no_texts[] = {"default"};

// --- layout helpers -----------------------------------------------------------------------

constexpr float frame_lines = 24;
// Vertical step between rows of a column. With the defaults, the second item's top is -1 - 1.375 =
// -2.375.
constexpr float item_spacing = 1.375f;
// Top edge of the first row in frame units, just under the title box, which spans 0.75 down to
// -0.25.
constexpr float first_item_top = -1.0f;

// A placement cursor down one column. add() puts each item at top and then moves top down by
// spacing; h and label_fraction are copied into the item.
struct Column {
  float x, w, top, spacing, h, label_fraction;
};

// The default column: items one unit high, 1.375 apart, starting at -1, with half the width for
// the label.
Column column(float x, float w) { return {x, w, first_item_top, item_spacing, 1.0f, 0.5f}; }

// Appends a cleared item at the column's cursor. When the array is full, the last slot is reused,
// so count never exceeds max_menu_items. binding starts at -1 so that only binding boxes carry
// one.
Item &add(Column &c, int kind, const char *label) {
  Item &it = menu.items[menu.count < max_menu_items ? menu.count++ : max_menu_items - 1];
  it = {};
  it.kind = kind;
  it.label = label;
  it.binding = -1;
  it.label_fraction = c.label_fraction;
  it.x = c.x;
  it.y = c.top;
  it.w = c.w;
  it.h = c.h;
  // The next item in this column goes one spacing lower.
  c.top -= c.spacing;
  return it;
}

// Returns the item, so callers can set green, index or a position on it afterwards.
Item &button(Column &c, const char *label, int action, int target = 0) {
  Item &it = add(c, item_button, label);
  it.action = action;
  it.target = target;
  return it;
}

// A nonzero chooser makes Enter or a click open the paged list chooser instead of stepping the
// value.
Item &choice(Column &c, Choice *ch, int action = act_none, int chooser = 0) {
  Item &it = add(c, item_choice, ch->label);
  it.choice = ch;
  it.action = action;
  it.chooser = chooser;
  return it;
}

Item &slider(Column &c, Slider *s, int action = act_none) {
  Item &it = add(c, item_slider, s->label);
  it.slider = s;
  it.action = action;
  return it;
}

// The label is the setting's own; max_length and insert are kept for text_key.
Item &text_field(Column &c, TextSetting *t, int max_length, int insert, int action = act_none) {
  Item &it = add(c, item_text, t->label);
  it.text = t;
  it.max_length = max_length;
  it.insert = insert;
  it.action = action;
  return it;
}

// --- texture families --------------------------------------------------------------------

void free_gear(GearList &g) {
  // Releases both arrays and zeroes count, so select_gear and gear_changed see an empty family
  // until the next texture_choices call.
  tracked_free(g.paths);
  tracked_free(g.labels);
  g.paths = nullptr;
  g.labels = nullptr;
  g.count = 0;
}

// Any value other than the first three families, gear_wheels included, maps to the wheel texture
// setting.
TextSetting *gear_setting(int family) {
  SetupSettings &s = setup_settings();
  switch (family) {
    case gear_rider: return &s.rider_texture;
    case gear_head: return &s.head_texture;
    case gear_bike: return &s.bike_texture;
    default: return &s.wheel_texture;
  }
}

// Selects the configured texture in its family; an unknown name keeps the selection.
void select_gear(int family) {
  GearList &g = menu.gear[family];
  const char *wanted = gear_setting(family)->text;
  for (int i = 0; i < g.count; i++) {
    const char *path = g.paths[i] ? g.paths[i] : "";
    if (strcmp(path, wanted) == 0) g.choice.selected = i;
  }
}

// The order matters: old arrays are freed before the new query, the selection is reset to the
// first entry, and then the configured texture is looked up. With no textures found, the choice
// shows the single "default" text at index 0.
void build_gear(int family, const char *label, const char *prefix) {
  GearList &g = menu.gear[family];
  free_gear(g);
  g.count = texture_choices(prefix, &g.paths, &g.labels);
  g.choice.label = label;
  g.choice.texts = g.count > 0 ? g.labels : no_texts;
  g.choice.count = g.count > 0 ? g.count : 1;
  g.choice.selected = 0;
  select_gear(family);
}

// The bike's graphics prefix: its catalogue texture without "@" and the part
// after the last "-" ("@yz250f-stock.png" -> "yz250f-").
void bike_prefix(char *out, int size) {
  // An unknown bike gives an empty prefix, and then texture_choices is asked for the empty prefix.
  const BikeInfo *info = bike_info(bike_info_resolve(choice_text(&setup_settings().bike)));
  const char *name = info ? info->bike_texture : "";
  if (*name == '@') name++;
  const char *dash = strrchr(name, '-');
  // The length includes the dash. A name with no dash is kept whole: "@stock" gives "stock".
  int n = dash ? static_cast<int>(dash - name) + 1 : static_cast<int>(strlen(name));
  // Copies at most n characters and still truncates to size.
  snprintf(out, static_cast<size_t>(size), "%.*s", n, name);
}

void gear_changed(int family) {
  const GearList &g = menu.gear[family];
  // Without paths, or with a selection at or past count (the lone "default" entry of an empty
  // family), the setting is set to the empty text.
  const char *path = g.paths && g.choice.selected < g.count ? g.paths[g.choice.selected] : nullptr;
  set_text(gear_setting(family), path ? path : "");
}

// --- the viewed bike -------------------------------------------------------------------------

BikeState *local_viewed_bike() {
  // Only a bike the local player drives counts, so setup changes never reach a replayed or remote
  // rider.
  Slot *s = race_slot(race_state().viewed_slot);
  return s && s->drive_mode == drive_local ? s->bike : nullptr;
}

void reapply_setup() {
  // Does nothing when local_viewed_bike finds no bike; the menu clock is passed along to
  // apply_setup.
  if (BikeState *bike = local_viewed_bike()) apply_setup(bike, setup_values(), menu.clock);
}

void rider_info_changed() { net_rider_info_changed(); }

// Starting an offline race while connected leaves the server first.
void leave_server() {
  if (net_connected()) net_leave();
}

// --- screens ---------------------------------------------------------------------------------

const char *screen_title(int screen) {
  // The chooser's title is the one open_chooser chose. Screens without an entry (menu_none, the
  // quit screen, the console) get an empty title.
  switch (screen) {
    case menu_main: return "Main Menu";
    case menu_new_race: return "New Race";
    case menu_playback: return "Playback Race";
    case menu_series: return "Points Series";
    case menu_standings: return "Standings";
    case menu_time_trial: return "Time Trial";
    case menu_multiplayer: return "Multiplayer";
    case menu_bike_setup: return "Bike Setup";
    case menu_graphics: return "Graphics/Sound Setup";
    case menu_controls: return "Customize Controls";
    case menu_suspension: return "Suspension and Gearing";
    case menu_stability: return "Advanced Stability Setup";
    case menu_advanced_graphics: return "Advanced Graphics Setup";
    case menu_chooser: return menu.chooser.title;
    case menu_help: return "Controls and Help";
    case menu_results: return "Race Results";
    default: return "";
  }
}

// The viewed rider is the player's own, riding here.
bool local_race_running() {
  // Unlike local_viewed_bike, this also requires the slot to have a bike.
  const Slot *s = race_slot(race_state().viewed_slot);
  return s && s->bike && s->drive_mode == drive_local;
}

// A 15-unit column at x 8.5 is centred in the 32-unit area: 8.5 + 15/2 = 16.
void build_main() {
  Column c = column(8.5f, 15);
  // "Controls and Help" is an addition to the original nine entries, placed
  // before "Quit" so that "Quit" stays the last.
  static const char *labels[] = {"New Race",           "Playback Race", "Points Series",        "Time Trial",
                                 "Multiplayer",        "Bike Setup",    "Graphics/Sound Setup", "Customize Controls",
                                 "Controls and Help",  "Quit"};
  // Parallel to labels; menu_quit opens the quit screen rather than quitting at once.
  static const int targets[] = {menu_new_race,    menu_playback,   menu_series,   menu_time_trial, menu_multiplayer,
                                menu_bike_setup,  menu_graphics,   menu_controls, menu_help,       menu_quit};
  // The count of 10 must match both arrays. Inserting "Restart Race" after "New Race" shifts every
  // later item down by one row and one index.
  for (int i = 0; i < 10; i++) {
    button(c, labels[i], act_open, targets[i]);
    // In a race of the player's own, an addition: the same race from the
    // gate again (after a bad start or a fall, without setting it up anew).
    if (i == 0 && race_can_restart() && local_race_running()) button(c, "Restart Race", act_restart_race);
  }
}

// "Customize Controls" is moved to the right half of the first row, so left and right move between
// it and the back button through row_neighbour.
void build_help() {
  Column c = column(0.5f, 15);
  button(c, "Back to Main Menu", act_back, menu_main);
  Item &controls = button(c, "Customize Controls", act_open, menu_controls);
  controls.x = 16.5f;
  controls.y = first_item_top;
}

// Items are added top to bottom, so their order is the order up and down select them: back, Start,
// the track (through the chooser), record, skill and the two sliders.
void build_new_race() {
  GameSettings &g = game_settings();
  Column c = column(0.25f, 12);
  button(c, "Back to Main Menu", act_back, menu_main);
  button(c, "Start", act_new_race).green = 1;
  choice(c, &g.track, act_none, 1);
  choice(c, &g.record);
  choice(c, &g.skill);
  slider(c, &g.minutes);
  slider(c, &g.laps);
  // Forty gates in two columns of twenty, closer together than other items.
  for (int col = 0; col < 2; col++) {
    // Gate columns start at 12.75 and 22.5 and are 9.5 wide, so the right one ends exactly at 32.
    // Twenty rows 1.05 apart from -0.6 put the last top at -20.55.
    Column gc = {12.75f + col * 9.75f, 9.5f, -0.6f, 1.05f, 0.875f, 0.38f};
    for (int k = 0; k < 20; k++) choice(gc, &g.gates[col * 20 + k]);
  }
}

// The same layout as the main menu's column, centred at x 16.
void build_time_trial() {
  GameSettings &g = game_settings();
  Column c = column(8.5f, 15);
  button(c, "Back to Main Menu", act_back, menu_main);
  button(c, "Start", act_time_trial).green = 1;
  choice(c, &g.track, act_none, 1);
  slider(c, &g.ghost_fade_distance);
  choice(c, &g.time_trial_abort).label_fraction = 0.66f;  // a long label, a "Yes" or "No"
}

// The demo list: the fixed items in a row, the pager, then the page's
// demos as a table (when, track, race, riders, name) and "Next Page" last
// in item order, beside "Prev Page".
constexpr float demo_rows_top = -4.3f, demo_row_h = 0.8f, demo_row_step = 0.9f;
// The list's right edge keeps clear of the track map in the top corner.
float playback_right() { return race_screen_top_right(menu.width, menu.height); }
// half splits the list width into two buttons with a one-unit gap. For example, right = 31.5 gives
// half = 15: the back button spans 0.5 to 15.5 and the mode choice spans 16.5 to 31.5 on the same
// row.
void build_playback() {
  GameSettings &g = game_settings();
  float right = playback_right(), half = (right - 0.5f - 1) / 2;
  Column c = column(0.5f, half);
  button(c, "Back to Main Menu", act_back, menu_main);
  Item &mode = choice(c, &g.playback_mode);
  mode.x = right - half;
  mode.y = first_item_top;
  // Spacing 0 keeps both pager buttons on the one row below the back button, 6 units wide at each
  // end.
  Column pager = {0.5f, 6, first_item_top - item_spacing, 0, 1, 0.5f};
  button(pager, "Prev Page", act_prev_page);
  int count = demo_list_count();
  // Demos are paged by chooser_page_size; the loop stops at count, so the last page may be short.
  int first = menu.demo_page * chooser_page_size;
  Column rows = {0.5f, right - 0.5f, demo_rows_top, demo_row_step, demo_row_h, 0.5f};
  for (int k = 0; k < chooser_page_size && first + k < count; k++) {
    Item &it = button(rows, demo_list_entry(first + k)->name, act_demo);
    it.index = first + k;
    // Stored as index + 1 so that 0 marks an ordinary button; draw_item draws a demo row whenever
    // it is nonzero.
    it.demo = first + k + 1;
    // Alternates 1 and 2, which pick the two striped list styles.
    it.list_row = 1 + k % 2;
  }
  // Added after the rows so it comes last in item order, but placed at the right end of the pager
  // row.
  button(pager, "Next Page", act_next_page).x = right - 6;
}

// Up to twelve series go in the left column under the back and "Prev Page" buttons, and the rest
// in the right column. "Prev Page" appears only after the first page and "Next Page" only before
// the last, which is why activate rebuilds before restoring the selection.
void build_series() {
  Column c = column(0.5f, 15);
  button(c, "Back to Main Menu", act_back, menu_main);
  int pages = chooser_pages(series_count());
  if (menu.series_page > 0) button(c, "Prev Page", act_prev_page);
  Column right = column(16.5f, 15);
  int first = menu.series_page * chooser_page_size;
  for (int k = 0; k < chooser_page_size && first + k < series_count(); k++) {
    Column &col = k < 12 ? c : right;
    Item &it = button(col, series_at(first + k)->title, act_series);
    it.index = first + k;
    it.list_row = 1 + k % 2;
  }
  // "Next Page" goes under the right column when more than twelve series remain from this page's
  // first, and under the left one otherwise.
  if (menu.series_page < pages - 1) button(series_count() - first > 12 ? right : c, "Next Page", act_next_page);
}

// The results and standings screens lay out their own buttons.
void build_race_screen(const ScreenButton *buttons, int n) {
  Column c = column(0, 1);
  for (int i = 0; i < n; i++) {
    const ScreenButton &b = buttons[i];
    Item &it = button(c, b.label, act_race_screen);
    it.index = b.action;
    it.green = b.green;
    it.x = b.box.x0;
    it.y = b.box.top;
    it.w = b.box.x1 - b.box.x0;
    it.h = b.box.top - b.box.bottom;
  }
}

void build_standings() {
  // The returned count says how many of the buttons were filled in.
  ScreenButton buttons[max_screen_buttons];
  build_race_screen(buttons, standings_screen_buttons(menu.width, menu.height, buttons));
}

void build_results() {
  ScreenButton buttons[max_screen_buttons];
  build_race_screen(buttons, results_screen_buttons(menu.width, menu.height, buttons));
}

// A connected player sees "Disconnect" on the same button; connect_action decides by the same
// test.
void build_multiplayer() {
  GameSettings &g = game_settings();
  Column c = column(0.5f, 15);
  button(c, "Back to Main Menu", act_back, menu_main);
  button(c, net_connected() ? "Disconnect" : "Connect", act_connect);
  button(c, "Request Restart", act_restart);
  c.w = 22;
  // Widening the column lets the server field hold long host names; it takes up to 127 characters
  // in insert mode.
  text_field(c, &g.server_name, 127, 1).label_fraction = 0.25f;
}

void build_bike_setup() {
  SetupSettings &s = setup_settings();
  Column c = column(0.5f, 15);
  button(c, "Back to Main Menu", act_back, menu_main);
  button(c, "Suspension and Gearing", act_open, menu_suspension);
  button(c, "Advanced Stability Setup", act_open, menu_stability);
  choice(c, &s.bike, act_bike, 1);
  text_field(c, &s.name, 63, 1, act_rider_info);
  text_field(c, &s.number, 3, 0, act_rider_info);
  static const char *titles[gear_count] = {"Choose Riding Gear", "Choose Helmet", "Choose Bike Graphics",
                                           "Choose Wheel Graphics"};
  (void)titles;
  // Each family's choice opens the chooser. index is the family, which open_chooser uses for the
  // title and value_changed uses for gear_changed.
  for (int f = 0; f < gear_count; f++) choice(c, &menu.gear[f].choice, act_gear, 1).index = f;
  // The sliders' labels are long and their numbers short.
  c.label_fraction = 0.58f;
  // act_stability: a new whole number re-sets the fifteen advanced values; see value_changed.
  slider(c, &s.stability, act_stability);
  slider(c, &s.auto_clutch_rpms, act_setup);
  slider(c, &s.brake_torque, act_setup);
  slider(c, &s.rear_brake_torque, act_setup);
  slider(c, &s.max_dab_speed, act_setup);
  Column r = column(16.5f, 15);
  Choice *flags[] = {&s.arcade,    &s.front_brake, &s.rear_brake,   &s.stop_wheelies,    &s.auto_shift,
                     &s.auto_dab,  &s.sticky_dab,  &s.auto_align,   &s.reverse_steering, &s.lean_indicator};
  // The file order differs from the menu's: "Realign After Fall" comes before
  // "Reversed Steering" and after "Sticky Sit/Dab".
  Choice *order[] = {flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6], flags[7], flags[8], flags[9]};
  // Every flag is act_setup, so each change is reapplied to the locally driven bike at once.
  for (Choice *ch : order) choice(r, ch, act_setup);
}

// Physical values of seven suspension sliders, as the bike model computes them.
void physical_values() {
  // Clears all seven first, so without a viewed bike or its catalogue entry no grey values are
  // shown.
  for (auto &p : menu.physical) p[0] = 0;
  Slot *slot = race_slot(race_state().viewed_slot);
  if (!slot || !slot->bike) return;
  const BikeInfo *info = bike_info(slot->bike->model);
  if (!info) return;
  const SetupSettings &s = setup_settings();
  // Treats adj as a percentage of the way from a to b: with a 10, b 20 and adj 50 it gives 15.
  auto lerp = [](float a, float b, double adj) { return a + (b - a) * static_cast<float>(adj * 0.01); };
  // Rates in lbf/ft and lengths in feet, shown in kg/mm and mm.
  constexpr float kg_mm_per_lbf_ft = 0.45359237f / 304.8f;
  constexpr float mm_per_ft = 304.8f;
  snprintf(menu.physical[0], 48, "%.3f kg/mm",
           lerp(info->fork_spring_min, info->fork_spring_max, s.fork_spring_rate_adjustment.value) * kg_mm_per_lbf_ft);
  snprintf(menu.physical[1], 48, "%.2f mm",
           lerp(info->fork_preload_min, info->fork_preload_max, s.fork_preload_adjustment.value) * mm_per_ft);
  snprintf(menu.physical[2], 48, "%.2f mm",
           lerp(info->fork_air_gap_min, info->fork_air_gap_max, s.fork_oil_level_adjustment.value) * mm_per_ft);
  snprintf(menu.physical[3], 48, "%.2f kg/mm",
           lerp(info->shock_spring_min, info->shock_spring_max, s.shock_spring_rate_adjustment.value) * kg_mm_per_lbf_ft);
  snprintf(menu.physical[4], 48, "%.2f mm",
           lerp(info->shock_preload_min, info->shock_preload_max, s.shock_preload_adjustment.value) * mm_per_ft);
  // Sprockets are not interpolated: the adjustment is added to the catalogue's tooth count.
  snprintf(menu.physical[5], 48, "%.2f teeth", info->front_sprocket + s.front_sprocket_adjustment.value);
  snprintf(menu.physical[6], 48, "%.2f teeth", info->rear_sprocket + s.rear_sprocket_adjustment.value);
}

// physical_values runs first, because the slider items keep pointers into menu.physical.
void build_suspension() {
  SetupSettings &s = setup_settings();
  physical_values();
  // Twenty-one rows: one column, a little closer than usual; the longest
  // label ("Shock High Speed Compression Damping") sets the label box.
  Column c = {2, 22, -0.75f, 1.06f, 0.9f, 0.6f};
  button(c, "Back to Bike Setup Menu", act_back, menu_bike_setup);
  Slider *sliders[] = {&s.fork_compression_adjustment,
                       &s.fork_slow_compression_adjustment,
                       &s.fork_rebound_adjustment,
                       &s.fork_slow_rebound_adjustment,
                       &s.fork_spring_rate_adjustment,
                       &s.fork_preload_adjustment,
                       &s.fork_oil_level_adjustment,
                       &s.shock_compression_adjustment,
                       &s.shock_slow_compression_adjustment,
                       &s.shock_rebound_adjustment,
                       &s.shock_slow_rebound_adjustment,
                       &s.shock_spring_rate_adjustment,
                       &s.shock_preload_adjustment,
                       &s.front_sprocket_adjustment,
                       &s.rear_sprocket_adjustment,
                       &s.rider_yspring,
                       &s.rider_ydamping,
                       &s.rider_zspring,
                       &s.rider_zdamping,
                       &s.rider_mass_distribution};
  // Maps each slider's position in sliders to a slot of menu.physical, or -1 for none. Entry 4,
  // the fork spring rate, shows physical[0].
  static const int physical_of[20] = {-1, -1, -1, -1, 0, 1, 2, -1, -1, -1, -1, 3, 4, 5, 6, -1, -1, -1, -1, -1};
  for (int i = 0; i < 20; i++) {
    Item &it = slider(c, sliders[i], act_setup);
    // An empty physical string leaves physical null, so draw_item draws no grey band.
    if (physical_of[i] >= 0 && menu.physical[physical_of[i]][0]) it.physical = menu.physical[physical_of[i]];
  }
}

// Sixteen rows 1.3 apart from -0.75: the last top is at -20.25.
void build_stability() {
  SetupSettings &s = setup_settings();
  Column c = column(5, 22);
  c.spacing = 1.3f;
  c.top = -0.75f;
  button(c, "Back to Bike Setup Menu", act_back, menu_bike_setup);
  Slider *sliders[] = {&s.leveling,          &s.roll_damping,          &s.roll_limit_angle,      &s.roll_limit_factor,
                       &s.steering_damping,  &s.steering_strength,     &s.max_steering_force,    &s.direct_steering,
                       &s.slow_damping_speed, &s.slow_damping_factor,  &s.land_damping_falloff,  &s.land_damping_factor,
                       &s.full_lock_speed,   &s.restricted_lock_speed, &s.restricted_lock};
  for (Slider *sl : sliders) slider(c, sl, act_setup);
}

// Customize Controls: the riding controls on the left, the race's on the
// right, each row its label, its key box and its pad box, under the column
// headings "Key" and "Pad" (drawn with the screen).
const int control_order[] = {bind_throttle, bind_front_brake, bind_rear_brake, bind_left,
                             bind_right,    bind_clutch,      bind_upshift,    bind_downshift,
                             bind_dab,      bind_back_up,     bind_lean_forward, bind_lean_backward,
                             bind_pause,    bind_step,        bind_rewind,     bind_skip,
                             bind_prev,     bind_next,        bind_console,    bind_screenshot,
                             bind_put_back};
// The left column takes the first half, rounded up: 21 controls give 11 rows on the left and 10 on
// the right.
constexpr int control_rows = (control_count + 1) / 2;
// A control added to the bindings without a place in control_order stops the build here.
static_assert(sizeof control_order / sizeof control_order[0] == control_count, "every control has its row");
constexpr float controls_x[2] = {0.25f, 16.25f};
constexpr float controls_label_w = 5.5f, controls_key_w = 4.75f, controls_pad_w = 5.25f;
// The "Key" and "Pad" headings sit on the row below the back button, at -2.375.
constexpr float controls_heading_top = first_item_top - item_spacing;

// Items come in this order: the back button, then for each control its key box followed by its pad
// box.
void build_controls() {
  Column c = column(controls_x[0], controls_label_w + controls_key_w + controls_pad_w);  // in line with the rows
  button(c, "Back to Main Menu", act_back, menu_main);
  for (int i = 0; i < control_count; i++) {
    // Controls at index control_rows and beyond go to the right column: i = 11 is side 1, row 0.
    int side = i < control_rows ? 0 : 1, row = side == 0 ? i : i - control_rows;
    Column col = column(controls_x[side], controls_label_w + controls_key_w);
    // Row 0 sits one spacing under the headings: -2.375 - 1.375 = -3.75.
    col.top = controls_heading_top - item_spacing * (1 + row);
    // The label takes 5.5 of the key item's 10.25 units, so the key box starts exactly where the
    // "Key" heading does.
    col.label_fraction = controls_label_w / (controls_label_w + controls_key_w);
    Item &key = add(col, item_binding, key_binding(control_order[i])->label);
    key.binding = control_order[i];
    // The pad box has no label box of its own: its row's label says it.
    col = column(controls_x[side] + controls_label_w + controls_key_w, controls_pad_w);
    col.top = controls_heading_top - item_spacing * (1 + row);
    // With no label box, draw_labelled draws only the value box, spanning the pad column's full
    // 5.25 units.
    col.label_fraction = 0;
    Item &pad = add(col, item_binding, key_binding(pad_binding(control_order[i]))->label);
    pad.binding = pad_binding(control_order[i]);
  }
}


// Left column: navigation, a blank row, the four presets, the video mode, and two yes/no choices.
void build_graphics() {
  GameSettings &g = game_settings();
  Column c = column(0.5f, 15);
  button(c, "Back to Main Menu", act_back, menu_main);
  button(c, "Advanced Graphics Setup", act_open, menu_advanced_graphics);
  // draw_graphics_extras writes the preset status into this skipped row, at first_item_top - 2 *
  // item_spacing.
  c.top -= item_spacing;  // room for "Current Settings: ..."
  button(c, "Use Compatibility Settings", act_preset).index = graphics_compatibility;
  button(c, "Use High FPS Settings", act_preset).index = graphics_high_fps;
  button(c, "Use Normal Settings", act_preset).index = graphics_normal;
  button(c, "Use High Detail Settings", act_preset).index = graphics_high_detail;
  choice(c, &g.video_mode);
  button(c, "Switch To Selected Mode Now", act_switch_mode);
  choice(c, &g.hide_rider).label_fraction = 0.62f;  // long labels, "Yes" or "No"
  choice(c, &g.rigid_camera).label_fraction = 0.62f;
  Column r = column(16.5f, 15);
  // These carry no action: value_changed does nothing for them, and the settings alone hold the
  // new values.
  Slider *sliders[] = {&g.fov, &g.first_person_height, &g.first_person_angle, &g.third_person_height,
                       &g.third_person_distance, &g.volume, &g.comp_volume};
  for (Slider *s : sliders) slider(r, s);
}

// Only roost density and reflections are act_live_graphics; the others change the settings alone.
void build_advanced_graphics() {
  GameSettings &g = game_settings();
  Column c = column(6, 17);
  c.label_fraction = 0.6f;
  button(c, "Back to Graphics/Sound Menu", act_back, menu_graphics);
  slider(c, &g.ground_detail);
  slider(c, &g.ground_texture_detail);
  choice(c, &g.ground_texture_dim);
  choice(c, &g.ground_mipmaps);
  choice(c, &g.texture_compress);
  choice(c, &g.render_texture);
  choice(c, &g.use_shader);
  slider(c, &g.model_detail);
  slider(c, &g.model_texture_detail);
  // Copied into active_graphics by value_changed as soon as it changes.
  slider(c, &g.roost_density, act_live_graphics);
  slider(c, &g.reshade_delay);
  choice(c, &g.lens_flare);
  choice(c, &g.reflections, act_live_graphics);
}

// There is always one button per page slot. Slots past the last entry get an empty label and index
// -1, which keeps the layout fixed; activation ignores them and hover and row moves skip them.
void build_chooser() {
  Chooser &ch = menu.chooser;
  Column c = {6, 20, -0.6f, 0.95f, 0.85f, 0.5f};
  button(c, "Cancel", act_chooser_cancel);
  button(c, "Prev Page", act_prev_page);
  int count = ch.choice ? ch.choice->count : 0;
  int first = ch.page * chooser_page_size;
  // The number of entries that actually exist on this page.
  int shown = chooser_page_entries(count, ch.page);
  for (int k = 0; k < chooser_page_size; k++) {
    Item &it = button(c, k < shown ? choice_shown_text(ch.choice, first + k) : "", act_chooser_pick);
    it.index = k < shown ? first + k : -1;
    it.list_row = 1 + k % 2;
  }
  button(c, "Next Page", act_next_page);
}

// Items are recreated from scratch on every call. Key handling, hover, drawing and every query
// call it, so positions always match the current settings, page and window size.
void build() {
  menu.count = 0;
  switch (menu.screen) {
    case menu_main: build_main(); break;
    case menu_new_race: build_new_race(); break;
    case menu_playback: build_playback(); break;
    case menu_series: build_series(); break;
    case menu_standings: build_standings(); break;
    case menu_time_trial: build_time_trial(); break;
    case menu_multiplayer: build_multiplayer(); break;
    case menu_bike_setup: build_bike_setup(); break;
    case menu_graphics: build_graphics(); break;
    case menu_controls: build_controls(); break;
    case menu_suspension: build_suspension(); break;
    case menu_stability: build_stability(); break;
    case menu_advanced_graphics: build_advanced_graphics(); break;
    case menu_chooser: build_chooser(); break;
    case menu_help: build_help(); break;
    case menu_results: build_results(); break;
    default: break;
  }
  // Window-pixel rectangles: one unit is a 24th of the height; the 32-unit
  // area is centred.
  float unit = menu.height > 0 ? menu.height / frame_lines : 1;
  float ox = menu.width > 0 ? (menu.width / unit - 32) / 2 : 0;
  auto px = [&](float x) { return (ox + x) * unit; };
  auto py = [&](float y) { return (1 - y) * unit; };
  for (int i = 0; i < menu.count; i++) {
    Item &it = menu.items[i];
    it.rect = {px(it.x), py(it.y), px(it.x + it.w), py(it.y - it.h)};
    // A button has no label box, so its value rect starts at its left edge.
    float split = it.kind == item_button ? it.x : it.x + it.w * it.label_fraction;
    it.value_rect = {px(split), it.rect.y0, it.rect.x1, it.rect.y1};
    if (it.kind == item_slider) {
      // "%.2f" takes the first part of the value box, the bar the rest.
      float v0 = split + 0.125f, v1 = it.x + it.w - 0.125f;
      float number = (v1 - v0) * 0.4f;
      if (number > 3.5f) number = 3.5f;
      it.bar_x0 = px(v0 + number + 0.125f);
      it.bar_x1 = px(v1);
    }
  }
}

// --- actions -------------------------------------------------------------------------------

void open_chooser(Item &it) {
  Chooser &ch = menu.chooser;
  ch.choice = it.choice;
  ch.return_screen = menu.screen;
  ch.return_selection = menu.selection;
  ch.page = 0;
  if (it.choice == &game_settings().track) ch.title = "Choose Track";
  else if (it.choice == &setup_settings().bike) ch.title = "Choose Bike";
  else if (it.action == act_gear) {
    static const char *titles[gear_count] = {"Choose Riding Gear", "Choose Helmet", "Choose Bike Graphics",
                                             "Choose Wheel Graphics"};
    ch.title = titles[it.index];
  } else ch.title = "Choose";
  // menu_open also stacks the calling screen, so esc from the chooser goes back there too.
  menu_open(menu_chooser);
}

// The follow-up for an item whose value changed, chosen by its action. act_none and the other
// actions do nothing.
void value_changed(const Item &it) {
  switch (it.action) {
    case act_setup: reapply_setup(); break;
    case act_stability:
      // Only a change of the whole number re-sets the fifteen values, so that
      // hand-tuned advanced values survive a fractional change.
      if (static_cast<int>(it.slider->value) != menu.stability_before) apply_stability(static_cast<int>(it.slider->value));
      reapply_setup();
      break;
    case act_bike:
      // The bike-graphics family depends on the bike, so it is rebuilt and reset to its first
      // texture.
      menu_rebuild_bike_graphics();
      rider_info_changed();
      break;
    case act_gear:
      gear_changed(it.index);
      rider_info_changed();
      break;
    case act_rider_info: rider_info_changed(); break;
    case act_live_graphics: {
      ActiveGraphics &active = active_graphics();
      const GameSettings &g = game_settings();
      // The live values are copied from the settings themselves, so both update whichever of the
      // two changed.
      active.roost_density = static_cast<int>(g.roost_density.value);
      active.reflections = g.reflections.selected;
      break;
    }
    default: break;
  }
}

// Entry 1 switches to a window of the configured xres and yres, with last argument 0. Entry 0
// passes 0 by 0 with 1. Later entries parse their text, so "1280x720" gives 1280 and 720; if that
// text does not parse, both stay 0.
void switch_video_mode() {
  GameSettings &g = game_settings();
  if (!menu.window) return;
  if (g.video_mode.selected == 1) {
    window_set_mode(menu.window, g.xres, g.yres, 0);
    return;
  }
  int w = 0, h = 0;
  if (g.video_mode.selected > 1) sscanf(choice_text(&g.video_mode), "%dx%d", &w, &h);
  window_set_mode(menu.window, w, h, 1);
}

void connect_action() {
  GameSettings &g = game_settings();
  if (net_connected()) {
    net_disconnect();  // phase 15, or at once "Disconnected" and a reset
    return;
  }
  // Nothing to connect to: the menu stays (an empty host would only time out).
  if (!g.server_name.text[0]) return;
  // The name goes into the history before connecting, and page-up recall starts from the newest
  // again.
  push_server_history(g.server_name.text);
  menu.history_cursor = -1;
  // The menu closes before net_connect, so the race view shows while connecting.
  menu_open(menu_none);
  net_connect(g.server_name.text);
}

// The playability check comes before leave_server, so a bad file leaves the connection and the
// menu as they were.
void start_playback(int index) {
  GameSettings &g = game_settings();
  const DemoListEntry *demo = demo_list_entry(index);
  if (!demo) return;
  // A file that is no demo: the warning says why and the list stays open.
  if (!demo_check_playable(demo->path)) return;
  leave_server();
  int gates[playback_gate_count];
  // The gate choices are passed as their selected indexes.
  for (int k = 0; k < playback_gate_count; k++) gates[k] = g.gates[k].selected;
  PlaybackSetup setup;
  demo_playback_setup(demo->path, g.playback_mode.selected, gates, g.record.selected == 1, &setup);
  menu_open(menu_none);
  // The finish time is in tics: 5 minutes is 300 seconds' worth of tics.
  int finish = static_cast<int>(g.minutes.value * 60 * tics_per_second);
  race_reset(setup.kinds, 1, setup.record, finish, setup.laps, g.skill.selected);
}

void race_screen_action(int action) {
  switch (action) {
    // The series and event are read before the race restarts. The rerun is marked as practice
    // again only when race_again succeeds and the race belonged to a series.
    case screen_race_again: {
      int series = series_race_series(), event = series_race_event();
      leave_server();
      menu_open(menu_none);
      if (race_again() && series >= 0) series_race_is_practice(series, event);
      break;
    }
    case screen_next_event: {
      select_series(series_race_series());
      // An event the robots are still finishing counts as it stands now.
      finish_series_event();
      // A nonzero result means an event started and the menu closes. Otherwise the standings are
      // shown.
      int started = start_series_event(0);
      if (started != 0) {
        menu_open(menu_none);
      } else {
        menu_open(menu_standings);
        race_screen_opened();
      }
      break;
    }
    case screen_standings:
      select_series(series_race_series());
      menu_open(menu_standings);
      race_screen_opened();
      break;
    case screen_main_menu: menu_open(menu_main); break;
    case screen_back_to_series: menu_open(menu_series); break;
    case screen_enter_event:
    case screen_practice_event:
      // The practice button starts the same event with a true practice flag.
      if (start_series_event(action == screen_practice_event) != 0) menu_open(menu_none);
      break;
    case screen_reset_points: reset_series_points(); break;
    case screen_prev_page: race_screen_page(-1); break;
    case screen_next_page: race_screen_page(1); break;
    default: break;
  }
}

// What a button does. Most actions that start a race close the menu before starting it.
void activate(Item &it) {
  switch (it.action) {
    case act_open:
      if (it.target == menu_playback) {
        // The race being left is finished as a recording, so it is listed.
        demo_close_race_recording();
        hovl_log("Playback Race lists %d demos\n", demo_list_refresh(0));
        // A new listing always opens on its first page; so does the series list below.
        menu.demo_page = 0;
      }
      if (it.target == menu_series) menu.series_page = 0;
      menu_open(it.target);
      break;
    case act_back: menu_open(it.target); break;
    case act_new_race:
      leave_server();
      menu_open(menu_none);
      race_new_from_settings();
      break;
    case act_time_trial: {
      leave_server();
      menu_open(menu_none);
      const GameSettings &g = game_settings();
      // A time trial never ends; it records its own laps.
      race_reset(nullptr, 0, 0, 0, 1000, g.skill.selected);
      break;
    }
    case act_prev_page:
    case act_next_page: {
      int step = it.action == act_next_page ? 1 : -1;
      // The page number and entry count belong to the open screen: demos, series, or otherwise the
      // chooser's choice.
      int *page = menu.screen == menu_playback ? &menu.demo_page
                  : menu.screen == menu_series ? &menu.series_page
                                               : &menu.chooser.page;
      int count = menu.screen == menu_playback ? demo_list_count()
                  : menu.screen == menu_series ? series_count()
                                               : (menu.chooser.choice ? menu.chooser.choice->count : 0);
      // Clamped to the existing pages, so "Next Page" on the last page stays there.
      int next = *page + step, pages = chooser_pages(count);
      if (next < 0) next = 0;
      if (next > pages - 1) next = pages - 1;
      *page = next;
      if (menu.screen == menu_series) {
        // The hidden buttons move the items: stay on the one just used, if shown.
        build();
        // After "Next", the last item is selected ("Next Page" when it is still shown); after
        // "Prev", item 1 ("Prev Page" when shown, else the first series).
        int want = step > 0 ? menu.count - 1 : 1;
        if (want >= menu.count) want = menu.count - 1;
        menu.selection = want;
      }
      break;
    }
    case act_demo: start_playback(it.index); break;
    case act_series:
      select_series(it.index);
      menu_open(menu_standings);
      race_screen_opened();
      break;
    case act_race_screen: race_screen_action(it.index); break;
    case act_connect: connect_action(); break;
    case act_restart_race:
      menu_open(menu_none);
      race_restart();
      break;
    case act_restart:
      // Only while racing online; otherwise the button does nothing and the menu stays.
      if (net_connected() && net_phase() == net_phase_racing) {
        net_request_restart();
        menu_open(menu_none);
      }
      break;
    case act_preset: apply_graphics_preset(it.index); break;
    case act_switch_mode: switch_video_mode(); break;
    case act_chooser_cancel: {
      // Read before menu_open, which sets the selection to 0; the chooser's saved item is restored
      // afterwards.
      int back = menu.chooser.return_selection;
      menu_open(menu.chooser.return_screen);
      menu.selection = back;
      break;
    }
    case act_chooser_pick: {
      // The empty slots of a short page carry index -1 and do nothing.
      if (it.index < 0 || !menu.chooser.choice) break;
      // Works on a copy of the chooser, so the return screen and item used are the ones saved when
      // the list was opened.
      Chooser ch = menu.chooser;
      ch.choice->selected = it.index;
      menu_open(ch.return_screen);
      menu.selection = ch.return_selection;
      // Rebuilding gives the return screen's items, so the choice that opened the chooser gets its
      // follow-up: a new bike, for one, rebuilds the bike graphics.
      build();
      if (menu.selection < menu.count) value_changed(menu.items[menu.selection]);
      break;
    }
    default: break;
  }
}

// "page up"/"page down" in the "Server" field walk the history. Returns 1
// when the key was used.
int server_history_key(int code) {
  const MenuKeys &k = menu_keys();
  GameSettings &g = game_settings();
  if (code == k.page_up && k.page_up >= 0) {
    int next = menu.history_cursor + 1;
    if (menu.history_cursor < 0 && strcmp(g.server_name_hist[0].text, g.server_name.text) == 0) next = 1;
    if (next >= server_history_count || !g.server_name_hist[next].text[0]) return 0;
    menu.history_cursor = next;
    set_text(&g.server_name, g.server_name_hist[next].text);
    menu.text_cursor = static_cast<int>(strlen(g.server_name.text));
    return 1;
  }
  if (code == k.page_down && k.page_down >= 0) {
    // Page down on the player's own text is used up with no change.
    if (menu.history_cursor < 0) return 1;
    menu.history_cursor--;
    // Stepping from entry 0 back to -1 leaves the text as it is.
    if (menu.history_cursor >= 0) {
      set_text(&g.server_name, g.server_name_hist[menu.history_cursor].text);
      menu.text_cursor = static_cast<int>(strlen(g.server_name.text));
    }
    return 1;
  }
  return 0;
}

// The nearest item beside `index` in `direction` (+1 right, -1 left) whose
// row overlaps its own; -1 when there is none.
int row_neighbour(int index, int direction) {
  const Item &from = menu.items[index];
  float centre = from.x + from.w / 2;
  int best = -1;
  float best_distance = 0;
  for (int i = 0; i < menu.count; i++) {
    const Item &it = menu.items[i];
    if (i == index || (it.kind == item_button && (!it.label || !it.label[0]))) continue;
    // Vertical spans must overlap; edges that only touch do not count. An item spanning -1 to -2
    // does not share a row with one whose top is at -2.
    if (it.y - it.h >= from.y || it.y <= from.y - from.h) continue;  // not on the same row
    float distance = (it.x + it.w / 2 - centre) * static_cast<float>(direction);
    if (distance <= 0) continue;
    if (best < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

// Space always activates, even when no enter key is resolved.
bool is_activate(int code) {
  const MenuKeys &k = menu_keys();
  return (k.enter >= 0 && code == k.enter) || (k.keypad_enter >= 0 && code == k.keypad_enter) || code == ' ';
}

// press means the key code is the pointer button; inside means the pointer is over the whole item.
void item_key(Item &it, int code) {
  const MenuKeys &k = menu_keys();
  bool press = k.cursor_left >= 0 && code == k.cursor_left;
  bool inside = rect_contains(it.rect, menu.pointer_x, menu.pointer_y);
  switch (it.kind) {
    case item_button:
      // A button takes Enter, space or a click on itself.
      if (is_activate(code) || (press && inside)) activate(it);
      break;
    case item_choice: {
      // Enter or a click opens the chooser. Space is not tested here, so it falls through to
      // choice_key like on any other choice.
      if (it.chooser && ((code == k.enter && k.enter >= 0) || (code == k.keypad_enter && k.keypad_enter >= 0) ||
                         (press && inside))) {
        open_chooser(it);
        break;
      }
      // A click elsewhere on the screen leaves the selected choice alone.
      if (press && !inside) break;
      // A click is passed as key code 0 with the click flag, so choice_key can tell it from a
      // typed key.
      if (choice_key(it.choice, &menu.typed, press ? 0 : code, press && inside)) value_changed(it);
      break;
    }
    case item_slider: {
      // '*' on the Stability slider opens the advanced screen instead of changing the value.
      if (it.action == act_stability && code == '*') {
        menu_open(menu_stability);
        break;
      }
      menu.stability_before = static_cast<int>(it.slider->value);
      // The pointer counts as near the bar within 15 pixels of either end, but only inside the
      // item's own row.
      bool row = menu.pointer_y >= it.rect.y0 && menu.pointer_y < it.rect.y1;
      bool near = row && menu.pointer_x >= it.bar_x0 - 15 && menu.pointer_x <= it.bar_x1 + 15;
      if (slider_key(it.slider, code, menu.pointer_x, it.bar_x0, it.bar_x1, near)) value_changed(it);
      break;
    }
    case item_text: {
      // The first key in a field it does not own moves the cursor to the end of the text.
      if (menu.cursor_owner != it.text) {
        menu.cursor_owner = it.text;
        menu.text_cursor = static_cast<int>(strlen(it.text->text));
      }
      // The Server field gives page up and down to the history first.
      if (it.text == &game_settings().server_name && server_history_key(code)) break;
      if (text_key(it.text, it.max_length, it.insert != 0, &menu.text_cursor, code)) value_changed(it);
      break;
    }
    case item_binding:
      // A click must hit the value box, not the label. Space does not start a capture here.
      if (((code == k.enter && k.enter >= 0) || (code == k.keypad_enter && k.keypad_enter >= 0)) ||
          (press && rect_contains(it.value_rect, menu.pointer_x, menu.pointer_y)))
        start_binding_capture(it.binding, menu.clock);
      break;
  }
}

// --- drawing -------------------------------------------------------------------------------

struct Style {
  float box[4], text[4];
};
const Style title_style = {{0, 0, 0, 0.25f}, {0.9f, 0.9f, 0.9f, 1}};
const Style item_style = {{0.5f, 0.5f, 0.5f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
const Style selected_style = {{0.9f, 0.9f, 0.9f, 0.8f}, {0, 0, 0, 1}};
const Style list_styles[2] = {{{0.2f, 0.2f, 0.2f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}},
                               {{0.3f, 0.3f, 0.3f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}}};
const Style start_style = {{0, 1, 0, 0.3f}, {0.9f, 0.9f, 0.9f, 0.8f}};
const Style start_selected_style = {{0, 1, 0, 0.8f}, {0.9f, 0.9f, 0.9f, 1}};
const Style available_style = {{0, 1, 0, 0.5f}, {0.9f, 0.9f, 0.9f, 1}};
const Style unavailable_style = {{1, 0, 0, 0.5f}, {0, 0, 0, 1}};

// Unpacks an RGBA array for draw_box.
void box(const float c[4], float x0, float top, float x1, float bottom) { draw_box(c[0], c[1], c[2], c[3], x0, top, x1, bottom); }

// Text inside a box of height h at `top`, shrunk to fit between x0 and x1.
void text_in(const float c[4], const char *text, float x0, float x1, float top, float h, bool centred) {
  draw_text_fitted(c, text, x0, x1, top, h, centred ? align_centre : align_left);
}

// Draws the label box in the title style and the value box inset by an eighth of the height on
// each side. A null value leaves the box empty, for sliders that draw their own contents.
void draw_labelled(const Item &it, const Style &value_style, const char *value) {
  float split = it.x + it.w * it.label_fraction;
  float bottom = it.y - it.h;
  if (it.label_fraction > 0) {
    box(title_style.box, it.x, it.y, split, bottom);
    text_in(title_style.text, it.label, it.x, split, it.y, it.h, false);
  }
  float inset = 0.125f * it.h;
  box(value_style.box, split + inset, it.y - inset, it.x + it.w - inset, bottom + inset);
  if (value) text_in(value_style.text, value, split + inset, it.x + it.w - inset, it.y - inset, it.h - 2 * inset, false);
}

// The playback list's columns (when, track, race, riders, name) as parts
// of the list's width; column c runs from demo_column(c) to demo_column(c + 1).
float demo_column(int c) {
  // Fractions of the list's width. With right at 31.5, the track column starts at 0.5 + 31 * 0.195
  // = 6.545.
  static const float split[6] = {0, 0.195f, 0.47f, 0.7f, 0.81f, 1};
  return 0.5f + (playback_right() - 0.5f) * split[c];
}

// A row of the demo list: what a player recognises a race by. The files
// the game names itself ("default", "default00"...) show no name.
void draw_demo_row(const Item &it, const Style &st) {
  // The row's demo index is stored as index + 1.
  const DemoListEntry *d = demo_list_entry(it.demo - 1);
  if (!d) return;
  char cells[5][160];
  // The "when" text is measured against the current wall-clock time.
  demo_when_text(d->modified, static_cast<long long>(time(nullptr)), cells[0], sizeof cells[0]);
  if (d->valid) {
    snprintf(cells[1], sizeof cells[1], "%.150s", track_display_name(d->track));
    race_length_text(d->finish_time, d->finish_laps, cells[2], sizeof cells[2]);
    snprintf(cells[3], sizeof cells[3], "%d %s", d->riders, d->riders == 1 ? "rider" : "riders");
  } else {
    // An unplayable demo shows its problem in the track column, which the drawing loop widens over
    // the race and riders columns.
    snprintf(cells[1], sizeof cells[1], "can't be played: %.120s", d->problem);
    cells[2][0] = cells[3][0] = 0;
  }
  snprintf(cells[4], sizeof cells[4], "%s", d->automatic ? "" : d->name);
  // Dark under the row's own colour, so the race behind does not show through.
  draw_box(0, 0, 0, 0.5f, it.x, it.y, it.x + it.w, it.y - it.h);
  box(st.box, it.x, it.y, it.x + it.w, it.y - it.h);
  for (int c = 0; c < 5; c++) {
    // The problem text runs up to the start of the name column.
    float x0 = demo_column(c), x1 = c == 1 && !d->valid ? demo_column(4) : demo_column(c + 1);
    if (!cells[c][0]) continue;
    // The name is indented half a unit and the riders count is right-aligned, matching the
    // headings.
    draw_text_fitted(st.text, cells[c], c == 4 ? x0 + 0.5f : x0, x1, it.y, it.h, c == 3 ? align_right : align_left);
  }
}

// Draws the table headings and the page line, or, for an empty list, three lines on how to record
// races.
void draw_playback_extras() {
  const float heads_colour[4] = {0.7f, 0.7f, 0.7f, 1};
  int count = demo_list_count();
  if (count == 0) {
    // An empty list says how to fill it.
    char kept[128];
    int backups = game_settings().demo_backups;
    if (backups > 0)
      snprintf(kept, sizeof kept, "here to watch again: the newest %d, older ones make way.", backups + 1);
    else
      snprintf(kept, sizeof kept, "here to watch again: the newest only (the console's /demobackups keeps more).");
    const char *lines[] = {"No recorded races yet.",
                           "Set Record Demo to Yes in New Race: every race you ride is then kept", kept};
    // The dark band spans the three lines, 1.1 units apart.
    draw_box(0, 0, 0, 0.5f, 0.5f, demo_rows_top + 0.25f, playback_right(), demo_rows_top - 3 * 1.1f);
    for (int i = 0; i < 3; i++)
      text_in(i == 0 ? title_style.text : item_style.text, lines[i], 0.5f, playback_right(), demo_rows_top - i * 1.1f,
              1, false);
    return;
  }
  static const char *const heads[5] = {"Recorded", "Track", "Race", "Riders", "Name"};
  for (int c = 0; c < 5; c++)
    draw_text_fitted(heads_colour, heads[c], c == 4 ? demo_column(c) + 0.5f : demo_column(c), demo_column(c + 1),
                     demo_rows_top + 0.75f, 0.7f, c == 3 ? align_right : align_left);
  char page[64];
  int pages = chooser_pages(count);
  // For example, "Page 1 of 3 (25 demos)".
  snprintf(page, sizeof page, "Page %d of %d (%d %s)", menu.demo_page + 1, pages, count, count == 1 ? "demo" : "demos");
  // Centred in the gap between "Prev Page" (0.5 to 6.5) and "Next Page" (right - 6 to right).
  text_in(item_style.text, page, 6.75f, playback_right() - 6.25f, first_item_top - item_spacing, 1, true);
}

// Style precedence: green first, then selection, then the list stripe, then the plain item. A
// selected list row therefore loses its stripe, while a green button keeps its colour.
void draw_item(const Item &it, bool selected, float ox, float unit) {
  const Style &st = it.green       ? (selected ? start_selected_style : start_style)
                    : selected     ? selected_style
                    : it.list_row  ? list_styles[it.list_row - 1]
                                   : item_style;
  char value[512];
  float bottom = it.y - it.h;
  switch (it.kind) {
    case item_button:
      if (it.demo) {
        draw_demo_row(it, st);
        break;
      }
      // Blank buttons draw nothing unless selected, when only their box appears.
      if (!it.label || !it.label[0]) {
        if (selected) box(st.box, it.x, it.y, it.x + it.w, bottom);
        break;
      }
      box(st.box, it.x, it.y, it.x + it.w, bottom);
      text_in(st.text, it.label, it.x, it.x + it.w, it.y, it.h, true);
      break;
    case item_choice:
      choice_display(it.choice, &menu.typed, value, sizeof value);
      draw_labelled(it, st, value);
      break;
    case item_text: {
      // A field that does not own the text cursor shows it at its end.
      int cursor = menu.cursor_owner == it.text ? menu.text_cursor : static_cast<int>(strlen(it.text->text));
      // While selected, the character at the cursor is drawn in red (a red
      // underscore past the end), so the text never shifts.
      const char *t = it.text->text;
      if (selected && t[cursor]) {
        // With "abc" and the cursor at 1, it draws "a", a red "b", then "c". The escape sequences
        // colour one character and then reset.
        snprintf(value, sizeof value, "%.*s\033[31m%c\033[0m%s", cursor, t, t[cursor], t + cursor + 1);
      } else if (selected) {
        snprintf(value, sizeof value, "%s\033[31m_\033[0m", t);
      } else {
        snprintf(value, sizeof value, "%s", t);
      }
      draw_labelled(it, st, value);
      break;
    }
    case item_binding:
      binding_display(it.binding, value, sizeof value);
      draw_labelled(it, st, value);
      break;
    case item_slider: {
      draw_labelled(it, st, nullptr);
      const Slider *s = it.slider;
      float inset = 0.125f * it.h;
      float split = it.x + it.w * it.label_fraction;
      // Undoes build()'s px(): pixels divided by unit, minus the offset, back to frame units.
      float b0 = it.bar_x0 / unit - ox, b1 = it.bar_x1 / unit - ox;
      slider_value_text(s, value, sizeof value);
      text_in(st.text, value, split + inset, b0, it.y - inset, it.h - 2 * inset, false);
      // The fill fraction is clamped to 0 to 1. A slider with no range shows an empty bar.
      double range = s->maximum - s->minimum;
      double f = range > 0 ? (s->value - s->minimum) / range : 0;
      if (f < 0) f = 0;
      if (f > 1) f = 1;
      // The bar is 2.5 insets in from top and bottom, thinner than the value box.
      float top = it.y - 2.5f * inset, low = bottom + 2.5f * inset;
      box(title_style.box, b0, top, b1, low);
      box(st.text, b0, top, b0 + (b1 - b0) * static_cast<float>(f), low);
      if (it.physical) {
        // On a dark band: grey alone vanishes against a bright sky.
        const float grey[4] = {0.5f, 0.5f, 0.5f, 0.8f};
        // The grey value sits in a band 6 units wide just right of the slider.
        draw_box(0, 0, 0, 0.5f, it.x + it.w + 0.125f, it.y, it.x + it.w + 6, bottom);
        text_in(grey, it.physical, it.x + it.w + 0.125f, it.x + it.w + 6, it.y, it.h, false);
      }
      break;
    }
  }
}

// Fully visible until the clock reaches 9, then fades out by 10: at 9.5 the alpha is 0.5.
void draw_notice_lines() {
  double alpha = 10 - menu.clock;
  if (alpha <= 0) return;
  if (alpha > 1) alpha = 1;
  // A 40-line frame makes the text smaller; 37 lines down puts it near the bottom.
  text_frame(40);
  float w = text_frame_width(40);
  float a = static_cast<float>(alpha);
  text_move(0, -37);
  draw_text_centred(1, 1, 1, a, 0, w, "Although this software depicts real objects and places, it is not");
  text_move(0, -1);
  draw_text_centred(1, 1, 1, a, 0, w, "endorsed by or affiliated with any of the subjects depicted.");
}

void draw_version() {
  if (!menu.version) return;
  text_frame(32);
  // Right-aligned, a quarter unit from the edge of a 32-line frame's bottom row.
  text_move(0, -31);
  draw_text_right(0.75f, 0.75f, 0.75f, 1, text_frame_width(32) - 0.25f, menu.version);
}

void draw_graphics_extras() {
  // Fills the row build_graphics left blank.
  text_in(title_style.text, graphics_preset_status(), 0.5f, 15.5f, first_item_top - 2 * item_spacing, 1, true);
  // Below the left column's eleven rows: -1 - 11 * 1.375 = -16.125.
  float y = first_item_top - 11 * item_spacing;
  const float red[4] = {1, 0.2f, 0.2f, 1};
  // A dark band under the notes: red and grey text must read over any scene.
  draw_box(0, 0, 0, 0.45f, 0.5f, y, 20.5f, y - 1 - 4 * 0.8f);
  text_in(red, "Some settings will not take effect until next restart", 0.5f, 31.5f, y, 1, false);
  const GlCaps &caps = gl_caps();
  // Null capability strings are shown as empty lines.
  const char *lines[4] = {"Driver info:", caps.vendor, caps.renderer, caps.version};
  for (int i = 0; i < 4; i++)
    text_in(item_style.text, lines[i] ? lines[i] : "", 0.5f, 31.5f, y - 1 - i * 0.8f, 0.75f / 0.75f * 0.75f, false);
}

// A green or red box 5.5 units wide, a quarter unit right of the item.
void draw_available(const Item &it, bool available) {
  const Style &st = available ? available_style : unavailable_style;
  float x0 = it.x + it.w + 0.25f, x1 = x0 + 5.5f;
  box(st.box, x0, it.y, x1, it.y - it.h);
  text_in(st.text, available ? "Available" : "Not Available", x0, x1, it.y, it.h, true);
}

void draw_advanced_graphics_extras() {
  const GameSettings &g = game_settings();
  const GlCaps &caps = gl_caps();
  for (int i = 0; i < menu.count; i++) {
    const Item &it = menu.items[i];
    // Render texture shows "Not Available" only when option 2 is chosen and framebuffer objects
    // are missing. Shaders need all three shader capabilities.
    if (it.choice == &g.render_texture) draw_available(it, !(g.render_texture.selected == 2 && !caps.framebuffer_object));
    if (it.choice == &g.use_shader) draw_available(it, caps.shader_objects && caps.fragment_shader && caps.vertex_shader);
  }
}

// Only while racing online; it fills the right half opposite the multiplayer buttons.
void draw_riders_table() {
  if (!net_connected() || net_phase() != net_phase_racing) return;
  float x = 17, y = first_item_top;
  static const char *heads[] = {"Slot", "Ping", "No.", "Bike", "Name"};
  static const float cols[] = {0, 2, 4.5f, 6.5f, 11};
  const float white[4] = {0.9f, 0.9f, 0.9f, 1};
  for (int c = 0; c < 5; c++) text_in(white, heads[c], x + cols[c], x + (c < 4 ? cols[c + 1] : 15), y, 0.8f, false);
  int row = 0;
  // Lists at most 24 rows. The player's own slot is listed even without rider info, filled from
  // the local settings.
  for (int s = 0; s < max_slots && row < 24; s++) {
    const RiderInfo *r = net_slot_rider(s);
    if (!r && s != net_my_slot()) continue;
    float top = y - 0.8f * (row + 1);
    // Even rows get a light stripe.
    if (row % 2 == 0) draw_box(1, 1, 1, 0.25f, x, top, x + 15, top - 0.8f);
    char cells[5][80];
    snprintf(cells[0], 80, "%d", s);
    // Ping in tics becomes milliseconds, with integer division.
    snprintf(cells[1], 80, "%d", net_slot_ping(s) * 1000 / tics_per_second);
    const SetupSettings &mine = setup_settings();
    snprintf(cells[2], 80, "%.60s", r ? r->number : mine.number.text);
    snprintf(cells[3], 80, "%.60s", r ? r->bike : choice_text(&mine.bike));
    snprintf(cells[4], 80, "%.60s", r ? r->name : mine.name.text);
    for (int c = 0; c < 5; c++) text_in(white, cells[c], x + cols[c], x + (c < 4 ? cols[c + 1] : 15), top, 0.8f, false);
    row++;
  }
}

// The oversized box darkens the whole view whatever the text frame is; the console uses a 54-line
// frame.
void draw_console() {
  draw_box(0, 0, 0, 0.75f, -1000, 1000, 1000, -1000);
  constexpr float lines = 54;
  text_frame(lines);
  int scroll = console_scroll();
  // The newest line at the bottom; notes only when asked for, dimmer.
  const char *shown[50];
  int kinds[50];
  // Up to 50 lines, with player lines only unless notes are switched on.
  int count = message_lines_of(console_notes_shown() ? message_kinds_all : message_kind_player, scroll, shown, kinds, 50);
  for (int i = 0; i < count; i++) {
    // When scrolled back, the top line becomes carets to show there is more below.
    const char *line = i == 0 && scroll > 0 ? "^    ^    ^    ^    ^" : shown[i];
    // Every move is undone after drawing, so each line's offset is measured from the same origin.
    text_move(0.5f, -(lines - 4 - i));
    if (kinds[i] == message_kind_note) draw_text_shadowed(0.55f, 0.55f, 0.55f, 1, line);
    else draw_text_shadowed(line);
    text_move(-0.5f, lines - 4 - i);
  }
  // Under the line, what it is for: a newcomer sees an empty screen otherwise.
  text_move(0.5f, -(lines - 1));
  draw_text_shadowed(0.55f, 0.55f, 0.55f, 1,
                     "Chat: type and press Enter. Commands start with /, e.g. /togglenotes shows the diagnostic "
                     "lines. Page Up/Down scroll, Esc closes.");
  text_move(-0.5f, lines - 1);
  char field[256];
  snprintf(field, sizeof field, "> %s", console_input());
  text_move(0.5f, -(lines - 2));
  draw_text_shadowed(0.9f, 0.9f, 0.9f, 1, field);
  // The cursor blinks: on for a quarter second, off for a quarter. At clock 0.1 it shows, and at
  // 0.3 it does not.
  if (fmod(menu.clock * 2, 1.0) < 0.5) {
    char before[256];
    snprintf(before, sizeof before, "> %.*s", console_cursor(), console_input());
    // Placed after the width of the prompt and the text up to the cursor.
    text_move(text_width(before), 0);
    draw_text_shadowed(0.9f, 0.9f, 0.9f, 1, "_");
  }
}

// Aligned with the key and pad boxes of both columns, inset by 0.125.
void draw_controls_headings() {
  for (float x : controls_x) {
    float key_x = x + controls_label_w + 0.125f;
    text_in(title_style.text, "Key", key_x, key_x + controls_key_w - 0.25f, controls_heading_top, 1, false);
    float pad_x = x + controls_label_w + controls_key_w + 0.125f;
    text_in(title_style.text, "Pad", pad_x, pad_x + controls_pad_w - 0.25f, controls_heading_top, 1, false);
  }
}

void draw_help() {
  // Static so that the large line buffer is not on the stack every frame.
  static HelpLine lines[max_help_lines];
  int count = menu_help_layout(lines, max_help_lines);
  for (int i = 0; i < count; i++) {
    const HelpLine &l = lines[i];
    switch (l.style) {
      case help_heading: text_in(title_style.text, l.text, l.x0, l.x1, l.top, l.h, false); break;
      case help_label:
        box(title_style.box, l.x0, l.top, l.x1, l.top - l.h);
        text_in(title_style.text, l.text, l.x0, l.x1, l.top, l.h, false);
        break;
      case help_key:
        box(item_style.box, l.x0, l.top, l.x1, l.top - l.h);
        text_in(item_style.text, l.text, l.x0, l.x1, l.top, l.h, false);
        break;
      // help_note lines and any other style land here.
      default:
        // A darker band keeps the notes readable over a bright scene.
        draw_box(0, 0, 0, 0.35f, l.x0, l.top, l.x1, l.top - l.h);
        text_in(item_style.text, l.text, l.x0, l.x1, l.top, l.h, false);
        break;
    }
  }
}

// The open screen's notes (how to rebind, how to name a server), below its items.
void draw_screen_notes() {
  // Only the controls and multiplayer screens produce notes; other screens get none.
  HelpLine lines[max_screen_notes];
  int count = menu_screen_notes(lines, max_screen_notes);
  for (int i = 0; i < count; i++) {
    const HelpLine &l = lines[i];
    draw_box(0, 0, 0, 0.35f, l.x0, l.top, l.x1, l.top - l.h);
    text_in(l.style == help_heading ? title_style.text : item_style.text, l.text, l.x0, l.x1, l.top, l.h, false);
  }
}

void draw_quit() {
  text_frame(30);
  float w = text_frame_width(30);
  // The title line sits 12 lines down in a 30-line frame, with the prompt two lines under it.
  text_move(0, -12);
  draw_text_centred(1, 1, 1, 1, 0, w, "Torvane");
  text_move(0, -2);
  // Esc goes back to the main menu, as it does from every screen.
  draw_text_centred(1, 1, 1, 1, 0, w, "Press any key to exit or ESC to go back");
}

}  // namespace

// --- the public side --------------------------------------------------------------------------

namespace {
// After "readsetup": the families follow the new bike and texture names, and
// the viewed bike takes the new setup.
void setup_was_read() {
  // The families are rebuilt before the setup is reapplied, so the texture names match the bike
  // that was just read.
  menu_build_texture_families();
  reapply_setup();
}
}  // namespace

// Resolves the menu keys first, since menu_keys() is read on every key. It also registers the hook
// that rebuilds after "readsetup".
void menu_init() {
  menu_resolve_keys();
  menu.history_cursor = -1;
  set_setup_read_hook(setup_was_read);
}

int menu_screen() { return menu.screen; }

namespace {

// Every screen change ends here: the selection is set, the frame is flagged as changed, the text
// cursor owner is dropped, and the items are rebuilt.
void show_screen(int screen, int selection) {
  menu.screen = screen;
  menu.selection = selection;
  menu.changed = 1;
  menu.cursor_owner = nullptr;
  build();
}

}  // namespace

void menu_open(int screen) {
  // An out-of-range screen closes the menu.
  if (screen < menu_none || screen >= menu_screen_count) screen = menu_none;
  if (screen == menu_quit) menu.quit = 0;  // each visit asks afresh
  if (screen == menu_none) {
    // Closing the menu forgets the whole back stack.
    menu.depth = 0;
    show_screen(menu_none, 0);
    return;
  }
  // A screen the player came through ("Back to ..." buttons, the chooser's
  // return) is gone back to; like any opened screen it starts on its first
  // item (esc, by contrast, returns to the item it was left from).
  for (int i = 0; i < menu.depth; i++) {
    if (menu.back_screens[i] != screen) continue;
    menu.depth = i;
    show_screen(screen, 0);
    return;
  }
  // Only leaving an open screen for a different one stacks it; reopening the same screen does not.
  if (menu.screen != menu_none && menu.screen != screen) {
    if (menu.depth == max_menu_depth) {  // the oldest goes; esc then ends one level early
      // Drops the oldest entry to make room.
      memmove(menu.back_screens, menu.back_screens + 1, sizeof menu.back_screens - sizeof menu.back_screens[0]);
      memmove(menu.back_selections, menu.back_selections + 1,
              sizeof menu.back_selections - sizeof menu.back_selections[0]);
      menu.depth--;
    }
    menu.back_screens[menu.depth] = menu.screen;
    menu.back_selections[menu.depth] = menu.selection;
    menu.depth++;
  }
  show_screen(screen, 0);
}

// Pops one level and restores that screen's saved item; with nothing stacked it closes the menu.
void menu_back() {
  if (menu.depth == 0) {
    show_screen(menu_none, 0);
    return;
  }
  menu.depth--;
  show_screen(menu.back_screens[menu.depth], menu.back_selections[menu.depth]);
}

void menu_escape() {
  // Esc opens the main menu when the menu is closed and goes back one level otherwise.
  if (menu.screen == menu_none) menu_open(menu_main);
  else menu_back();
}

int menu_depth() { return menu.depth; }

int menu_selection() { return menu.selection; }
void menu_set_selection(int index) { menu.selection = index; }
// Rebuilds first, so the count matches the current settings and page.
int menu_item_count() {
  build();
  return menu.count;
}
int menu_changed() { return menu.changed; }
void menu_frame_end() { menu.changed = 0; }

void menu_set_screen_size(int width, int height) {
  menu.width = width;
  menu.height = height;
}

void menu_set_pointer(float x, float y, int held) {
  menu.pointer_x = x;
  menu.pointer_y = y;
  menu.pointer_held = held;
}

// A key is ignored in a freshly shown frame or with the menu closed. The quit screen and the
// console take keys before any item handling.
void menu_key(int code) {
  if (menu.changed || menu.screen == menu_none) return;
  if (menu.screen == menu_quit) {
    const MenuKeys &k = menu_keys();
    // Any key but esc asks to quit.
    if (code != k.esc) menu.quit = 1;
    return;
  }
  if (menu.screen == menu_console) {
    console_line_key(code);
    return;
  }
  build();
  if (menu.count == 0) return;
  const MenuKeys &k = menu_keys();
  int last = menu.count - 1;
  // Keeps the selection valid when the screen shrank, for example when "Restart Race" disappears.
  if (menu.selection > last) menu.selection = last;
  // Arrow keys move around the key and pad grid; code >= 0 keeps a -1 code from matching an
  // unresolved key.
  if (menu.screen == menu_controls) {
    int dx = code == k.left ? -1 : code == k.right ? 1 : 0, dy = code == k.down ? 1 : code == k.up ? -1 : 0;
    if ((dx || dy) && code >= 0) {
      menu.selection = controls_grid_move(menu.selection, control_count, dx, dy);
      return;
    }
  }
  if (k.down >= 0 && code == k.down) {
    // In the chooser, chooser_move works with the entries that exist; elsewhere the selection
    // stops at the ends.
    menu.selection = menu.screen == menu_chooser
                         ? chooser_move(menu.chooser.choice ? menu.chooser.choice->count : 0, menu.chooser.page,
                                        menu.selection, 1)
                         : (menu.selection < last ? menu.selection + 1 : last);
    return;
  }
  if (k.up >= 0 && code == k.up) {
    menu.selection = menu.screen == menu_chooser
                         ? chooser_move(menu.chooser.choice ? menu.chooser.choice->count : 0, menu.chooser.page,
                                        menu.selection, -1)
                         : (menu.selection > 0 ? menu.selection - 1 : 0);
    return;
  }
  // Buttons side by side: "left" and "right" move along the row.
  if (((k.left >= 0 && code == k.left) || (k.right >= 0 && code == k.right)) &&
      menu.items[menu.selection].kind == item_button) {
    int next = row_neighbour(menu.selection, code == k.right ? 1 : -1);
    if (next >= 0) menu.selection = next;
    return;
  }
  // The pointer button acts on the item under it, which hovering selected.
  if (k.cursor_left >= 0 && code == k.cursor_left) {
    for (int i = 0; i < menu.count; i++)
      if (rect_contains(menu.items[i].rect, menu.pointer_x, menu.pointer_y)) menu.selection = i;
  }
  Item &it = menu.items[menu.selection];
  // Type-ahead text belongs to one choice and starts empty on another.
  if (it.kind == item_choice && menu.typed.owner != it.choice) {
    menu.typed.owner = it.choice;
    menu.typed.text[0] = 0;
  }
  item_key(it, code);
}

void menu_hover() {
  // The closed menu, the console and the quit screen have no items to hover.
  if (menu.screen == menu_none || menu.screen == menu_console || menu.screen == menu_quit) return;
  build();
  for (int i = 0; i < menu.count; i++) {
    const Item &it = menu.items[i];
    // The chooser's empty page slots are never selected by hovering.
    if (menu.screen == menu_chooser && it.action == act_chooser_pick && it.index < 0) continue;
    if (it.kind == item_button && (!it.label || !it.label[0])) continue;
    if (rect_contains(it.rect, menu.pointer_x, menu.pointer_y)) menu.selection = i;
  }
}

// Draws the background, the title, the items, then the screen's extras and notes, and finally the
// messages above the overlay.
void draw_menu() {
  if (menu.screen == menu_none) return;
  build();
  overlay_begin();
  text_frame(frame_lines);
  float fw = text_frame_width(frame_lines);
  if (menu.screen == menu_console) {
    draw_console();
    overlay_end();
    return;
  }
  draw_box(0.2f, 0.2f, 0.2f, 0.5f, 0, 1, fw, -frame_lines + 1);
  if (menu.screen == menu_quit) {
    draw_quit();
    overlay_end();
    draw_message_lines();
    return;
  }
  // Items are drawn in the centred 32-unit area. ox and unit also let draw_item convert a slider's
  // pixel bar back to frame units.
  float ox = (fw - 32) / 2;
  float unit = menu.height > 0 ? menu.height / frame_lines : 1;
  text_move(ox, 0);
  const char *title = screen_title(menu.screen);
  box(title_style.box, 0.5f, 0.75f, 31.5f, -0.25f + 0.0f);
  text_in(title_style.text, title ? title : "", 0.5f, 31.5f, 0.75f, 1, true);
  for (int i = 0; i < menu.count; i++) draw_item(menu.items[i], i == menu.selection, ox, unit);
  if (menu.screen == menu_graphics) draw_graphics_extras();
  if (menu.screen == menu_advanced_graphics) draw_advanced_graphics_extras();
  if (menu.screen == menu_multiplayer) draw_riders_table();
  if (menu.screen == menu_standings) draw_standings_screen(menu.width, menu.height);
  if (menu.screen == menu_results) draw_results_screen(menu.width, menu.height);
  if (menu.screen == menu_main) draw_notice_lines();
  if (menu.screen == menu_help) draw_help();
  if (menu.screen == menu_playback) draw_playback_extras();
  if (menu.screen == menu_controls) draw_controls_headings();
  draw_screen_notes();
  draw_version();
  overlay_end();
  draw_message_lines();  // over the menu, where the race view has them
}

int menu_quit_requested() { return menu.quit; }

void menu_set_clock(double program_clock) { menu.clock = program_clock; }
void menu_set_version(const char *text) { menu.version = text; }
void menu_set_window(Window *window) { menu.window = window; }

// The bike family comes last because its prefix depends on the chosen bike.
void menu_build_texture_families() {
  build_gear(gear_rider, "Riding Gear", "rider_body-");
  build_gear(gear_head, "Helmet", "rider_head-");
  build_gear(gear_wheels, "Wheel Graphics", "wheels-");
  char prefix[256];
  bike_prefix(prefix, sizeof prefix);
  build_gear(gear_bike, "Bike Graphics", prefix);
}

void menu_collect_video_modes() {
  const DisplayMode *modes = display_modes();
  int widths[max_video_modes], heights[max_video_modes], count = 0;
  // The display list ends at the first zero width. Only modes with the first entry's bit depth are
  // kept, up to max_video_modes.
  for (const DisplayMode *m = modes; m->width > 0 && count < max_video_modes; m++) {
    if (m->bits != modes[0].bits) continue;  // the depth of the first mode listed
    widths[count] = m->width;
    heights[count] = m->height;
    count++;
  }
  set_video_modes(widths, heights, count);
}

// The bike graphics are reset to the first texture of the new bike and written to the setting, so
// the previous bike's texture name is not kept.
void menu_rebuild_bike_graphics() {
  char prefix[256];
  bike_prefix(prefix, sizeof prefix);
  build_gear(gear_bike, "Bike Graphics", prefix);
  menu.gear[gear_bike].choice.selected = 0;
  gear_changed(gear_bike);
}

TypeAhead *menu_type_ahead() { return &menu.typed; }
Chooser *menu_chooser_state() { return &menu.chooser; }
// Rebuilds first; an out-of-range index gives an all-zero rect.
MenuRect menu_item_rect(int index) {
  build();
  return index >= 0 && index < menu.count ? menu.items[index].rect : MenuRect{0, 0, 0, 0};
}
MenuRect menu_item_label_rect(int index) {
  build();
  if (index < 0 || index >= menu.count) return MenuRect{0, 0, 0, 0};
  const Item &it = menu.items[index];
  // A button is all label; other items' labels end where the value box starts.
  if (it.kind == item_button) return it.rect;
  return {it.rect.x0, it.rect.y0, it.value_rect.x0, it.rect.y1};
}
// Items other than sliders report 0 for both ends, since add() clears them.
void menu_item_bar(int index, float *x0, float *x1) {
  build();
  *x0 = *x1 = 0;
  if (index >= 0 && index < menu.count) {
    *x0 = menu.items[index].bar_x0;
    *x1 = menu.items[index].bar_x1;
  }
}
const char *menu_item_label(int index) {
  build();
  return index >= 0 && index < menu.count ? menu.items[index].label : nullptr;
}
int menu_history_cursor() { return menu.history_cursor; }

// --- the help screen ------------------------------------------------------------------------------

namespace {

// Appends lines up to max and silently drops the rest.
struct HelpWriter {
  HelpLine *lines;
  int max, count;
};

// The text is copied and truncated to the line's buffer.
void help_line(HelpWriter &w, const char *text, float x0, float x1, float top, float h, int style) {
  if (w.count >= w.max) return;
  HelpLine &l = w.lines[w.count++];
  snprintf(l.text, sizeof l.text, "%s", text);
  l.x0 = x0;
  l.x1 = x1;
  l.top = top;
  l.h = h;
  l.style = style;
}

}  // namespace

// Lays out the help screen: two columns of control rows, each a label, the bound key and the pad
// input, then notes across the width. It returns the number of lines written, at most max.
int menu_help_layout(HelpLine *lines, int max) {
  HelpWriter w = {lines, max, 0};
  // Thirteen rows (the race's nine controls and the four fixed keys) and the
  // notes fit the screen at this spacing.
  constexpr float row_h = 0.84f, row_step = 0.88f;
  constexpr int help_rows = 13;
  // The headings sit 2.5 units down and the rows start one unit below them, at -3.5.
  constexpr float heading_top = first_item_top - 1.5f;
  constexpr float rows_top = heading_top - 1.0f;
  constexpr float label_w = 5.9f, key_w = 3.6f, pad_w = 5.5f, gap = 0.125f;
  // The bike's controls on the left, the race's on the right, each a label
  // box, the key bound to it now and the pad's button or stick.
  static const int riding[] = {bind_throttle, bind_front_brake, bind_rear_brake,   bind_left,
                               bind_right,    bind_clutch,      bind_upshift,      bind_downshift,
                               bind_dab,      bind_back_up,     bind_lean_forward, bind_lean_backward};
  static const int race[] = {bind_put_back, bind_pause, bind_step,    bind_rewind,    bind_skip,
                             bind_prev,     bind_next,  bind_console, bind_screenshot};
  // Keys the main loop handles itself: no binding names them. The pad's
  // Start opens the menus as esc does.
  static const char *const fixed[][3] = {{"Menus", "esc", "Pad Start"},
                                         {"Change View", "tab", nullptr},
                                         {"Trackside Camera", "0 to 9", nullptr},
                                         {"This Screen", "F1", nullptr}};
  const float columns[2] = {0.5f, 16.25f};
  // 5.9 + 0.125 + 3.6 + 0.125 + 5.5 = 15.25 units per column.
  const float width = label_w + gap + key_w + gap + pad_w;
  help_line(w, "Riding", columns[0], columns[0] + width, heading_top, row_h, help_heading);
  help_line(w, "Race, Replay and Menus", columns[1], columns[1] + width, heading_top, row_h, help_heading);
  char key[128], pad[128];
  for (int side = 0; side < 2; side++) {
    float x = columns[side];
    // Twelve riding controls on the left. On the right, nine race controls are followed by the
    // four fixed keys, thirteen rows in all.
    int bound = side == 0 ? 12 : 9;
    for (int row = 0; row < help_rows; row++) {
      // The left column has no fixed rows and stops after its twelve.
      if (side == 0 && row >= bound) break;
      float top = rows_top - row * row_step;
      const char *label;
      if (row < bound) {
        int b = side == 0 ? riding[row] : race[row];
        label = key_binding(b)->label;
        binding_display(b, key, sizeof key);
        binding_display(pad_binding(b), pad, sizeof pad);
      } else {
        // Right-hand rows 9 to 12 take fixed entries 0 to 3.
        label = fixed[row - bound][0];
        snprintf(key, sizeof key, "%s", fixed[row - bound][1]);
        snprintf(pad, sizeof pad, "%s", fixed[row - bound][2] ? fixed[row - bound][2] : "");
      }
      float key_x = x + label_w + gap, pad_x = key_x + key_w + gap;
      help_line(w, label, x, x + label_w, top, row_h, help_label);
      help_line(w, key, key_x, key_x + key_w, top, row_h, help_key);
      // Rows with no pad input get no pad box.
      if (pad[0]) help_line(w, pad, pad_x, pad_x + pad_w, top, row_h, help_key);
    }
  }
  static const char *const notes[] = {
      "A pad works at once: the stick or d-pad moves through the menus, A selects, B goes back.",
      "Other controllers: bind them in Customize Controls. For a pad the game does not know, add",
      "its SDL mapping line to gamecontrollerdb.txt in the home folder, then start again.",
      "A window instead of full screen: Graphics/Sound Setup, Video Mode \"Windowed\",",
      "then Switch To Selected Mode Now. Start with --nosound for no sound.",
      "Quit: Quit in the Main Menu, or close the window (Alt+F4 in full screen).",
      "Settings, demos and the log: run torvane --open-home to find them.",
  };
  // The notes start under the thirteenth row: -3.5 - 13 * 0.88 - 0.25 = -15.19.
  float top = rows_top - help_rows * row_step - 0.25f;
  for (const char *note : notes) {
    help_line(w, note, 0.5f, 31.5f, top, row_h, help_note);
    top -= row_step;
  }
  return w.count;
}

// Writes the open screen's notes into lines, up to max, and returns how many were written.
int menu_screen_notes(HelpLine *lines, int max) {
  HelpWriter w = {lines, max, 0};
  constexpr float row_h = 0.9f, row_step = 0.95f;
  char text[128];
  if (menu.screen == menu_controls) {
    // Below the rows of each column.
    float top = controls_heading_top - item_spacing * (1 + control_rows) - 0.25f;
    // While a capture is waiting, the prompt names the control being rebound instead of showing
    // the general instructions.
    int target = binding_capture_target();
    if (target >= 0 && key_binding(target)) {
      snprintf(text, sizeof text, "Press the new key or button for %s, or move the stick or pedal all the way",
               key_binding(target)->label);
      help_line(w, text, 0.5f, 31.5f, top, row_h, help_heading);
      help_line(w, "Esc cancels and keeps the old one", 0.5f, 31.5f, top - row_step, row_h, help_note);
    } else {
      help_line(w, "To change a control: select it and press Enter (or click it), then press the new key", 0.5f,
                31.5f, top, row_h, help_note);
      help_line(w, "or button, or move the stick or pedal all the way. Esc goes back.", 0.5f, 31.5f, top - row_step,
                row_h, help_note);
    }
  } else if (menu.screen == menu_multiplayer && !(net_connected() && net_phase() == net_phase_racing)) {
    // Below the "Server" field, which is the last item; while racing online
    // the riders' table stands there instead.
    float top = first_item_top - 4 * item_spacing - 0.25f;
    snprintf(text, sizeof text, "Server: a host name or address; a port goes after a colon, e.g. 192.168.1.20:%d",
             net_default_port);
    help_line(w, text, 0.5f, 31.5f, top, row_h, help_note);
    snprintf(text, sizeof text, "(without one, port %d). Page Up and Page Down recall servers used before.",
             net_default_port);
    help_line(w, text, 0.5f, 31.5f, top - row_step, row_h, help_note);
  }
  return w.count;
}

// --- screenshots --------------------------------------------------------------------------------

namespace {
// 0 means the existing screenshots have not been scanned yet; take_screenshot scans on its first
// call.
int screenshot_counter = 0;
}

// Zero-padded to three digits: 7 gives "screenshot007.png", and numbers over 999 get more digits.
void screenshot_name(int number, char *out, int size) { snprintf(out, static_cast<size_t>(size), "screenshot%03d.png", number); }

// Goes through a null-terminated list of names, looks only at the part after the last slash, and
// returns one past the highest number found. A null or empty list gives 1.
int screenshot_first_number(const char *const *names) {
  unsigned highest = 0;
  for (const char *const *n = names; n && *n; n++) {
    const char *slash = strrchr(*n, '/');
    const char *base = slash ? slash + 1 : *n;
    unsigned value;
    // sscanf counts the one number read once the digits parse, so "screenshot012" followed by any
    // extension counts as 12.
    if (strncmp(base, "screenshot", 10) == 0 && sscanf(base, "screenshot%u.ppm", &value) == 1 && value > highest)
      highest = value;
  }
  return static_cast<int>(highest + 1);
}

// Captures the current GL viewport as RGB and saves it under the next free screenshot number, then
// prints whether that worked.
void take_screenshot() {
  if (screenshot_counter == 0) screenshot_counter = screenshot_first_number(file_list());
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  int w = viewport[2], h = viewport[3];
  // A viewport with no area saves nothing and uses no number.
  if (w <= 0 || h <= 0) return;
  size_t row = static_cast<size_t>(w) * 3;
  uint8_t *pixels = static_cast<uint8_t *>(alloc_or_die(row * h));
  // Pack alignment 1 keeps GL from padding rows, so each row is exactly w * 3 bytes as allocated.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  // The number is used up even when saving fails, so a later screenshot never reuses it.
  int number = screenshot_counter++;
  char name[64], path[80];
  screenshot_name(number, name, sizeof name);
  snprintf(path, sizeof path, "@%s", name);
  // Bottom row first, as GL reads it; the writer goes through a temporary file.
  int ok = png_write_rgb(path, pixels, w, h);
  tracked_free(pixels);
  char message[128];
  if (ok) snprintf(message, sizeof message, "Saved \"%s\"", name);
  else snprintf(message, sizeof message, "Can't save \"%s\"", name);
  // The message names the file without the "@" prefix.
  print_message(message);
}
