/*
 * Lays out and draws the results and points-standings screens over the race, and decides when the
 * results screen opens by itself. table_screen builds the frame both screens share: the button
 * row, the info line, and a table kept clear of the HUD boards. results_layout and
 * standings_layout then add the columns and paging. The button and drawing functions recompute the
 * layout from the window size on each call, so hit boxes and drawing agree. Both screens share one
 * page counter: race_screen_opened resets it, race_screen_page moves it, and clamp_page bounds it.
 * results_screen_frame feeds results_screen_due, which remembers for each race whether the results
 * were already shown.
 */
#include "ui/race_screens.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/config.h"
#include "base/types.h"
#include "net/protocol.h"
#include "base/log.h"
#include "race/race.h"
#include "race/results.h"
#include "race/running_order.h"
#include "race/series.h"
#include "track/track.h"
#include "ui/hud.h"
#include "ui/menu.h"
#include "ui/text.h"

namespace {

constexpr float area_width = 32;
constexpr float margin = 0.25f;
// Heights run downwards as negative numbers from the frame's top: buttons span -1..-2, the info
// line -2.3..-3.2, and the table starts at -3.45.
constexpr float button_top = -1, button_h = 1;
constexpr float info_top = -2.3f, info_h = 0.9f;
constexpr float table_top = -3.45f, header_h = 0.6f;
constexpr float min_row_h = 0.62f, max_row_h = 0.9f;
constexpr float page_button_w = 4.125f;
// A board this close to the table's side moves the side; a wider one
// shortens the table instead.
constexpr float max_side_shift = 4.5f;
// A map covering more than this of the screen's width is not avoided: a
// player who made it that large reads the tables over it.
constexpr float max_avoided_map = 16;

// The page of whichever of the two screens is open; the first when one opens.
int page = 0;
// Seen at the end of every frame; from one race to the next.
ResultsWatch watch = {-1, -1, 0};

// --- layout ---------------------------------------------------------------------------------

// Rows of about the same height whatever their number, within limits;
// the box shrinks to the rows used.
void table_rows(TableScreenLayout *l, int rows) {
  // The room for rows lies between the header's bottom and the table's bottom.
  float room = l->table.top - l->header_h - l->table.bottom;
  // With room 18.9, 20 rows give 0.945, capped to 0.9, which fits 21 rows per page. 40 rows give
  // 0.47, raised to 0.62, which fits 30 rows per page.
  float h = rows > 0 ? room / static_cast<float>(rows) : max_row_h;
  if (h > max_row_h) h = max_row_h;
  if (h < min_row_h) h = min_row_h;
  l->row_h = h;
  // The small epsilon keeps an exactly fitting last row from being lost to float rounding.
  l->rows_per_page = static_cast<int>(room / h + 1e-4f);
  if (l->rows_per_page < 1) l->rows_per_page = 1;
  // A table with no rows still keeps one row's height.
  int used = rows < l->rows_per_page ? (rows > 0 ? rows : 1) : l->rows_per_page;
  l->table.bottom = l->table.top - l->header_h - h * static_cast<float>(used);
}

// The screen's parts before the table's columns: the buttons' row, the
// info line and a table of `rows` rows, each clear of the boards.
// The screen's edges and boards in layout units.
struct ScreenEdges {
  float left, right;  // what the screen shows of the 32-unit area, less a margin
  float right_top;    // where rows beside the track map stop
  bool avoid_map;
  HudBoard boards[hud_board_count];
};

ScreenEdges screen_edges(float aspect, float map_scale, bool has_map) {
  ScreenEdges e;
  float frame_width = race_screen_lines * aspect;
  // ox is the offset of the 32-unit area inside the frame. It is negative when the window is
  // narrower than 4:3.
  float ox = (frame_width - area_width) / 2;
  // A screen narrower than 4:3 cuts the area.
  e.left = ox < 0 ? -ox + margin : 0.5f;
  e.right = ox < 0 ? area_width + ox - margin : area_width - 0.5f;
  hud_boards(aspect, race_screen_lines, map_scale, has_map, e.boards);
  for (HudBoard &b : e.boards) {
    // Boards come in frame units and are shifted here into area units.
    b.x0 -= ox;
    b.x1 -= ox;
  }
  const HudBoard &map = e.boards[board_map];
  // The map is avoided only when it has a width and is at most 16 units wide.
  e.avoid_map = map.x1 > map.x0 && map.x1 - map.x0 <= max_avoided_map;
  e.right_top = e.right;
  // Rows beside the map stop a margin short of its left edge.
  if (e.avoid_map && map.x0 - margin < e.right) e.right_top = map.x0 - margin;
  return e;
}

void table_screen(float aspect, float map_scale, bool has_map, int buttons, int rows, TableScreenLayout *out) {
  memset(out, 0, sizeof *out);
  ScreenEdges e = screen_edges(aspect, map_scale, has_map);
  float left = e.left, right = e.right, right_top = e.right_top;
  const HudBoard *boards = e.boards;
  const HudBoard &map = boards[board_map];
  bool avoid_map = e.avoid_map;

  float gap = 0.25f;
  // Buttons share the width up to right_top with gaps of 0.25: a width of 30 and 4 buttons give
  // 7.3125 each.
  float w = (right_top - left - gap * static_cast<float>(buttons - 1)) / static_cast<float>(buttons);
  for (int i = 0; i < buttons && i < max_screen_buttons; i++) {
    float x0 = left + static_cast<float>(i) * (w + gap);
    out->buttons[i] = {x0, button_top, x0 + w, button_top - button_h};
  }
  out->button_count = buttons;
  out->info = {left, info_top, right_top, info_top - info_h};
  out->header_h = header_h;

  // The table stops above the bottom boards; when that leaves too few rows
  // and a board sticks out only a little, the table's side moves past it.
  ScreenBox table = {left, table_top, right, -(race_screen_lines - 1) + margin};
  // Where the avoided map's y0 lies below the table's top, the table's right side stops at
  // right_top as well.
  if (avoid_map && map.y0 < table.top) table.x1 = right_top;
  const HudBoard &pit = boards[board_pitboard], &tach = boards[board_tachometer];
  // There are two candidates. short_table stops above every board it overlaps. narrow_table moves
  // its side past a board that sticks in by at most 4.5 units, and otherwise also stops above it.
  ScreenBox short_table = table, narrow_table = table;
  if (pit.x1 > table.x0) {
    short_table.bottom = std::max(short_table.bottom, pit.y1 + margin);
    // For example, a pitboard ending at x 3 against a table edge of 0.5 sticks in 2.75 units, so
    // narrow_table starts at 3.25.
    if (pit.x1 + margin - table.x0 <= max_side_shift)
      narrow_table.x0 = pit.x1 + margin;
    else
      narrow_table.bottom = std::max(narrow_table.bottom, pit.y1 + margin);
  }
  if (tach.x0 < table.x1) {
    short_table.bottom = std::max(short_table.bottom, tach.y1 + margin);
    if (table.x1 - (tach.x0 - margin) <= max_side_shift)
      narrow_table.x1 = tach.x0 - margin;
    else
      narrow_table.bottom = std::max(narrow_table.bottom, tach.y1 + margin);
  }
  out->table = short_table;
  table_rows(out, rows);
  // The narrow table is tried only when rows do not all fit and it reaches lower. It is kept only
  // when it gives more rows per page.
  if (out->rows_per_page < rows && narrow_table.bottom < short_table.bottom) {
    TableScreenLayout narrow = *out;
    narrow.table = narrow_table;
    table_rows(&narrow, rows);
    if (narrow.rows_per_page > out->rows_per_page) *out = narrow;
  }
}

// "Prev Page" and "Next Page" at the right end of the info line.
void add_page_buttons(TableScreenLayout *l) {
  // Paging needs two free button slots; without them the layout stays unpaged.
  if (l->button_count + 2 > max_screen_buttons) return;
  ScreenBox &info = l->info;
  float x1 = info.x1;
  // The two buttons are 4.125 wide with 0.25 between them. The info line is cut back to end 0.5
  // before them.
  l->buttons[l->button_count++] = {x1 - 2 * page_button_w - 0.25f, info.top, x1 - page_button_w - 0.25f, info.bottom};
  l->buttons[l->button_count++] = {x1 - page_button_w, info.top, x1, info.bottom};
  info.x1 = x1 - 2 * page_button_w - 0.5f;
  l->paged = 1;
}

// Columns side by side from x0, each its minimum width plus its share of
// what is left over (`grow` weights).
void place_columns(float x0, float x1, const float *min_w, const float *grow, const int *align, int n,
                   ScreenColumn *out) {
  float need = 0, weight = 0;
  for (int c = 0; c < n; c++) {
    need += min_w[c];
    weight += grow[c];
  }
  float extra = x1 - x0 - need;
  // When the minimum widths do not fit, extra is 0 and each column keeps its minimum width, even
  // if the last ones run past x1.
  if (extra < 0) extra = 0;
  float x = x0;
  for (int c = 0; c < n; c++) {
    // With a width of 30, the results columns need 24.7 and weigh 4.5 in all. The 5.3 left over
    // gives the rider column 2.36 more.
    float w = min_w[c] + (weight > 0 ? extra * grow[c] / weight : 0);
    out[c] = {x, x + w, align[c]};
    x += w;
  }
}

// --- text -------------------------------------------------------------------------------------

// "m:ss.mmm" of tics.
void format_time(char *out, int size, int tics) {
  long ms = static_cast<long>(tics) * 1000 / tics_per_second;
  // A negative tic count prints as 0:00.000. For 62345 ms the output is "1:02.345".
  if (ms < 0) ms = 0;
  snprintf(out, static_cast<size_t>(size), "%ld:%02ld.%03ld", ms / 60000, ms / 1000 % 60, ms % 1000);
}

void format_gap(char *out, int size, const ResultRow &r) {
  out[0] = 0;
  // A lapped rider shows laps down. Otherwise a non-negative gap shows as "+2.345", or "+1:02.345"
  // from a minute up. A negative gap leaves the cell empty.
  if (r.laps_down > 0) {
    snprintf(out, static_cast<size_t>(size), "+%d %s", r.laps_down, r.laps_down == 1 ? "lap" : "laps");
  } else if (r.gap >= 0) {
    long ms = static_cast<long>(r.gap) * 1000 / tics_per_second;
    if (ms >= 60000)
      snprintf(out, static_cast<size_t>(size), "+%ld:%02ld.%03ld", ms / 60000, ms / 1000 % 60, ms % 1000);
    else
      snprintf(out, static_cast<size_t>(size), "+%ld.%03ld", ms / 1000, ms % 1000);
  }
}

float aspect_of(int width, int height) {
  // A zero or negative window size falls back to 4:3.
  return width > 0 && height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 4.0f / 3;
}

bool track_has_map() { return track_map_texture() != 0; }

// The series of the race shown on the results screen, -1 outside one.
const Series *result_series(int *index) {
  *index = series_race_series();
  return series_at(*index);
}

// The results screen's buttons without their boxes.
int results_buttons(ScreenButton *out) {
  int n = 0, index;
  const Series *series = result_series(&index);
  // The third field marks the green button, the one that gets preselected. "Race Again" is green
  // only outside a series.
  out[n++] = {"Race Again", screen_race_again, series == nullptr, {}};
  if (series) {
    // The event may still be under way (the robots finishing); Next Event
    // records it as it stands first.
    int counted = !series_race_practice() && running_series() == index;
    int left = series->event_count - series->events_done - counted;
    if (left > 0) out[n++] = {"Next Event", screen_next_event, 1, {}};
    out[n++] = {"Standings", screen_standings, left <= 0, {}};
  }
  out[n++] = {"Main Menu", screen_main_menu, 0, {}};
  return n;
}

int clamp_page(int pages) {
  // The shared page is clamped into 0..pages-1 and stored back. A page count of 0 gives page 0.
  if (page > pages - 1) page = pages - 1;
  if (page < 0) page = 0;
  return page;
}

void results_screen_layout(int width, int height, int rows, ResultsLayout *l) {
  ScreenButton buttons[max_screen_buttons];
  results_layout(aspect_of(width, height), game_settings().map_scale, track_has_map(), results_buttons(buttons), rows,
                 l);
}

const Series *standings_series() { return series_at(selected_series()); }

void standings_screen_layout(int width, int height, StandingsLayout *l) {
  const Series *s = standings_series();
  // The riders are the competitors plus the player.
  int riders = s ? s->competitor_count + 1 : 1;
  int rounds = s ? series_round_count(s) : 0;
  standings_layout(aspect_of(width, height), game_settings().map_scale, track_has_map(), riders, rounds, l);
}

// Buttons with their boxes from a layout; the page buttons after the rest.
int with_boxes(const TableScreenLayout &l, ScreenButton *buttons, int own, ScreenButton *out) {
  // Own buttons first, then the page buttons, in the order add_page_buttons appended their boxes.
  // Boxes are copied by position, so a button past the layout's count keeps its own box.
  int n = 0;
  for (int i = 0; i < own; i++) out[n++] = buttons[i];
  if (l.paged) {
    out[n++] = {"Prev Page", screen_prev_page, 0, {}};
    out[n++] = {"Next Page", screen_next_page, 0, {}};
  }
  for (int i = 0; i < n && i < l.button_count; i++) out[i].box = l.buttons[i];
  return n;
}

const float white[4] = {1, 1, 1, 1};
const float light[4] = {0.9f, 0.9f, 0.9f, 1};
const float dim[4] = {0.6f, 0.6f, 0.6f, 1};
const float red[4] = {1, 0.35f, 0.3f, 1};
const float yellow[4] = {1, 0.85f, 0.2f, 1};

void draw_table_box(const TableScreenLayout &l, int rows) {
  // The box height follows the rows shown, with at least one.
  float bottom = l.table.top - l.header_h - l.row_h * static_cast<float>(rows > 0 ? rows : 1);
  // Dark enough that the race behind does not show through the figures.
  draw_box(0, 0, 0, 0.6f, l.table.x0, l.table.top, l.table.x1, bottom);
}

void draw_row_box(const TableScreenLayout &l, int k, bool highlighted) {
  float top = l.table.top - l.header_h - l.row_h * static_cast<float>(k);
  // The player's row is highlighted; otherwise every second row is shaded.
  if (highlighted)
    draw_box(1, 1, 1, 0.3f, l.table.x0, top, l.table.x1, top - l.row_h);
  else if (k % 2)
    draw_box(0.3f, 0.3f, 0.3f, 0.3f, l.table.x0, top, l.table.x1, top - l.row_h);
}

}  // namespace

