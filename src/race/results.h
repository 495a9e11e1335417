// The results file written when a race is over: a summary line, one line per
// finished rider in final order, then each finished rider's timing gates,
// one lap to a line. Lines end in "\r\n".
#pragma once

// "@results.txt" unless a test set another path.
const char *results_path();
void set_results_path(const char *path);
// Writes the final order of the race state (through a temporary file renamed
// into place). Returns 1 when the file was written.
int write_results(const char *path);

// One rider's line of the results as the player reads them.
struct ResultRow {
  int slot;
  int place;          // 1-based, in list order
  int finished;       // crossed the line at the end of its race
  int laps;           // completed, after laps taken off for cutting
  int time;           // tics from the gate drop to its finish, penalty included; -1 when not finished
  int gap;            // tics behind the first row, for a finished rider on its lap count; -1 otherwise
  int laps_down;      // laps fewer than the first row (finished riders)
  int best_lap;       // as shown_best_lap: 0 when no lap is complete
  int best_lap_time;  // tics
  int penalty;        // tics added for cutting (final results)
  int lost_laps;      // laps taken off for cutting (final results)
};
// The rows of the race in progress: the final order once the results are
// final, else the running order. Returns the number written (at most max).
int result_rows(ResultRow *rows, int max);
// The best lap a player is shown: the best of laps 2 and later as best_lap
// picks it, or else lap 1 when it is complete (a one-lap race has no
// other). Returns the lap's number with its time in `tics`, or 0 (and 0
// tics) when no lap is complete.
int shown_best_lap(int slot, int *tics);
