// The head-up display drawn over the view: the rider gauges (suspension
// graph, tachometer, gear, pitboard with the lapping warning, rider name,
// lean indicator, track map, race title), the text HUD (results table,
// frame rate, race time, ping, speed, renderer statistics, the dab notice,
// message lines) and the broadcast overlay of the trackside view.
//
// Every layer reads the game's state and changes nothing in it. Layers draw
// in overlay space (unit distance in front of the camera, +-xext across,
// +-yext up and down) or in text frames. The state kept here: the
// suspension graph rings (cleared by clear_suspension_graph, otherwise for
// the process) and the command-line values of the HUD switches.
#pragma once

struct BikeState;
struct RunningEntry;

// The views as the main loop numbers them.
constexpr int hud_view_rider = 0;
constexpr int hud_view_editor = 2;
constexpr int hud_view_chase = 3;
constexpr int hud_view_trackside = 4;
constexpr int hud_view_title = 5;

// What the main loop hands the HUD each frame.
struct HudFrame {
  int view;
  int viewed_slot;
  int show_hud;             // cleared by --hidden-hud (the broadcast overlay still shows)
  int dab_latch;            // the sticky sit/dab latch
  double program_clock;     // seconds; the ticker scrolls by it
  double *longest_advance;  // the longest frame advance, read and cleared by the FPS line
  int results_screen;       // the results screen is open and shows the table itself
  int menu_open;            // the menu then draws the message lines over itself
};

// The track map's side, in yext, times map_scale: a third of the screen's
// height, so the turns ahead read at a glance (the original 0.4668, a sixth
// of the height, was too small for that).
constexpr float hud_map_side = 0.68f;

// Start-up, after the fonts: "!@tach.png", "!@shifter.png", "!@pitboard.png"
// and "!@title.png" (kept for the process).
void load_hud_textures();
// The HUD layers of one frame, after the view, in the main loop's order.
void draw_hud(const HudFrame &frame);
// The command-line values of the switches (--draw-fps ...): -1 leaves the
// setting's value. The render statistics have only the option.
void hud_set_switch_options(int fps, int time, int ping, int speed, int render_stats);

// --- Layers ---------------------------------------------------------------------
// Rider and chase views: needs the viewed slot's bike for most of it.
void draw_rider_gauges(int viewed_slot, int menu_open);
void draw_text_hud(const HudFrame &frame);
// The trackside view while one of the track's cameras is in use.
void draw_broadcast_overlay(double program_clock);
// The player's message lines at the top left, on dark bands: the text HUD
// draws them, and a menu over itself (so that they stay readable over it).
void draw_message_lines();
// The dial, its needle and the gear cell in the bottom-right corner.
void draw_tachometer(float rpm, int gear);
// Rider and chase views: the starter's boards and "Go", the put-back offered
// to the local rider or the time it costs while he is held, and a time
// trial's lap clock.
void draw_race_notices(int viewed_slot);
// The put-back notice: 1 with the hold's countdown while the local rider is
// held, 2 with the offer naming the key while he is off the track, down or
// stopped, 0 (nothing written) otherwise.
int put_back_notice(char *out, int size);
// A time trial's running clock of the local rider in `slot` ("Lap m:ss.t",
// or the flying start before the line); 0 outside a time trial.
int time_trial_clock(int slot, char *out, int size);

// --- Where the boards stand (no GL) ---------------------------------------------------
// The pitboard (bottom left), the tachometer dial (bottom right) and the
// track map (top right) of the rider gauges, in a text frame of `lines`
// lines on a screen `aspect` (width / height) wide: x from the left edge,
// y up with 0 one line below the top. Screens drawn over the rider view lay
// themselves out clear of them.
enum HudBoardKind { board_pitboard, board_tachometer, board_map, hud_board_count };
struct HudBoard {
  float x0, y0, x1, y1;  // x0 < x1, y0 (bottom) < y1 (top)
};
// Fills the three boards; the map's is empty (all 0) without one.
void hud_boards(float aspect, float lines, float map_scale, bool has_map, HudBoard out[hud_board_count]);

// --- Suspension graph -------------------------------------------------------------
constexpr int suspension_graph_samples = 1024;
enum SuspensionRing {
  ring_fork_position,
  ring_fork_speed,
  ring_fork_blend,
  ring_rear_position,
  ring_shock_speed,
  ring_shock_blend,
  suspension_ring_count
};
// Each tic while the graph is on (race step): stores the bike's readings
// and advances the shared write index. Does nothing without a bike.
void sample_suspension_graph(const BikeState *bike);
void clear_suspension_graph();
// Sample `age` tics back (0 = newest) of a ring.
float suspension_graph_value(int ring, int age);

// --- Timing arithmetic (no GL) -------------------------------------------------------
// The two tics that compare entries a and b: their latest timings when they
// stand at the same timing position, else each one's stamp at the last
// index both have reached.
void compare_tics(const RunningEntry &a, const RunningEntry &b, int *tic_a, int *tic_b);
// Pitboard gap in seconds of the rider at list index p: positive for the
// leader's lead, negative for the deficit to the rider ahead; 0 with fewer
// than two entries or a missing stamp.
float pitboard_gap(const RunningEntry *list, int count, int p);
// Results table gap of row k to the row above (row 0 against row 1), in
// seconds; 0 when not behind, a stamp is missing or fewer than two entries.
float table_gap(const RunningEntry *list, int count, int k);
// Seconds entry k is behind the first entry (ticker); 0 when not behind.
float gap_to_first(const RunningEntry *list, int count, int k);
// The lapping warning of the rider at list index p: " %.5s (%.1f) " for
// each rider ahead who is a lap or more up and passed the same gate at most
// 3 s after it. Returns the length (0: no bar).
int lapping_text(const RunningEntry *list, int count, int p, char *out, int size);
// The final results' penalty line of an entry ("%3s penalized ..."); 0 when
// the entry carries no time beyond its own latest timing.
int penalty_line(const RunningEntry &entry, char *out, int size);
// Clockwise turn of the tachometer needle from straight up, degrees.
float needle_degrees(float rpm);

// --- Lean gauge (no GL) ----------------------------------------------------------------
// A half dial at the bottom centre: upright straight up, full left and full
// right lean at the ends, the range past the warning angle red, a needle
// and a wedge from upright to the lean. It replaced a faint ring segment
// round the screen's centre, which read as a dark patch on the ground.
constexpr float lean_warning_degrees = 36;
constexpr float lean_gauge_end_degrees = 90;
struct LeanGauge {
  float needle_degrees;  // clockwise from straight up: right lean positive, within the ends
  int over_warning;      // leaning further than the warning angle either way
};
// From the angle of the ground's normal in the bike's frame (radians,
// atan2 of its x and y components: positive when the bike leans left).
LeanGauge lean_gauge(float ground_angle);
// Where the dial stands in overlay units for a screen of +-xext by +-yext:
// its centre (the needle's pivot) and radius. The half dial stays clear of
// the tachometer, the pitboard, the rider-name line and the lapping bar.
struct LeanGaugePlace {
  float cx, cy, radius;
};
LeanGaugePlace lean_gauge_place(float xext, float yext);