// --- layouts ------------------------------------------------------------------------------------

void results_layout(float aspect, float map_scale, bool has_map, int buttons, int rows, ResultsLayout *out) {
  memset(out, 0, sizeof *out);
  table_screen(aspect, map_scale, has_map, buttons, rows, &out->screen);
  // The page count rounds up: 25 rows at 21 per page make 2 pages. The page buttons then take room
  // from the info line, not the table.
  out->pages = (rows + out->screen.rows_per_page - 1) / out->screen.rows_per_page;
  if (out->pages < 1) out->pages = 1;
  if (out->pages > 1) add_page_buttons(&out->screen);
  // Place, number, rider, bike, laps, time, gap, best lap ("1:02.345 (3)").
  static const float min_w[results_column_count] = {1.5f, 1.9f, 4.6f, 3.8f, 1.8f, 3.4f, 3.4f, 4.3f};
  static const float grow[results_column_count] = {0, 0, 2, 1, 0, 0.5f, 0.5f, 0.5f};
  static const int align[results_column_count] = {align_right, align_right, align_left,  align_left,
                                                  align_right, align_right, align_right, align_right};
  const ScreenBox &t = out->screen.table;
  float need = 0;
  for (float w : min_w) need += w;
  for (int c = 0; c < results_column_count; c++) out->shown[c] = 1;
  // If the minimum widths exceed the table, the bike column is dropped. The columns left are
  // packed for place_columns and then put back at their own indices.
  if (need > t.x1 - t.x0) out->shown[results_bike] = 0;
  float mw[results_column_count], gw[results_column_count];
  int al[results_column_count], index[results_column_count], n = 0;
  for (int c = 0; c < results_column_count; c++) {
    if (!out->shown[c]) continue;
    mw[n] = min_w[c];
    gw[n] = grow[c];
    al[n] = align[c];
    index[n++] = c;
  }
  ScreenColumn placed[results_column_count];
  place_columns(t.x0, t.x1, mw, gw, al, n, placed);
  // Hidden columns keep the zeroed entries from the memset.
  for (int k = 0; k < n; k++) out->columns[index[k]] = placed[k];
}

