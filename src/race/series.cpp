/*
 * Loads every ".series" file with its standings, tracks which series is selected and which event
 * is being raced, and turns finished races into standings. A series file lists a title, a skill
 * word, the robot competitors' rider numbers and its events. A standings file holds one line of
 * places per completed event. start_series_event sets up a race from the next event's lineup.
 * finish_series_event reads the places back from the running order, recomputes round ranks and
 * rewrites the standings. Rounds end at events whose first round-points value is nonzero, or at
 * the last event, and the standings screen is built in blocks of rounds.
 */
#include "race/series.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "config/config.h"
#include "assets/file.h"
#include "net/client.h"
#include "base/log.h"
#include "race/race.h"
#include "race/roster.h"
#include "race/running_order.h"
#include "track/track.h"

namespace {

static_assert(series_places == max_slots, "places index the slot table's riders");
static_assert(series_file_points <= series_places);

// Longest race an event may ask for; beyond it the tic count would overflow.
constexpr int max_event_minutes = 24 * 60;
constexpr int max_event_laps = 1000;
// A standings line holds at most 160 numbers of four characters.
constexpr int standings_line_size = 4096;

// The series found at start-up and the menu's and the race's choices; live
// for the process.
Series *list = nullptr;
// The list grows through grow_array and is emptied by free_series.
int list_count = 0, list_capacity = 0;
int selected = -1;
// Series and event of the counted event being raced; -1 when none.
int running = -1, running_event = -1;
// The series event the race in progress is: valid while the race's reset
// count is `race`.
struct EventRace {
  // race holds the race reset count at tagging time, so a later reset makes the tag stale.
  int race, series, event, practice;
};
EventRace event_race = {-1, -1, -1, 0};

const char *const skill_words[] = {"Novice", "Amateur", "Expert"};

int skill_of(const char *word) {
  for (int k = 0; k < 3; k++)
    if (strcasecmp(word, skill_words[k]) == 0) return k;
  // Matching ignores case, and an unknown word counts as the third skill.
  return 2;
}

// A title or name: up to 1023 characters between double quotes, or else one word.
bool read_text(DataFile *file, char *out) {
  // A quoted text is tried first, and a single word only when no quote follows.
  if (dfile_scanf(file, " \"%1023[^\"]\"", out) == 1) return true;
  return dfile_scanf(file, "%1023s", out) == 1;
}

int find_track(const char *dir) {
  for (int i = 0; i < track_count(); i++)
    if (strcasecmp(track_dir(i), dir) == 0) return i;
  return -1;
}

bool read_event(DataFile *file, SeriesEvent *e, bool verbose) {
  char title[series_text_size], track[series_text_size];
  // Event layout: title, track directory, minutes, laps, then series_file_points moto points and
  // as many round points.
  if (!read_text(file, title) || !read_text(file, track)) return false;
  if (verbose) hovl_log("  event %s (%s)\n", track, title);
  memset(e, 0, sizeof *e);
  e->title = intern_string(title);
  e->track = find_track(track);
  // An unknown track fails the event, and with it the whole series.
  if (e->track < 0) return false;
  if (dfile_scanf(file, "%d %d", &e->minutes, &e->laps) != 2) return false;
  // A race needs a length, and one the tic counter can hold.
  if (e->minutes < 0 || e->minutes > max_event_minutes || e->laps < 0 || e->laps > max_event_laps ||
      (e->minutes == 0 && e->laps == 0))
    return false;
  // The memset leaves points past series_file_points at zero. A nonzero first round-points value
  // marks the event that ends a scoring round.
  for (int k = 0; k < series_file_points; k++)
    if (dfile_scanf(file, "%d", &e->moto_points[k]) != 1) return false;
  for (int k = 0; k < series_file_points; k++)
    if (dfile_scanf(file, "%d", &e->round_points[k]) != 1) return false;
  return true;
}

// Parses one standings line into places; false unless it holds exactly
// riders numbers, each 1..riders.
bool parse_standings_line(const char *line, int riders, int *result) {
  const char *p = line;
  for (int r = 0; r < riders; r++) {
    char *end = nullptr;
    long v = strtol(p, &end, 10);
    if (end == p || v < 1 || v > riders) return false;
    // Places are 1-based in the file and 0-based in memory.
    result[r] = static_cast<int>(v) - 1;
    p = end;
  }
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  // Only whitespace may follow the last number.
  return *p == 0;
}

bool ends_with(const char *text, const char *suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

void load_one(const char *name) {
  char path[series_text_size + 16];
  if (snprintf(path, sizeof path, "@%s", name) >= static_cast<int>(sizeof path)) return;
  DataFile *file = dfile_open(path, "rb");
  if (!file) return;
  Series s;
  int ok = series_read(file, name, &s);
  dfile_close(file);
  if (!ok) return;
  // A missing standings file leaves the series at its first event.
  DataFile *standings = dfile_open(s.standings_path, "rb");
  if (standings) {
    standings_read(standings, &s);
    dfile_close(standings);
  }
  grow_array(list, list_count, list_capacity);
  // The struct is copied into the list, taking its event array with it.
  list[list_count++] = s;
}

// Gate order of later events: the j-th rider assigned (worst result first)
// takes gate order[j].
int later_gate(int riders, int j) {
  static const int small_field[] = {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34};
  static const int large_field[] = {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0};
  constexpr int large_count = static_cast<int>(sizeof large_field / sizeof large_field[0]);
  // Fields of up to 15 riders take their gates from the first table; larger fields use the second
  // and then j itself past its end.
  if (riders - 1 <= 14) return small_field[j];
  return j < large_count ? large_field[j] : j;
}

// The round place text of one rider: "%d (%d-%d)" once the round is
// scored, "- (%d-)" while it runs, empty before it starts. `running`, when
// not null, holds the places of event `running_event` (being raced, not
// yet recorded), shown among the round's places. Returns whether the text
// holds such a place.
int round_cell(const Series *s, int round, int rider, const int *running, int running_event, char *out, int size) {
  int first, last;
  out[0] = 0;
  if (!series_round_events(s, round, &first, &last)) return 0;
  int done = s->events_done;
  // The event being raced shows only when it is the series' next event and belongs to this round.
  bool live = running && running_event == done && running_event >= first && running_event <= last;
  if (first >= done && !live) return 0;
  const SeriesEvent &end = s->events[last];
  bool scored = last < done && end.round_points[0] != 0;
  // E.g. a round of events 3..5 with 5 events done, not live and not scored, prints "- (2-4-)".
  // With event 5 live it prints "- (2-4-1)". Once scored, the text starts with the round points of
  // the rider's round rank.
  int n = scored ? snprintf(out, static_cast<size_t>(size), "%d (", end.round_points[end.round_rank[rider]])
                 : snprintf(out, static_cast<size_t>(size), "- (");
  int shown_last = live ? running_event : done - 1;
  for (int e = first; e <= last && e <= shown_last && n < size; e++) {
    int place = e < done ? s->events[e].result[rider] : running[rider];
    n += snprintf(out + n, static_cast<size_t>(size - n), e > first ? "-%d" : "%d", place + 1);
  }
  if (n < size) n += snprintf(out + n, static_cast<size_t>(size - n), last <= shown_last ? ")" : "-)");
  return live ? 1 : 0;
}

// Moto points of each rider in the round that has begun but not scored.
void open_round_points(const Series *s, int64_t points[series_places]) {
  int riders = s->competitor_count + 1;
  for (int r = 0; r < riders; r++) points[r] = 0;
  // Walks back from the latest done event until an event that scored a round.
  for (int e = s->events_done - 1; e >= 0 && s->events[e].round_points[0] == 0; e--)
    for (int r = 0; r < riders; r++) points[r] += s->events[e].moto_points[s->events[e].result[r]];
}

void set_cell(StandingsCell *cell, const char *text, int provisional = 0) {
  snprintf(cell->text, sizeof cell->text, "%s", text);
  cell->provisional = provisional;
}

// The latest scoring round done: its last event, or -1.
int latest_scored_event(const Series *s) {
  for (int e = s->events_done - 1; e >= 0; e--)
    if (s->events[e].round_points[0] != 0) return e;
  return -1;
}

}  // namespace

// --- Files -------------------------------------------------------------------------

int series_read(DataFile *file, const char *file_name, Series *out) {
  // The memset zeroes events_done and the event array before any early return.
  memset(out, 0, sizeof *out);
  if (!file || !file_name) return 0;
  bool verbose = track_verbosity() > 0;
  char title[series_text_size], skill[series_text_size];
  if (!read_text(file, title)) return 0;
  if (verbose) hovl_log("series %s (%s)\n", file_name, title);
  int n = 0, events = 0;
  // The count check keeps the competitor reads inside the array.
  if (dfile_scanf(file, "%d %1023s", &n, skill) != 2 || n < 0 || n > max_series_competitors) return 0;
  for (int i = 0; i < n; i++)
    if (dfile_scanf(file, "%d", &out->competitors[i]) != 1) return 0;
  if (dfile_scanf(file, "%d", &events) != 1 || events < 0) return 0;
  // Events are added as they are read, so a count the file does not hold
  // never allocates more than the file itself describes.
  for (int e = 0; e < events; e++) {
    grow_array(out->events, out->event_count, out->event_capacity);
    if (!read_event(file, &out->events[out->event_count], verbose)) {
      series_free(out);
      return 0;
    }
    out->event_count++;
  }
  char path[series_text_size + 32];
  snprintf(path, sizeof path, "@%s_standings", file_name);
  out->file_name = intern_string(file_name);
  out->title = intern_string(title);
  out->standings_path = intern_string(path);
  out->skill = skill_of(skill);
  out->competitor_count = n;
  return 1;
}

int standings_read(DataFile *file, Series *series) {
  series->events_done = 0;
  int riders = series->competitor_count + 1;
  char line[standings_line_size];
  // Reads at most one line per event and stops at the first bad or cut line, so only a valid
  // prefix of the file counts as done.
  while (file && series->events_done < series->event_count && dfile_gets(file, line, sizeof line)) {
    // A line cut by the buffer is not a complete line either.
    size_t length = strlen(line);
    if (length == sizeof line - 1 && line[length - 1] != '\n') break;
    if (!parse_standings_line(line, riders, series->events[series->events_done].result)) break;
    series->events_done++;
  }
  series_compute_round_ranks(series);
  return series->events_done;
}

int write_standings(const Series *series) {
  DataFile *file = dfile_open_replace(series->standings_path);
  if (!file) {
    print_message("Can't write the standings file");
    return 0;
  }
  int riders = series->competitor_count + 1;
  for (int e = 0; e < series->events_done; e++) {
    // Places are written 1-based, separated by spaces, in the format parse_standings_line reads
    // back.
    for (int r = 0; r < riders; r++) dfile_printf(file, "%d ", series->events[e].result[r] + 1);
    dfile_printf(file, "\n");
  }
  if (!dfile_commit_replace(file)) {
    print_message("Can't write the standings file");
    return 0;
  }
  return 1;
}

void series_compute_round_ranks(Series *series) {
  int riders = series->competitor_count + 1;
  int64_t sums[series_places] = {};
  for (int e = 0; e < series->events_done; e++) {
    SeriesEvent &event = series->events[e];
    // Moto points build up across the events of a round, and each scoring event ranks them.
    for (int r = 0; r < riders; r++) sums[r] += event.moto_points[event.result[r]];
    if (event.round_points[0] == 0) continue;
    bool ranked[series_places] = {};
    for (int rank = 0; rank < riders; rank++) {
      int best = -1;
      for (int r = 0; r < riders; r++) {
        if (ranked[r]) continue;
        // Highest sum first; a tie goes to the better place in the scoring event itself.
        if (best < 0 || sums[r] > sums[best] || (sums[r] == sums[best] && event.result[r] < event.result[best]))
          best = r;
      }
      ranked[best] = true;
      event.round_rank[best] = rank;
    }
    // Sums restart for the next round.
    for (int r = 0; r < riders; r++) sums[r] = 0;
  }
}

// Only the event storage is released; the interned names stay.
void series_free(Series *series) {
  tracked_free(series->events);
  series->events = nullptr;
  series->event_count = series->event_capacity = series->events_done = 0;
}

// --- The list -------------------------------------------------------------------------

void load_series() {
  free_series();
  // The list is emptied first, which also clears the selection and the running event.
  for (const char *const *name = file_list(); *name; name++)
    if (ends_with(*name, ".series")) load_one(*name);
}

void free_series() {
  for (int i = 0; i < list_count; i++) series_free(&list[i]);
  tracked_free(list);
  list = nullptr;
  list_count = list_capacity = 0;
  selected = running = running_event = -1;
}

int series_count() { return list_count; }
Series *series_at(int index) { return index >= 0 && index < list_count ? &list[index] : nullptr; }

int find_series(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < list_count; i++) {
    const Series &s = list[i];
    // List entries come only from names ending in ".series", so the stem length cannot underflow.
    size_t stem = strlen(s.file_name) - strlen(".series");
    // Matches the file name, the title, or the file name without ".series", all ignoring case.
    if (strcasecmp(s.file_name, name) == 0 || strcasecmp(s.title, name) == 0 ||
        (strlen(name) == stem && strncasecmp(s.file_name, name, stem) == 0))
      return i;
  }
  return -1;
}

