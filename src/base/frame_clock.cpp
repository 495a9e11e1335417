/*
 * Measures frames against the fixed tic. frame_clock_start zeroes a FrameClock and stamps the
 * start time. Each frame's elapsed time is counted into a doubling histogram, and
 * frame_advance_for picks the game time to add, along with any sleep. Online,
 * scale_advance_for_server stretches or shrinks that time, and frame_clock_advance adds it to the
 * target and program clocks.
 */
#include "base/frame_clock.h"

#include <algorithm>

#include "base/types.h"

void frame_clock_start(FrameClock *clock, double now) {
  *clock = FrameClock{};
  clock->last_stamp = now;
}

void frame_histogram_add(FrameClock *clock, double elapsed) {
  // Slot k counts frames shorter than 2^k tics and the last slot takes the rest. A 20 ms frame is
  // 2.56 tics, so it lands in slot 2 (below 4 tics).
  int slot = frame_histogram_size - 1;
  for (int k = 0; k < frame_histogram_size - 1; k++) {
    if (elapsed < seconds_per_tic * static_cast<double>(1 << k)) {
      slot = k;
      break;
    }
  }
  clock->histogram[slot]++;
}

double frame_advance_for(double elapsed, const FrameTiming *timing, double *sleep_for) {
  *sleep_for = 0;
  if (!timing->connected && timing->lock_fps > 0) {
    double period = 1.0 / timing->lock_fps;
    if (elapsed < period) *sleep_for = period - elapsed;
    return period;
  }
  if (!timing->connected && timing->warp) return warp_tics_per_frame * seconds_per_tic;
  if (elapsed < seconds_per_tic) {
    *sleep_for = seconds_per_tic - elapsed;
    elapsed = seconds_per_tic;
  }
  return std::min(elapsed, max_frame_advance);
}

double scale_advance_for_server(double advance, double gap, int past_gate_drop) {
  // A negative gap shrinks the advance toward half: a gap of -0.5 gives 0.75 times the advance,
  // and -1 or less gives 0.5.
  if (gap < 0) return advance * (0.5 + 0.5 * std::clamp(gap + 1.0, 0.0, 1.0));
  // After the gate drop the speed-up is at most an eighth, reached at a gap of 1/8 s. Before it, a
  // gap of 1 s or more runs at four times the advance.
  if (past_gate_drop) return advance * (1.0 + 0.125 * std::clamp(8.0 * gap, 0.0, 1.0));
  return advance * (1.0 + 3.0 * std::clamp(gap, 0.0, 1.0));
}

void frame_clock_advance(FrameClock *clock, double advance, double now) {
  clock->target_clock += advance;
  clock->program_clock += advance;
  clock->last_stamp = now;
  clock->longest_advance = std::max(clock->longest_advance, advance);
}