void standings_layout(float aspect, float map_scale, bool has_map, int riders, int rounds, StandingsLayout *out) {
  memset(out, 0, sizeof *out);
  table_screen(aspect, map_scale, has_map, 4, riders, &out->screen);
  const ScreenBox &t = out->screen.table;
  // "No.", "Rider", "Bike", then the rounds ("25 (12-14)") and "Total".
  constexpr float no_w = 2.0f, rider_w = 4.6f, bike_w = 3.8f, round_w = 3.0f, total_w = 2.4f;
  float width = t.x1 - t.x0;
  // Counts how many round columns fit with and without the bike column. At width 30 that is 5 and
  // 7. Six rounds then hide the bike; ten rounds keep it and show 5 rounds a page.
  int with_bike = static_cast<int>((width - no_w - rider_w - bike_w - total_w) / round_w);
  int without = static_cast<int>((width - no_w - rider_w - total_w) / round_w);
  out->show_bike = with_bike >= rounds;
  if (!out->show_bike && without < rounds && with_bike >= 3) out->show_bike = 1;  // pages of rounds anyway
  int per_page = out->show_bike ? with_bike : without;
  // Never more rounds than a standings block holds, and at least one.
  if (per_page > standings_block_rounds) per_page = standings_block_rounds;
  if (per_page < 1) per_page = 1;
  out->rounds_per_page = per_page;
  int shown_rounds = rounds < per_page ? rounds : per_page;
  out->row_pages = (riders + out->screen.rows_per_page - 1) / out->screen.rows_per_page;
  if (out->row_pages < 1) out->row_pages = 1;
  // No rounds still give one round page.
  out->round_pages = rounds > 0 ? (rounds + per_page - 1) / per_page : 1;
  // The pages combine both directions; paging appears only when there is more than one in all.
  if (out->row_pages * out->round_pages > 1) add_page_buttons(&out->screen);

  float mw[max_screen_columns], gw[max_screen_columns];
  int al[max_screen_columns], n = 0;
  auto column = [&](float w, float g, int a) {
    mw[n] = w;
    gw[n] = g;
    al[n++] = a;
  };
  column(no_w, 0, align_right);
  column(rider_w, 2, align_left);
  if (out->show_bike) column(bike_w, 1, align_left);
  for (int r = 0; r < shown_rounds; r++) column(round_w, 0.5f, align_centre);
  column(total_w, 0.5f, align_right);
  out->column_count = n;
  place_columns(t.x0, t.x1, mw, gw, al, n, out->columns);
}