void select_series(int index) { selected = index >= 0 && index < list_count ? index : -1; }
int selected_series() { return selected; }
int running_series() { return running; }
int running_series_event() { return running_event; }
void set_running_series_event(int series, int event) {
  running = series;
  // With no series, the event is forced to -1 as well.
  running_event = series >= 0 ? event : -1;
}

// --- Events ---------------------------------------------------------------------------

int series_lineup(const Series *series, int kinds[max_slots]) {
  for (int i = 0; i < max_slots; i++) kinds[i] = slot_kind_empty;
  if (!series || series->events_done >= series->event_count) return 0;
  int n = series->competitor_count;
  auto kind_of = [&](int rider) {
    // Rider n is the player; the others are numbered robots.
    return rider == n ? slot_kind_human : slot_kind_numbered_robot + series->competitors[rider];
  };
  if (series->events_done == 0) {
    // The first event puts riders in competitor order at gates 0..n, with the player last.
    for (int rider = 0; rider <= n; rider++) kinds[rider] = kind_of(rider);
    return 1;
  }
  // Worst first: not placed, then last place ... the winner; the same place
  // keeps competitor order with the player last.
  const int *previous = series->events[series->events_done - 1].result;
  int j = 0;
  for (int place = n; place >= 0; place--)
    for (int rider = 0; rider <= n; rider++)
      if (previous[rider] == place) kinds[later_gate(n + 1, j++)] = kind_of(rider);
  return 1;
}

