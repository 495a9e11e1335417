/*
 * Wraps the monotonic clock as whole seconds plus microseconds, converts to and from double
 * seconds, and orders two times. sleep_until loops on time_now, napping to within about a
 * millisecond of the target and then yielding until the target has passed.
 */
#include "base/clock.h"

#include <sched.h>
#include <time.h>

HovlTime time_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return {static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec / 1000)};
}

double time_seconds(HovlTime t) { return static_cast<double>(t.sec) + t.usec * 1e-6; }

HovlTime time_from_seconds(double seconds) {
  int64_t whole = static_cast<int64_t>(seconds);
  // The cast truncates toward zero, so stepping down makes whole the floor: -1.25 gives whole -2
  // and usec 750000.
  if (static_cast<double>(whole) > seconds) whole--;
  int32_t usec = static_cast<int32_t>((seconds - static_cast<double>(whole)) * 1e6 + 0.5);
  // Rounding can reach a full second: 2.9999996 gives 1000000 µs, carried over as 3 s and 0 µs.
  if (usec >= 1000000) {
    whole++;
    usec -= 1000000;
  }
  return {whole, usec};
}

int time_compare(HovlTime a, HovlTime b) {
  if (a.sec != b.sec) return a.sec < b.sec ? -1 : 1;
  if (a.usec != b.usec) return a.usec < b.usec ? -1 : 1;
  return 0;
}

void sleep_until(HovlTime when) {
  for (;;) {
    HovlTime now = time_now();
    int64_t left_us = (when.sec - now.sec) * 1000000 + (when.usec - now.usec);
    if (left_us <= 0) return;
    int64_t whole_ms = left_us / 1000;
    // With 1 ms or less left it only yields, so the last stretch is a busy wait that never
    // oversleeps.
    if (whole_ms > 1) {
      int64_t nap_us = (whole_ms - 1) * 1000;
      struct timespec ts = {static_cast<time_t>(nap_us / 1000000), static_cast<long>(nap_us % 1000000) * 1000};
      nanosleep(&ts, nullptr);
    } else {
      sched_yield();
    }
  }
}
