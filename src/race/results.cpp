/*
 * Writes the end-of-race results file and builds the rows a results screen shows, both from the
 * race state's running order and each slot's gate timing. write_results skips riders that
 * rider_finished does not accept, and that call also marks the accepted ones as finished.
 * result_rows measures each row's gap and laps down against the first row it writes. All times are
 * tic counts taken relative to the gate-drop tic. Lap numbers come from the race's first-lap and
 * normal-lap gate counts.
 */
#include "race/results.h"

#include <cstdio>
#include <ctime>

#include "base/types.h"
#include "assets/file.h"
#include "base/log.h"
#include "race/race.h"
#include "race/running_order.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

constexpr int path_size = 1024;
// The results file's name; lives for the process.
char path_setting[path_size] = "@results.txt";

// Minutes, seconds and milliseconds of a tic count.
void print_time(DataFile *file, int tics) {
  // Truncates to whole milliseconds; e.g. 83456 ms prints as "  1:23.456", with the minutes padded
  // to three places.
  long t = static_cast<long>(tics * seconds_per_tic * 1000);
  dfile_printf(file, "%3ld:%02ld.%03ld", t / 60000, t / 1000 - 60 * (t / 60000), t % 1000);
}

// The lap a timing index belongs to (0 = the first lap).
int lap_of_index(int i) {
  const RaceState &race = race_state();
  // Indices before the first lap's length are lap 0. E.g. with a first lap of 5 gates and later
  // laps of 8, index 4 is lap 0, indices 5..12 are lap 1 and index 13 is lap 2. A lap length of
  // zero or less puts every index on lap 0.
  if (race.normal_lap_length <= 0 || i < race.first_lap_length) return 0;
  return 1 + (i - race.first_lap_length) / race.normal_lap_length;
}

}  // namespace

const char *results_path() { return path_setting; }
// A null path restores the default; longer paths are cut to the buffer's 1023 characters.
void set_results_path(const char *path) { snprintf(path_setting, sizeof path_setting, "%s", path ? path : "@results.txt"); }

int write_results(const char *path) {
  const RaceState &race = race_state();
  DataFile *file = dfile_open_replace(path);
  if (!file) {
    print_message("Can't write results file");
    return 0;
  }
  const char *track = current_track_dir();
  // Summary line: race time in seconds, laps, the track directory (empty when there is none) and
  // the current time() in seconds.
  dfile_printf(file, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", race.finish_time * seconds_per_tic, race.finish_laps,
               track ? track : "", static_cast<long>(time(nullptr)));
  dfile_printf(file, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time", "BLap",
               "Best Time");
  for (int k = 0; k < race.running_count; k++) {
    const RunningEntry &e = race.running_order[k];
    const Slot *s = race_slot(e.slot);
    // rider_finished also sets the rider's finished flags, so writing the file settles who counts
    // as finished.
    if (!rider_finished(e.slot)) continue;
    dfile_printf(file, "%4s | %12s | %4d | ", s->number, s->bike_model ? s->bike_model : "", laps_at_position(e.position));
    print_time(file, e.tic - race.gate_drop_tic);
    int lap = best_lap(e.slot);
    dfile_printf(file, " | %4d | ", lap);
    // A rider with no complete lap from lap 2 on shows lap 0 and a zero time.
    print_time(file, lap ? lap_tics(e.slot, lap) : 0);
    dfile_printf(file, "\r\n");
  }
  for (int k = 0; k < race.running_count; k++) {
    const RunningEntry &e = race.running_order[k];
    const Slot *s = race_slot(e.slot);
    if (!rider_finished(e.slot)) continue;
    int n = s->timing.gate_tic_count;
    dfile_printf(file, "\r\n%d\r\n", n);
    for (int i = 0; i < n; i++) {
      int tic = s->timing.gate_tics[i];
      // A missed gate has a negative tic and prints as -1.
      if (tic < 0) {
        dfile_printf(file, "%8d", -1);
      } else {
        dfile_printf(file, "%8.3f", (tic - race.gate_drop_tic) * seconds_per_tic);
      }
      // A space joins gates of the same lap, and a line break follows each lap's last gate and the
      // last recorded gate, so every lap gets its own line.
      dfile_printf(file, i + 1 < n && lap_of_index(i + 1) == lap_of_index(i) ? " " : "\r\n");
    }
  }
  if (!dfile_commit_replace(file)) {
    print_message("Can't write results file");
    return 0;
  }
  return 1;
}

int shown_best_lap(int slot, int *tics) {
  int lap = best_lap(slot);
  // Lap 1 runs from the gate drop, so it is only compared when alone.
  if (lap == 0 && lap_tics(slot, 1) > 0) lap = 1;
  *tics = lap > 0 ? lap_tics(slot, lap) : 0;
  return lap;
}

int result_rows(ResultRow *rows, int max) {
  const RaceState &race = race_state();
  int n = 0;
  const RunningEntry *first = nullptr;
  for (int k = 0; k < race.running_count && n < max; k++) {
    const RunningEntry &e = race.running_order[k];
    const Slot *s = race_slot(e.slot);
    if (!s || !s->bike) continue;
    ResultRow &r = rows[n++];
    // Cleared so that penalty and lost_laps stay 0 until the results are final.
    r = {};
    r.slot = e.slot;
    r.place = n;
    r.finished = rider_has_finished(e.slot);
    r.laps = laps_at_position(e.position);
    r.time = r.finished ? e.tic - race.gate_drop_tic : -1;
    r.gap = -1;
    r.best_lap = shown_best_lap(e.slot, &r.best_lap_time);
    if (race.results_final) {
      r.penalty = e.penalty;
      // The laps the rider's reached gate gives, less the laps left after final_results moved its
      // position back for cutting.
      int lost = laps_at_position(s->timing.next_gate) - r.laps;
      r.lost_laps = lost > 0 ? lost : 0;
    }
    // The first row written is the reference, finished or not, and keeps gap -1 and laps_down 0.
    if (!first) {
      first = &e;
      continue;
    }
    // Gaps are measured only between two finished riders; when the first row has not finished,
    // every other row keeps gap -1.
    if (!r.finished || !rider_has_finished(first->slot)) continue;
    r.laps_down = laps_at_position(first->position) - r.laps;
    // A rider on the first row's lap count gets the tic difference as its gap; laps_down is never
    // negative.
    if (r.laps_down <= 0) {
      r.laps_down = 0;
      r.gap = e.tic - first->tic;
    }
  }
  return n;
}