int start_series_event(int practice) {
  Series *s = series_at(selected);
  if (!s || s->events_done >= s->event_count) return 0;
  // A counted event already running from this series is left as it is, with no reset.
  if (!practice && running == selected) return 1;
  int kinds[max_slots];
  series_lineup(s, kinds);
  const SeriesEvent &event = s->events[s->events_done];
  GameSettings &g = game_settings();
  select_choice(&g.track, track_dir(event.track));
  if (net_connected()) net_leave();
  // The minutes bound in read_event keeps this product within an int.
  int finish = event.minutes * 60 * tics_per_second;
  int number = s->events_done, index = selected;
  // -1 when the reset fails, 0 when there is no event to run.
  if (!race_reset(kinds, 0, g.record.selected == 1, finish, event.laps, s->skill)) return -1;
  // Tagged after the reset so the tag matches the new reset count.
  event_race = {race_state().resets, index, number, practice};
  if (!practice) {
    running = index;
    running_event = number;
  }
  return 1;
}

void series_event_places(const Series *series, int result[series_places]) {
  int n = series->competitor_count;
  // Every rider starts with place n, the shared last place for unplaced riders.
  for (int r = 0; r <= n; r++) result[r] = n;
  const RaceState &race = race_state();
  int place = 0;
  for (int k = 0; k < race.running_count; k++) {
    int slot = race.running_order[k].slot;
    const Slot *s = race_slot(slot);
    if (!s || !s->bike) continue;
    if (s->drive_mode == drive_local) {
      // Left early, the player counts only with a clean finish.
      if (result[n] == n && (race.results_final || (rider_has_finished(slot) && cutting_penalty(slot) == 0)))
        result[n] = place++;
      continue;
    }
    if (s->drive_mode != drive_robot) continue;
    for (int i = 0; i < n; i++) {
      char number[16];
      snprintf(number, sizeof number, "%d", series->competitors[i]);
      // Robots are matched by their rider number's text against the slot's number, and each
      // competitor is placed once.
      if (result[i] == n && strcmp(number, s->number) == 0) {
        result[i] = place++;
        break;
      }
    }
  }
}