// --- when the results screen opens -------------------------------------------------------------

int results_screen_due(ResultsWatch *w, const ResultsMoment &now) {
  // A new reset count starts a new race: results not shown and no finish tic yet.
  if (now.race != w->race) *w = {now.race, -1, 0};
  // Opens by itself only offline, outside time trials, and once per race.
  if (w->shown || !now.offline || now.time_trial) return 0;
  // Due when the results are final and the leader has finished.
  bool due = now.results_final && now.leader_finished;
  if (now.local_rider && now.local_finished) {
    if (w->finish_tic < 0) w->finish_tic = now.tic;
    // Or results_delay_tics after the local rider first finished.
    if (now.tic - w->finish_tic >= results_delay_tics) due = true;
  }
  // While another menu is open, shown stays unset, so the screen opens on a later call once the
  // menu is closed.
  if (!due || now.menu_open) return 0;
  w->shown = 1;
  return 1;
}

void results_screen_frame(int connected) {
  const RaceState &race = race_state();
  if (!current_track_dir()) return;
  ResultsMoment now = {};
  now.race = race.resets;
  now.tic = race.tic;
  now.offline = !connected;
  now.time_trial = race.time_trial;
  // The first local slot with a bike decides whether a local rider takes part and whether they
  // have finished.
  for (int i = 0; i < max_slots && !now.local_rider; i++) {
    const Slot *s = race_slot(i);
    if (!s->bike || s->drive_mode != drive_local) continue;
    now.local_rider = 1;
    now.local_finished = rider_has_finished(i);
  }
  now.results_final = race.results_final;
  // The leader is the first entry of the running order, if any rider is running.
  now.leader_finished = race.running_count > 0 && rider_has_finished(race.running_order[0].slot);
  now.menu_open = menu_screen() != menu_none;
  if (!results_screen_due(&watch, now)) return;
  menu_open(menu_results);
  // The most likely next step is the one selected.
  ScreenButton buttons[max_screen_buttons];
  int n = results_buttons(buttons);
  for (int i = 0; i < n; i++)
    if (buttons[i].green) {
      menu_set_selection(i);
      break;
    }
  hovl_log("Showing the results (%s)\n", race.results_final ? "final" : "provisional");
}

