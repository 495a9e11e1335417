// The course the gates draw, and the marshals of the local rider on the ring
// track: offered the put-back when off the course or down, set back on the
// course where he left it and held for the time it costs; the rewind of a
// live race taking his bike back to exactly where it was; both done the same
// way every time and written into a recorded demo.
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/file.h"
#include "bike/assembly.h"
#include "bike/bike.h"
#include "bike/crash.h"
#include "race/marshal.h"
#include "race/race.h"
#include "replay/demo.h"
#include "ring_scene.h"
#include "robot_scene.h"
#include "test_util.h"
#include "track/gates.h"
#include "track/terrain.h"

namespace {

using namespace ring_scene;

// The hexagon the six gates make: the corner at angle k pi / 3.
float corner_x(int k) { return centre + ring * std::cos(static_cast<float>(k) * pi / 3); }
float corner_z(int k) { return centre + ring * std::sin(static_cast<float>(k) * pi / 3); }

TEST(Course, NearestPointAndTheWayAhead) {
  Track track;
  std::vector<int> kinds(max_slots, slot_kind_empty);
  kinds[0] = slot_kind_robot;
  ASSERT_EQ(race_reset(kinds.data(), 0, 0, 0, 3, 0), 1);
  // Positions 0..5 are gates 1 2 3 4 5 0; segment 1 runs from gate 1 to gate 2.
  const float start[2] = {centre + ring, centre};
  float mx = (corner_x(1) + corner_x(2)) / 2, mz = (corner_z(1) + corner_z(2)) / 2;
  // 6 ft outside the ring from the middle of that chord (outward is the rider's left).
  float ox = mx - centre, oz = mz - centre, ol = std::sqrt(ox * ox + oz * oz);
  CoursePoint c;
  ASSERT_EQ(course_nearest(mx + ox / ol * 6, mz + oz / ol * 6, 0, 5, start, &c), 1);
  EXPECT_EQ(c.position, 1);
  EXPECT_NEAR(c.x, mx, 1e-3);
  EXPECT_NEAR(c.z, mz, 1e-3);
  EXPECT_NEAR(c.distance, 6, 1e-3);
  EXPECT_NEAR(c.offset, -6, 1e-3);  // left of the way round
  EXPECT_NEAR(c.along, 0.5f, 1e-3);
  EXPECT_NEAR(c.radius, 12, 1e-3);
  // The direction of travel: from gate 1 toward gate 2.
  float dx = corner_x(2) - corner_x(1), dz = corner_z(2) - corner_z(1), dl = std::sqrt(dx * dx + dz * dz);
  EXPECT_NEAR(c.dir_x, dx / dl, 1e-4);
  EXPECT_NEAR(c.dir_z, dz / dl, 1e-4);
  // A window that leaves out segment 1 finds another one, farther away.
  CoursePoint other;
  course_nearest(mx, mz, 3, 5, start, &other);
  EXPECT_GT(other.distance, 20);

  // Ahead along the line: past gate 2 by the rest of the chord plus 10 ft;
  // back before the start of segment 1 into segment 0.
  CoursePoint ahead = course_ahead(c, dl / 2 + 10, start);
  EXPECT_EQ(ahead.position, 2);
  EXPECT_NEAR(std::hypot(ahead.x - corner_x(2), ahead.z - corner_z(2)), 10, 1e-2);
  EXPECT_NEAR(ahead.offset, c.offset, 1e-6);
  CoursePoint back = course_ahead(c, -(dl / 2 + 5), start);
  EXPECT_EQ(back.position, 0);
  EXPECT_NEAR(std::hypot(back.x - corner_x(1), back.z - corner_z(1)), 5, 1e-2);
  // Segment 0 starts at the start position and goes no farther back.
  CoursePoint first = course_ahead(back, -1000, start);
  EXPECT_EQ(first.position, 0);
  EXPECT_NEAR(first.x, start[0], 1e-3);
  EXPECT_NEAR(first.z, start[1], 1e-3);
}

// A race of the local rider (slot 0) and a robot on the ring, run past the
// drop. Tests move the player's bike by hand or ride it by its setters.
class Marshals : public ::testing::Test {
 protected:
  void SetUp() override {
    home = track.root + "home";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    file_layer_reset_for_tests();
    install_crash_hooks();
  }
  void TearDown() override {
    demo_close_write();
    unsetenv("XDG_DATA_HOME");
    file_layer_reset_for_tests();
  }
  void start(int record) {
    std::vector<int> kinds(max_slots, slot_kind_empty);
    kinds[0] = slot_kind_human;
    kinds[1] = slot_kind_robot;
    race_state().tic = 0;
    ASSERT_EQ(race_reset(kinds.data(), 0, record, 0, 3, 0), 1);
    while (race_state().tic <= race_state().gate_drop_tic) race_step();
  }
  BikeState *bike() { return race_slot(0)->bike; }
  const dReal *frame() { return dBodyGetPosition(bike()->bodies[bike_frame]); }
  // The bike carried to angle a on the ring, `out` feet outside it.
  void carry_to(float a, float out) {
    const dReal *w = dBodyGetPosition(bike()->bodies[bike_front_wheel]);
    float r = ring + out;
    move_bike(bike(), centre + r * std::cos(a) - w[0], 0, centre + r * std::sin(a) - w[2]);
  }
  // Tics of the race; every control set each tic as the game does, the
  // throttle as given, the clutch let out, nothing else held.
  void ride(int tics, float throttle) {
    for (int t = 0; t < tics; t++) {
      BikeState *b = bike();
      bike_set_throttle(b, throttle);
      bike_set_clutch(b, 1);
      bike_set_front_brake(b, 0);
      bike_set_rear_brake(b, 0);
      bike_set_dab(b, 0);
      bike_set_back_up(b, 0);
      bike_set_steer(b, 0);
      race_step();
    }
  }
  Track track;
  std::string home;
};

TEST_F(Marshals, OffTheTrackHeIsOfferedThePutBackAndSetDownWhereHeLeft) {
  start(0);
  // On the course between gates 1 and 2, then carried 40 ft outside it.
  carry_to(1.6f, 0);
  ride(8, 0);
  EXPECT_EQ(marshal_view().on_course, 1);
  EXPECT_EQ(marshal_offer_put_back(), 0);
  carry_to(1.6f, 40);
  ride(offer_off_course_tics - 2, 0);
  EXPECT_EQ(marshal_view().on_course, 0);
  EXPECT_EQ(marshal_offer_put_back(), 0) << "not offered at once";
  ride(4, 0);
  EXPECT_EQ(marshal_offer_put_back(), 1);

  // The put-back sets him on the chord from gate 1 to gate 2 near where he
  // left it, facing the way round, and holds him there for five seconds
  // whatever he does with the throttle.
  marshal_request_put_back(0);
  ride(1, 1);
  float dx = corner_x(2) - corner_x(1), dz = corner_z(2) - corner_z(1), dl = std::sqrt(dx * dx + dz * dz);
  dx /= dl;
  dz /= dl;
  const dReal *p = frame();
  CoursePoint c;
  ASSERT_EQ(marshal_course_point(0, &c), 1);
  EXPECT_EQ(c.position, 1);
  EXPECT_LT(c.distance, 0.35f * 12 + 1.5f);
  float left_at_x = centre + ring * std::cos(1.6f), left_at_z = centre + ring * std::sin(1.6f);
  EXPECT_LT(std::hypot(p[0] - left_at_x, p[2] - left_at_z), 8);
  const dReal *R = dBodyGetRotation(bike()->bodies[bike_frame]);
  EXPECT_GT(-R[2] * dx - R[10] * dz, 0.98) << "facing along the course";
  EXPECT_EQ(marshal_view().put_backs, 1);
  EXPECT_EQ(marshal_view().hold_tics, put_back_hold_tics - 1);
  double x0 = p[0], z0 = p[2];
  ride(put_back_hold_tics - 2, 1);
  EXPECT_GT(marshal_view().hold_tics, 0);
  EXPECT_EQ(bike()->controls.throttle, 0.0f);
  EXPECT_LT(std::hypot(frame()[0] - x0, frame()[2] - z0), 0.5) << "held still";
  ride(2, 1);
  EXPECT_EQ(marshal_view().hold_tics, 0);
  ride(128, 1);
  EXPECT_GT(std::hypot(frame()[0] - x0, frame()[2] - z0), 5) << "rides off once let go";
}

TEST_F(Marshals, DownOrBeforeTheDropAndAfterThePutBack) {
  std::vector<int> kinds(max_slots, slot_kind_empty);
  kinds[0] = slot_kind_human;
  ASSERT_EQ(race_reset(kinds.data(), 0, 0, 0, 3, 0), 1);
  // Nothing to put back from before the start.
  ride(10, 0);
  marshal_request_put_back(0);
  ride(1, 0);
  EXPECT_EQ(marshal_view().put_backs, 0);
  while (race_state().tic <= race_state().gate_drop_tic) race_step();
  // A rider down is offered it at once; put back, he is on the bike again
  // and his crash still counts.
  crash_rider(bike(), track_terrain());
  ride(1, 0);
  EXPECT_EQ(marshal_offer_put_back(), 1);
  marshal_request_put_back(0);
  ride(1, 0);
  EXPECT_EQ(bike()->crash_timer, 0);
  EXPECT_EQ(bike()->crash_count, 1);
  EXPECT_EQ(marshal_offer_put_back(), 0) << "not while held";
  // A second press while held does not add to the hold.
  int held = marshal_view().hold_tics;
  marshal_request_put_back(0);
  ride(1, 0);
  EXPECT_EQ(marshal_view().hold_tics, held - 1);
  EXPECT_EQ(marshal_view().put_backs, 1);
}

TEST_F(Marshals, PutBackForgetsGatesPassedOffTheCourse) {
  start(0);
  carry_to(1.2f, 0);
  ride(8, 0);
  int next = race_slot(0)->timing.next_gate;
  // Off the course he cuts across the ring and reaches a gate two ahead.
  carry_to(1.2f, 30);
  ride(4, 0);
  GateProgress *g = &race_slot(0)->timing;
  gate_stamp(g, next + 1, race_state().tic);
  g->next_gate = next + 2;
  marshal_request_put_back(0);
  ride(1, 0);
  EXPECT_EQ(g->next_gate, next) << "set back where he left, before the gates he cut to";
}

TEST_F(Marshals, RewindTakesTheBikeBackExactlyAndEachPressFurther) {
  start(0);
  carry_to(0.3f, 0);
  // Ride on the throttle, keeping every tic's position.
  std::vector<std::vector<double>> at(static_cast<size_t>(race_state().tic + 2000));
  auto keep = [&] {
    const dReal *p = frame();
    at[static_cast<size_t>(race_state().tic - 1)] = {p[0], p[1], p[2]};
  };
  for (int t = 0; t < 3 * 128 + 5; t++) {
    ride(1, 1);
    keep();
  }
  int now = race_state().tic;
  marshal_request_rewind(0);
  ride(1, 1);
  // The newest snapshot a second or more back: taken after the step of a tic
  // that is a multiple of 16.
  int back = (now - rewind_step_tics) / rewind_snapshot_tics * rewind_snapshot_tics;
  const dReal *p = frame();
  ASSERT_EQ(at[static_cast<size_t>(back)].size(), 3u);
  EXPECT_EQ(p[0], at[static_cast<size_t>(back)][0]);
  EXPECT_EQ(p[1], at[static_cast<size_t>(back)][1]);
  EXPECT_EQ(p[2], at[static_cast<size_t>(back)][2]);
  EXPECT_EQ(marshal_view().rewinds, 1);
  // Pressed again at once, another second back.
  marshal_request_rewind(0);
  ride(1, 1);
  int again = (back - rewind_step_tics) / rewind_snapshot_tics * rewind_snapshot_tics;
  EXPECT_EQ(frame()[0], at[static_cast<size_t>(again)][0]);
  EXPECT_EQ(frame()[2], at[static_cast<size_t>(again)][2]);
}

TEST_F(Marshals, SameKeysSameRaceAndTheDemoSaysSo) {
  // Twice the same race with a rewind and a put-back in the same tics: the
  // same bikes, tic by tic. The recorded demo holds both.
  auto run = [&](std::vector<uint64_t> *trace) {
    start(1);
    carry_to(0.3f, 0);
    for (int t = 0; t < 900; t++) {
      if (t == 400) marshal_request_rewind(0);
      if (t == 500) carry_to(2.5f, 35);
      if (t == 700) marshal_request_put_back(0);
      ride(1, t % 200 < 150 ? 1.0f : 0.0f);
      uint64_t h = 1469598103934665603ull;
      for (int i = 0; i < 2; i++) {
        const dReal *q = dBodyGetPosition(race_slot(i)->bike->bodies[bike_frame]);
        for (int k = 0; k < 3; k++) {
          double v = q[k];
          uint64_t bits;
          memcpy(&bits, &v, sizeof bits);
          h = (h ^ bits) * 1099511628211ull;
        }
      }
      trace->push_back(h);
    }
    demo_close_write();
  };
  std::vector<uint64_t> first, second;
  run(&first);
  std::string demo = read_text_file(home + "/torvane/demos/default.qxdemo");
  run(&second);
  ASSERT_EQ(first.size(), second.size());
  for (size_t t = 0; t < first.size(); t++) ASSERT_EQ(first[t], second[t]) << "tic " << t;
  std::string number = race_slot(0)->number;
  EXPECT_NE(demo.find("rewind " + number), std::string::npos);
  EXPECT_NE(demo.find("putback " + number), std::string::npos);
}

TEST_F(Marshals, RestartRaceIsTheSameRaceFromTheGate) {
  start(0);
  ride(300, 1);
  ASSERT_TRUE(race_can_restart());
  ASSERT_EQ(race_restart(), 1);
  EXPECT_EQ(race_state().tic, 0);
  EXPECT_EQ(race_state().viewed_slot, 0);
  EXPECT_EQ(race_slot(0)->drive_mode, drive_local);
  EXPECT_EQ(race_slot(1)->drive_mode, drive_robot);
  EXPECT_EQ(race_state().final_lap, 3);
  EXPECT_GE(race_state().gate_drop_tic, 13 * tics_per_second);
  EXPECT_EQ(race_slot(0)->timing.next_gate, 0);
  const dReal *p = frame();
  EXPECT_LT(std::hypot(p[0] - race_slot(0)->start_position[0], p[2] - race_slot(0)->start_position[2]), 0.01);
  EXPECT_EQ(marshal_view().put_backs, 0);
  // A race of robots only (the one behind the menu) is not the player's to restart.
  std::vector<int> kinds(max_slots, slot_kind_empty);
  kinds[0] = slot_kind_robot;
  ASSERT_EQ(race_reset(kinds.data(), 0, 0, 0, 3, 0), 1);
  EXPECT_FALSE(race_can_restart());
  EXPECT_EQ(race_restart(), 0);
}

TEST(StartSignal, BoardsThenGo) {
  int drop = 14 * tics_per_second;
  EXPECT_EQ(start_signal(0, drop), signal_board_30);
  EXPECT_EQ(start_signal(start_board_5_tic - 1, drop), signal_board_30);
  EXPECT_EQ(start_signal(start_board_5_tic, drop), signal_board_5);
  EXPECT_EQ(start_signal(drop - 1, drop), signal_board_5);
  EXPECT_EQ(start_signal(drop, drop), signal_go);
  EXPECT_EQ(start_signal(drop + start_go_tics - 1, drop), signal_go);
  EXPECT_EQ(start_signal(drop + start_go_tics, drop), signal_none);
  // The 5-second board never shows later than five seconds before the drop.
  EXPECT_EQ(start_signal(2 * tics_per_second, 7 * tics_per_second), signal_board_5);
  EXPECT_EQ(start_signal(time_trial_start_tic, 1800), signal_none);
}

}  // namespace