void finish_series_event() {
  Series *s = series_at(running);
  int event = running_event;
  // Cleared first, so a second call records nothing.
  running = running_event = -1;
  // Records only while the event is still the series' next one.
  if (!s || event < 0 || s->events_done != event || event >= s->event_count) return;
  series_event_places(s, s->events[event].result);
  s->events_done++;
  series_compute_round_ranks(s);
  write_standings(s);
}

int series_race_series() { return event_race.race == race_state().resets ? event_race.series : -1; }
int series_race_event() { return event_race.race == race_state().resets ? event_race.event : -1; }
int series_race_practice() { return event_race.race == race_state().resets ? event_race.practice : 0; }

void series_race_is_practice(int series, int event) {
  if (series_at(series) && event >= 0) event_race = {race_state().resets, series, event, 1};
}

void reset_series_points() {
  Series *s = series_at(selected);
  if (!s) return;
  // Only the memory is reset; the standings file keeps its lines until the next write.
  s->events_done = 0;
  series_compute_round_ranks(s);
}

// --- The Standings screen -----------------------------------------------------------

void standings_title(const Series *series, char *out, int size) {
  if (series->events_done < series->event_count)
    snprintf(out, static_cast<size_t>(size), "Next Event: %.900s", series->events[series->events_done].title);
  else
    snprintf(out, static_cast<size_t>(size), "%.900s Final Standings", series->title);
}

