// The platform clock: seconds and microseconds of a monotonic timer. Only
// the main loops read it (the simulation counts tics).
#pragma once
#include <cstdint>

struct HovlTime {
  int64_t sec;
  int32_t usec;
};
HovlTime time_now();
// Sleeps whole milliseconds less one, then yields until the time has passed.
void sleep_until(HovlTime when);
double time_seconds(HovlTime t);
HovlTime time_from_seconds(double seconds);
int time_compare(HovlTime a, HovlTime b);