// --- buttons and pages ---------------------------------------------------------------------------

int results_screen_buttons(int width, int height, ScreenButton *out) {
  static ResultRow rows[max_slots];
  ResultsLayout l;
  // The layout is rebuilt from the current rows, so the button boxes match what
  // draw_results_screen lays out.
  results_screen_layout(width, height, result_rows(rows, max_slots), &l);
  clamp_page(l.pages);
  ScreenButton own[max_screen_buttons];
  return with_boxes(l.screen, own, results_buttons(own), out);
}

int standings_screen_buttons(int width, int height, ScreenButton *out) {
  StandingsLayout l;
  standings_screen_layout(width, height, &l);
  clamp_page(l.row_pages * l.round_pages);
  // "Enter Next Event" is the green one.
  ScreenButton own[4] = {{"Back to Points Series List", screen_back_to_series, 0, {}},
                         {"Enter Next Event", screen_enter_event, 1, {}},
                         {"Practice Next Event", screen_practice_event, 0, {}},
                         {"Reset Points", screen_reset_points, 0, {}}};
  return with_boxes(l.screen, own, 4, out);
}

float race_screen_top_right(int width, int height) {
  // The right edge where rows beside the track map stop, for the current window.
  return screen_edges(aspect_of(width, height), game_settings().map_scale, track_has_map()).right_top;
}