namespace {

// The newcomer's race on each shipped track: the throttle held from the drop
// and the bike ridden straight on at the first turn. The fence round the
// property holds it inside the field, the put-back is offered, and it sets
// the bike down on the course.
TEST(ShippedTracks, StraightOnAtTheFirstTurnTheFenceHoldsAndThePutBackReturns) {
  RobotScene scene("rabbithill");
  ASSERT_GT(scan_tracks(), 0);
  std::vector<std::string> tracks;
  for (int i = 0; i < track_count(); i++) tracks.push_back(track_dir(i));
  for (const std::string &dir : tracks) {
    SCOPED_TRACE(dir);
    const char *names[] = {dir.c_str()};
    set_track_names(names, 1);
    select_choice(&game_settings().track, dir.c_str());
    std::vector<int> kinds(max_slots, slot_kind_empty);
    kinds[0] = slot_kind_human;
    race_state().tic = 0;
    ASSERT_EQ(race_reset(kinds.data(), 0, 0, 0, 3, 0), 1);
    BikeState *bike = race_slot(0)->bike;
    const RaceState &race = race_state();
    float extent = track_terrain()->extent;
    // Full throttle for 25 s: off at the first turn, across the grass to the
    // fence, and against it; never out of the field.
    while (race.tic < race.gate_drop_tic + 25 * tics_per_second) {
      bike_set_throttle(bike, race.tic >= race.gate_drop_tic ? 1.0f : 0.0f);
      bike_set_clutch(bike, 1);
      race_step();
      const dReal *p = dBodyGetPosition(bike->bodies[bike_frame]);
      ASSERT_GT(p[0], 0);
      ASSERT_GT(p[2], 0);
      ASSERT_LT(p[0], extent) << "left the field";
      ASSERT_LT(p[2], extent) << "left the field";
    }
    // Only the fence stops a bike at full throttle on open grass.
    const dReal *p = dBodyGetPosition(bike->bodies[bike_frame]);
    const dReal *v = dBodyGetLinearVel(bike->bodies[bike_frame]);
    EXPECT_LT(std::hypot(v[0], v[2]), 5) << "still going";
    float to_edge = static_cast<float>(std::min(std::min(p[0], p[2]), std::min(extent - p[0], extent - p[2])));
    EXPECT_LT(to_edge, 20) << "stopped far from the fence";
    EXPECT_EQ(marshal_offer_put_back(), 1);
    EXPECT_EQ(marshal_view().on_course, 0);
    marshal_request_put_back(0);
    bike_set_throttle(bike, 0);
    race_step();
    ASSERT_EQ(marshal_view().put_backs, 1);
    CoursePoint c;
    ASSERT_EQ(marshal_course_point(0, &c), 1);
    EXPECT_LT(c.distance, c.radius * on_course_share) << "set down off the course";
    race_step();
    EXPECT_EQ(marshal_view().on_course, 1);
  }
}

}  // namespace
