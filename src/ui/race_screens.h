// The screens that tell how races went: the results screen, which opens by
// itself when the player's race is over and offers what to do next, and
// the points series standings. Both are a row of buttons, an info line and
// a paged table, laid out clear of the HUD's boards (pitboard, tachometer,
// track map) that stay on screen beneath the menus.
//
// Layout units are the menus': a frame 24 lines tall, x from the left edge
// of its central 32-unit area, y up with 0 one line below the top. The
// layout functions need no window.
#pragma once

constexpr float race_screen_lines = 24;
constexpr int max_screen_buttons = 8;
constexpr int max_screen_columns = 16;
// The results screen waits this long after the player crosses the line.
constexpr int results_delay_tics = 3 * 128;

struct ScreenBox {
  float x0, top, x1, bottom;
};

struct ScreenColumn {
  float x0, x1;
  int align;  // TextAlign
};

// Where a table screen's parts go.
struct TableScreenLayout {
  int button_count;
  ScreenBox buttons[max_screen_buttons];  // the screen's own, then "Prev Page" and "Next Page" when paged
  int paged;
  ScreenBox info;   // the line under the buttons
  ScreenBox table;  // header and rows
  float header_h, row_h;
  int rows_per_page;
};

// --- The results screen --------------------------------------------------------------
enum ResultsColumn {
  results_place,
  results_number,
  results_rider,
  results_bike,
  results_laps,
  results_time,
  results_gap,
  results_best_lap,
  results_column_count
};
struct ResultsLayout {
  TableScreenLayout screen;
  int shown[results_column_count];  // the bike column goes when the width is short
  ScreenColumn columns[results_column_count];
  int pages;
};
// Lays out `buttons` buttons and a table of `rows` riders on a screen of
// `aspect` (width / height); the map's size and presence are the HUD's.
void results_layout(float aspect, float map_scale, bool has_map, int buttons, int rows, ResultsLayout *out);

// --- The standings screen ----------------------------------------------------------------
struct StandingsLayout {
  TableScreenLayout screen;
  int show_bike;
  int rounds_per_page;
  int column_count;  // "No.", "Rider", ("Bike"), the page's rounds, "Total"
  ScreenColumn columns[max_screen_columns];
  int row_pages, round_pages;
};
// `riders` rows, `rounds` round columns in all; four buttons.
void standings_layout(float aspect, float map_scale, bool has_map, int riders, int rounds, StandingsLayout *out);

// --- When the results screen opens --------------------------------------------------------
// What the main loop knows at the end of a frame.
struct ResultsMoment {
  int race;            // the race's reset count
  int tic;
  int offline;
  int time_trial;
  int local_rider;     // a rider simulated here under the player's control
  int local_finished;  // it has crossed the line at the end
  int results_final;
  int leader_finished;  // the first of the running order has finished
  int menu_open;
};
// From one race to the next.
struct ResultsWatch {
  int race;
  int finish_tic;  // when the local rider was seen finished, -1 before
  int shown;
};
// Whether the results screen opens now: offline, outside a time trial, once
// per race, results_delay_tics after the local rider finished (or when the
// results are final), or when the results are final in a race without a
// local rider (robots, a demo) that somebody finished; while another menu
// is open it waits.
int results_screen_due(ResultsWatch *watch, const ResultsMoment &now);

// --- The game's side ----------------------------------------------------------------------
// Once per frame after the tics: opens the results screen when it is due.
void results_screen_frame(int connected);

// What the buttons of the two screens do.
enum RaceScreenAction {
  screen_race_again,
  screen_next_event,
  screen_standings,
  screen_main_menu,
  screen_back_to_series,
  screen_enter_event,
  screen_practice_event,
  screen_reset_points,
  screen_prev_page,
  screen_next_page,
};
struct ScreenButton {
  const char *label;
  int action;
  int green;  // the action a player most likely wants
  ScreenBox box;
};
// The buttons of the results and standings screens on a window of that
// size, in item order. Return the count.
int results_screen_buttons(int width, int height, ScreenButton *out);
int standings_screen_buttons(int width, int height, ScreenButton *out);
// Where rows near the top of a menu stop, clear of the track map, on a
// window of that size (layout units).
float race_screen_top_right(int width, int height);
// "Prev Page" and "Next Page" of the two screens; the page returns to the
// first when a screen opens.
void race_screen_page(int step);
void race_screen_opened();
// Drawn by the menus over the screen's backdrop, in the layout's units.
void draw_results_screen(int width, int height);
void draw_standings_screen(int width, int height);
