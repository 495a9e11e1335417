// A whole race on the default track: robots riding the racing lines wait
// behind the raised gates, the gates fall 13 to 15 s after the reset, and the
// race runs to its last lap and a results file in the order of the timing.
// Two minutes of simulation: labelled "slow".
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "robot_scene.h"
#include "track/gates.h"

namespace {

constexpr int riders = 6;

// The tic at which the slot passed the end of lap `laps`, or a large number.
int finish_tic(int slot, int laps) {
  const RaceState &race = race_state();
  const GateProgress &g = race_slot(slot)->timing;
  int p = race.first_lap_length - 1 + race.normal_lap_length * (laps - 1);
  return p < g.gate_tic_count && g.gate_tics[p] >= 0 ? g.gate_tics[p] : 1 << 30;
}

TEST(ScriptedRace, DefaultTrackFromTheGatesToTheResultsFile) {
  RobotScene scene("rabbithill");
  int reset_tic = race_state().tic;
  ASSERT_EQ(scene.reset(riders, 1, 2), 1);
  const RaceState &race = race_state();
  EXPECT_GE(race.gate_drop_tic - reset_tic, 13 * tics_per_second);
  EXPECT_LT(race.gate_drop_tic - reset_tic, 15 * tics_per_second);

  // Behind the gates until the drop: nobody leaves the grid.
  while (race.tic < race.gate_drop_tic) {
    race_step();
    for (int i = 0; i < riders; i++) {
      const Slot *s = race_slot(i);
      const dReal *p = dBodyGetPosition(s->bike->bodies[bike_frame]);
      double dx = p[0] - s->start_position[0], dz = p[2] - s->start_position[2];
      ASSERT_LT(dx * dx + dz * dz, 1.0) << "slot " << i << " at tic " << race.tic;
      ASSERT_EQ(s->timing.next_gate, 0);
    }
  }

  int limit = race.gate_drop_tic + 400 * tics_per_second;
  while (!race.results_final && race.tic < limit) race_step();
  ASSERT_TRUE(race.results_final) << "the race did not end";

  // Riders who completed the lap, in the order they crossed the line.
  std::vector<int> order;
  for (int i = 0; i < riders; i++)
    if (finish_tic(i, 1) < (1 << 30)) order.push_back(i);
  ASSERT_GE(order.size(), 1u);
  std::stable_sort(order.begin(), order.end(), [](int a, int b) { return finish_tic(a, 1) < finish_tic(b, 1); });
  for (size_t k = 0; k < order.size(); k++) EXPECT_EQ(race.running_order[k].slot, order[k]) << "place " << k;

  // The results file lists them in that order with their times from the drop.
  std::string text = read_text_file(scene.home + "/results.txt");
  size_t at = 0;
  for (int slot : order) {
    char line[64];
    snprintf(line, sizeof line, "\r\n%4s | ", race_slot(slot)->number);
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "slot " << slot << " out of order in\n" << text;
    at = found + 1;
    long ms = static_cast<long>((finish_tic(slot, 1) - race.gate_drop_tic) * seconds_per_tic * 1000);
    snprintf(line, sizeof line, "| %3ld:%02ld.%03ld |", ms / 60000, ms / 1000 % 60, ms % 1000);
    EXPECT_NE(text.find(line, at), std::string::npos) << line;
  }
}

}  // namespace

namespace {

// The bikes of a points-series start: the shipped series' robots by number
// and the player last, twenty riders in forty gates.
std::vector<int> series_start_kinds() {
  static const int robots[] = {20, 24, 27, 31, 35, 40, 44, 48, 52, 56, 61, 65, 69, 73, 77, 80, 85, 90, 95};
  std::vector<int> kinds(max_slots, slot_kind_empty);
  for (size_t i = 0; i < sizeof robots / sizeof robots[0]; i++) kinds[i] = slot_kind_numbered_robot + robots[i];
  kinds[sizeof robots / sizeof robots[0]] = slot_kind_human;
  return kinds;
}

double frame_gap(int a, int b) {
  const dReal *p = dBodyGetPosition(race_slot(a)->bike->bodies[bike_frame]);
  const dReal *q = dBodyGetPosition(race_slot(b)->bike->bodies[bike_frame]);
  return std::hypot(p[0] - q[0], p[2] - q[2]);
}

}  // namespace

// Twenty riders at the gate stand straight and apart, and come off the line
// without ending up inside one another: riders who merge into the same lane
// start a gate apart. Two frames closer than this are two bikes in one place
// (a frame is a foot wide and the bars more than two).
TEST(ScriptedRace, TwentyRiderStartsComeApartCleanlyOnEveryTrack) {
  constexpr double inside = 1.2;
  RobotScene scene("rabbithill");
  ASSERT_GT(scan_tracks(), 0);
  std::vector<std::string> tracks;
  for (int i = 0; i < track_count(); i++) tracks.push_back(track_dir(i));
  for (const std::string &track : tracks) {
    const char *names[] = {track.c_str()};
    set_track_names(names, 1);
    select_choice(&game_settings().track, track.c_str());
    for (int seed : {0, 5, 77}) {
      SCOPED_TRACE(track + " seed " + std::to_string(seed));
      race_state().tic = seed;
      std::vector<int> kinds = series_start_kinds();
      ASSERT_EQ(race_reset(kinds.data(), 0, 0, 0, 1, 1), 1);
      const RaceState &race = race_state();
      double closest = 1e9;
      while (race.tic < race.gate_drop_tic + 12 * tics_per_second) {
        race_step();
        for (int a = 0; a < 20; a++) {
          if (race.tic < race.gate_drop_tic) {
            const Slot *s = race_slot(a);
            const dReal *R = dBodyGetRotation(s->bike->bodies[bike_frame]);
            double yaw = std::remainder(std::atan2(R[2], R[10]) - s->start_angle, 2 * 3.14159265358979);
            ASSERT_LT(std::fabs(yaw), 0.02) << "slot " << a << " turned at the gate";
          }
          for (int b = a + 1; b < 20; b++) closest = std::min(closest, frame_gap(a, b));
        }
      }
      EXPECT_GT(closest, inside);
    }
  }
}