int series_round_count(const Series *series) {
  int rounds = 0;
  // E.g. first round-points values 0, 5, 0, 0 close rounds at events 1 and 3, giving 2 rounds.
  for (int e = 0; e < series->event_count; e++)
    if (series->events[e].round_points[0] != 0 || e == series->event_count - 1) rounds++;
  return rounds;
}

int series_round_events(const Series *series, int round, int *first, int *last) {
  int r = 0, start = 0;
  for (int e = 0; e < series->event_count; e++) {
    // Same round rule as series_round_count; e.g. with rounds ending at events 1 and 3, round 1
    // covers events 2..3.
    if (series->events[e].round_points[0] == 0 && e != series->event_count - 1) continue;
    if (r == round) {
      *first = start;
      *last = e;
      return 1;
    }
    r++;
    start = e + 1;
  }
  return 0;
}

void series_totals(const Series *series, int64_t totals[series_places]) {
  int riders = series->competitor_count + 1;
  for (int r = 0; r < riders; r++) totals[r] = 0;
  for (int e = 0; e < series->events_done; e++) {
    const SeriesEvent &event = series->events[e];
    // Only events that end a round add points, taken from the round rank.
    if (event.round_points[0] == 0) continue;
    for (int r = 0; r < riders; r++) totals[r] += event.round_points[event.round_rank[r]];
  }
}