// The step is not bounded here; clamp_page bounds it on the next layout of buttons or drawing.
void race_screen_page(int step) { page += step; }
void race_screen_opened() { page = 0; }

// --- drawing ----------------------------------------------------------------------------------------

void draw_results_screen(int width, int height) {
  static ResultRow rows[max_slots];
  int n = result_rows(rows, max_slots);
  ResultsLayout l;
  results_screen_layout(width, height, n, &l);
  const TableScreenLayout &s = l.screen;
  const RaceState &race = race_state();

  // What race, and whether the figures can still change.
  char length[64], info[512], title[256];
  race_length_text(race.finish_time, race.finish_laps, length, sizeof length);
  int series_index;
  const Series *series = result_series(&series_index);
  int event = series_race_event();
  // The series event's title is used when the event index is valid; otherwise the track's name.
  if (series && event >= 0 && event < series->event_count)
    snprintf(title, sizeof title, "%.200s%s", series->events[event].title, series_race_practice() ? " (practice)" : "");
  else
    snprintf(title, sizeof title, "%.200s", track_display_name(current_track_dir()));
  // Counts the unfinished rows for the provisional line and the penalised ones for the final
  // line's note.
  int racing = 0, penalised = 0;
  for (int k = 0; k < n; k++) {
    racing += !rows[k].finished;
    penalised += rows[k].penalty > 0;
  }
  if (race.results_final)
    snprintf(info, sizeof info, "%s, %s: final results%s", title, length,
             penalised ? " (red: time added for cutting the track)" : "");
  else
    snprintf(info, sizeof info, "%s, %s: provisional results, %d still racing", title, length, racing);
  // The info line is yellow while the results can still change.
  draw_text_fitted(race.results_final ? white : yellow, info, s.info.x0, s.info.x1, s.info.top, info_h, align_left);

  static const char *const heads[results_column_count] = {"Pos.", "No.", "Rider", "Bike", "Laps", "Time", "Gap",
                                                          "Best Lap"};
  // The page is clamped against this frame's page count before it picks the first row.
  int first = clamp_page(l.pages) * s.rows_per_page;
  int shown = n - first < s.rows_per_page ? n - first : s.rows_per_page;
  draw_table_box(s, shown);
  for (int c = 0; c < results_column_count; c++)
    if (l.shown[c])
      draw_text_fitted(dim, heads[c], l.columns[c].x0, l.columns[c].x1, s.table.top, s.header_h, l.columns[c].align);
  for (int k = 0; k < shown; k++) {
    const ResultRow &r = rows[first + k];
    const Slot *slot = race_slot(r.slot);
    bool mine = slot->drive_mode == drive_local;
    draw_row_box(s, k, mine);
    char cells[results_column_count][64];
    snprintf(cells[results_place], 64, "%d", r.place);
    snprintf(cells[results_number], 64, "%s", slot->number);
    snprintf(cells[results_rider], 64, "%.60s", slot->name ? slot->name : "");
    snprintf(cells[results_bike], 64, "%.60s", slot->bike_model ? slot->bike_model : "");
    snprintf(cells[results_laps], 64, "%d", r.laps);
    if (r.finished)
      format_time(cells[results_time], 64, r.time);
    else
      snprintf(cells[results_time], 64, "%s", race.results_final ? "-" : "racing");
    format_gap(cells[results_gap], 64, r);
    if (r.best_lap > 0) {
      char lap[32];
      format_time(lap, sizeof lap, r.best_lap_time);
      snprintf(cells[results_best_lap], 64, "%s (%d)", lap, r.best_lap);
    } else {
      snprintf(cells[results_best_lap], 64, "-");
    }
    float top = s.table.top - s.header_h - s.row_h * static_cast<float>(k);
    for (int c = 0; c < results_column_count; c++) {
      if (!l.shown[c]) continue;
      // The player's row is white, other finishers light, and riders still racing dim. A penalty
      // turns the time cell red whatever the row.
      const float *colour = mine ? white : r.finished ? light : dim;
      if (c == results_time && r.penalty > 0) colour = red;
      draw_text_fitted(colour, cells[c], l.columns[c].x0, l.columns[c].x1, top, s.row_h, l.columns[c].align);
    }
  }
}