void series_standings_order(const Series *series, int order[series_places]) {
  int riders = series->competitor_count + 1;
  int64_t totals[series_places], open[series_places];
  series_totals(series, totals);
  open_round_points(series, open);
  int latest = latest_scored_event(series);
  for (int r = 0; r < riders; r++) order[r] = r;
  auto before = [&](int a, int b) {
    // Order: higher total, then the better rank in the latest scored round, then more moto points
    // in the open round, then rider index.
    if (totals[a] != totals[b]) return totals[a] > totals[b];
    if (latest >= 0) {
      int ra = series->events[latest].round_rank[a], rb = series->events[latest].round_rank[b];
      if (ra != rb) return ra < rb;
    }
    if (open[a] != open[b]) return open[a] > open[b];
    return a < b;
  };
  for (int a = 1; a < riders; a++) {
    int rider = order[a], k = a;
    for (; k > 0 && before(rider, order[k - 1]); k--) order[k] = order[k - 1];
    order[k] = rider;
  }
}

int standings_block_count(const Series *series) {
  int rounds = series_round_count(series);
  // Always at least one block, even with no rounds.
  return rounds == 0 ? 1 : (rounds + standings_block_rounds - 1) / standings_block_rounds;
}

void standings_block(const Series *series, int first_round, int rounds, const StandingsPlayer &player,
                     StandingsBlock *out) {
  int total_rounds = series_round_count(series);
  if (first_round < 0) first_round = 0;
  int shown = total_rounds - first_round;
  if (shown > rounds) shown = rounds;
  // Clamped to the requested count, the rounds left and the block's capacity, and never below 0.
  if (shown > standings_block_rounds) shown = standings_block_rounds;
  if (shown < 0) shown = 0;
  out->first_round = first_round;
  out->round_count = shown;
  // Columns: the fixed ones, one per round shown, then Total.
  out->column_count = standings_fixed_columns + shown + 1;
  int total_column = standings_fixed_columns + shown;
  set_cell(&out->header[0], "No.");
  set_cell(&out->header[1], "Rider");
  set_cell(&out->header[2], "Bike");
  for (int c = 0; c < shown; c++) {
    char text[16];
    snprintf(text, sizeof text, "Rd %d", first_round + c + 1);
    set_cell(&out->header[standings_fixed_columns + c], text);
  }
  set_cell(&out->header[total_column], "Total");

  // The places the counted event being raced gives now.
  static int running_places[series_places];
  const int *live = nullptr;
  const Series *racing = series_at(running);
  // Live places are shown only for this series' next event while the current race is that series'
  // race.
  if (racing == series && running_event == series->events_done && series_race_series() == running) {
    series_event_places(series, running_places);
    live = running_places;
  }

  int n = series->competitor_count;
  int order[series_places];
  int64_t totals[series_places];
  series_standings_order(series, order);
  series_totals(series, totals);
  out->row_count = n + 1;
  out->player_row = -1;
  for (int row = 0; row <= n; row++) {
    int rider = order[row];
    out->rider[row] = rider;
    StandingsCell *cells = out->rows[row];
    char text[standings_cell_size];
    // Rider n is the player's row, taken from the caller's texts.
    if (rider == n) {
      out->player_row = row;
      set_cell(&cells[0], player.number ? player.number : "");
      set_cell(&cells[1], player.name ? player.name : "");
      set_cell(&cells[2], player.bike ? player.bike : "");
    } else {
      int number = series->competitors[rider];
      snprintf(text, sizeof text, "%d", number);
      set_cell(&cells[0], text);
      set_cell(&cells[1], robot_rider_name);
      const RobotEntry *robot = robot_entry(robot_by_number(number));
      set_cell(&cells[2], robot ? robot->bike : "");
    }
    for (int c = 0; c < shown; c++) {
      int provisional = round_cell(series, first_round + c, rider, live, running_event, text, sizeof text);
      set_cell(&cells[standings_fixed_columns + c], text, provisional);
    }
    snprintf(text, sizeof text, "%lld", static_cast<long long>(totals[rider]));
    set_cell(&cells[total_column], text);
  }
}