void draw_standings_screen(int width, int height) {
  const Series *series = standings_series();
  if (!series) return;
  StandingsLayout l;
  standings_screen_layout(width, height, &l);
  const TableScreenLayout &s = l.screen;
  int p = clamp_page(l.row_pages * l.round_pages);
  // Row pages turn fastest: with 2 row pages and 3 round pages, page 3 is round page 1, row page
  // 1.
  int round_page = p / l.row_pages, row_page = p % l.row_pages;

  const SetupSettings &setup = setup_settings();
  StandingsPlayer player = {setup.number.text, setup.name.text, choice_text(&setup.bike)};
  static StandingsBlock block;
  // The block holds only the rounds of the current round page.
  standings_block(series, round_page * l.rounds_per_page, l.rounds_per_page, player, &block);

  char title[1200];
  standings_title(series, title, sizeof title);
  bool live = false;
  // Any provisional cell means an event is under way, and the title says so.
  for (int r = 0; r < block.row_count && !live; r++)
    for (int c = 0; c < block.column_count; c++) live = live || block.rows[r][c].provisional;
  if (live) {
    // The event under way counts when it ends, or as it stands when left.
    size_t n = strlen(title);
    snprintf(title + n, sizeof title - n, " (racing now: its places so far in yellow)");
  }
  draw_text_fitted(white, title, s.info.x0, s.info.x1, s.info.top, info_h, align_left);

  // Block columns to layout columns: the bike's may be left out.
  int map[standings_block_columns], n = 0;
  for (int c = 0; c < block.column_count; c++) {
    // Block column 2 is skipped when the layout hides the bike, so block and layout columns line
    // up.
    if (c == 2 && !l.show_bike) continue;
    map[n++] = c;
  }
  // Never more columns than the layout placed.
  if (n > l.column_count) n = l.column_count;
  int first = row_page * s.rows_per_page;
  int shown = block.row_count - first < s.rows_per_page ? block.row_count - first : s.rows_per_page;
  draw_table_box(s, shown);
  for (int k = 0; k < n; k++)
    draw_text_fitted(dim, block.header[map[k]].text, l.columns[k].x0, l.columns[k].x1, s.table.top, s.header_h,
                     l.columns[k].align);
  for (int r = 0; r < shown; r++) {
    int row = first + r;
    bool mine = row == block.player_row;
    draw_row_box(s, r, mine);
    float top = s.table.top - s.header_h - s.row_h * static_cast<float>(r);
    for (int k = 0; k < n; k++) {
      const StandingsCell &cell = block.rows[row][map[k]];
      // Provisional cells are yellow even in the player's row.
      const float *colour = cell.provisional ? yellow : mine ? white : light;
      draw_text_fitted(colour, cell.text, l.columns[k].x0, l.columns[k].x1, top, s.row_h, l.columns[k].align);
    }
  }
}
