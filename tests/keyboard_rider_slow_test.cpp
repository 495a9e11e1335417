// A newcomer's first race, ridden at the keyboard: New Race with the
// default settings (the player among the robots), three laps, on every track
// the game lists. The rider is a person at the keyboard: he looks at the
// bike and at the course (where it goes, as the tape shows it) a few times a
// second and holds or lets go of the default keys, at most about ten key
// changes a second. The keys go through the platform's time-stamped event
// queue, the bindings and the nine channels into the bike, as in the game;
// nothing here touches the bike's controls. When he leaves the track or
// falls he has what a player has: the keys, the put-back among them.
// He must finish every race. Minutes of simulation: labelled "slow".
#include <gtest/gtest.h>
#include <ode/ode.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/bindings.h"
#include "config/config.h"
#include "app/tic_loop.h"
#include "app/rider_controls.h"
#include "assets/file.h"
#include "bike/assembly.h"
#include "bike/bike.h"
#include "bike/crash.h"
#include "platform/input.h"
#include "race/marshal.h"
#include "race/race.h"
#include "race/results.h"
#include "robot/lines.h"
#include "test_util.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

constexpr double frame_seconds = 1.0 / 60;  // the game's frames
constexpr double look_seconds = 0.1;         // how often the person decides
constexpr int race_laps = 3;
constexpr float pi = 3.14159265f;

// The keys the person uses, by their bindings.
enum Key { key_throttle, key_brake, key_left, key_right, key_put_back, key_count };
constexpr int key_bindings[key_count] = {bind_throttle, bind_front_brake, bind_left, bind_right, bind_put_back};

// A person's fingers: no more than this many key changes in any second.
constexpr int most_changes_a_second = 10;

struct Keyboard {
  int held[key_count] = {};
  int changes = 0;
  double now = 0;
  double recent[most_changes_a_second] = {};  // when the latest changes were made
  int recent_next = 0;
  // Presses or releases a key now: an event in the platform's queue. A
  // change the fingers cannot make yet waits for the next look.
  void set(int key, int down) {
    if (held[key] == down) return;
    if (changes >= most_changes_a_second && now - recent[recent_next] < 1.0) return;
    held[key] = down;
    changes++;
    recent[recent_next] = now;
    recent_next = (recent_next + 1) % most_changes_a_second;
    input_push_event(key_binding(key_bindings[key])->key_code, down, time_from_seconds(now));
  }
  // Every finger off at once (one motion, whatever the last second held).
  void release_all() {
    for (int k = 0; k < key_count; k++) {
      if (!held[k]) continue;
      held[k] = 0;
      input_push_event(key_binding(key_bindings[k])->key_code, 0, time_from_seconds(now));
    }
  }
};

// What the person sees and what he makes of it.
struct Person {
  Keyboard keys;
  double put_back_released_at = -1;
  int put_backs = 0;
  int wanted_steer = 0;

  static float frame_heading(const BikeState *bike, float *fx, float *fz) {
    const dReal *R = dBodyGetRotation(bike->bodies[bike_frame]);
    *fx = static_cast<float>(-R[2]);
    *fz = static_cast<float>(-R[10]);
    float n = std::sqrt(*fx * *fx + *fz * *fz);
    if (n > 0) *fx /= n, *fz /= n;
    return n;
  }

  // How sharply the course turns over the next stretch: the largest change
  // of direction, radians.
  static float bend_ahead(const CoursePoint &here, const float start[2], float from, float to) {
    CoursePoint a = course_ahead(here, from, start);
    float bend = 0;
    for (float d = from + 10; d <= to; d += 10) {
      CoursePoint b = course_ahead(here, d, start);
      float turn = std::fabs(std::atan2(a.dir_x * b.dir_z - a.dir_z * b.dir_x, a.dir_x * b.dir_x + a.dir_z * b.dir_z));
      if (turn > bend) bend = turn;
    }
    return bend;
  }

  void look(int slot) {
    const Slot *s = race_slot(slot);
    const BikeState *bike = s->bike;
    const RaceState &race = race_state();
    // Before the drop he waits with the throttle shut; the board says when.
    if (start_signal(race.tic, race.gate_drop_tic) != signal_go && race.tic < race.gate_drop_tic) return;
    if (put_back_released_at < 0 && keys.held[key_put_back]) {
      keys.set(key_put_back, 0);
      put_back_released_at = keys.now;
    }
    // Off the track, down or stuck: the screen offers the put-back; he takes it.
    if (marshal_offer_put_back() && !keys.held[key_put_back]) {
      for (int k = 0; k < key_count; k++) keys.set(k, 0);
      keys.set(key_put_back, 1);
      put_back_released_at = -1;
      put_backs++;
      return;
    }
    if (marshal_view().hold_tics > 0) {
      for (int k = 0; k < key_count; k++)
        if (k != key_put_back) keys.set(k, 0);
      return;
    }
    CoursePoint here;
    if (!marshal_course_point(slot, &here)) return;
    const float start[2] = {s->start_position[0], s->start_position[2]};
    const dReal *p = dBodyGetPosition(bike->bodies[bike_frame]);
    const dReal *v = dBodyGetLinearVel(bike->bodies[bike_frame]);
    float speed = static_cast<float>(std::sqrt(v[0] * v[0] + v[2] * v[2]));
    float fx, fz;
    frame_heading(bike, &fx, &fz);

    // Where to go: a point on the course ahead, nearer when slow, pulled
    // back toward the middle of the track.
    float look_ahead = std::clamp(speed * 0.9f, 22.0f, 45.0f);
    CoursePoint aim = course_ahead(here, look_ahead, start);
    float tx = aim.x - static_cast<float>(p[0]), tz = aim.z - static_cast<float>(p[2]);
    float tl = std::sqrt(tx * tx + tz * tz);
    if (tl > 0) tx /= tl, tz /= tl;
    // Positive: the aim lies to the left of where the bike points.
    float left = -(fx * tz - fz * tx);
    float error = std::atan2(left, fx * tx + fz * tz);
    // He sees the bike turning (its yaw) and lets go before he overshoots.
    const dReal *w = dBodyGetAngularVel(bike->bodies[bike_frame]);
    float turning_left = static_cast<float>(w[1]);
    float predicted = error - 0.45f * turning_left;
    int steer = predicted > 0.06f ? 1 : predicted < -0.06f ? -1 : 0;
    keys.set(key_left, steer > 0);
    keys.set(key_right, steer < 0);

    // How fast: slower the more the course bends ahead, and slow where he
    // is far from the line he wants.
    float bend = bend_ahead(here, start, 0, 90);
    float top = getenv("KEYBOARD_RIDER_TOP") ? static_cast<float>(atof(getenv("KEYBOARD_RIDER_TOP"))) : 70;
    float wanted = top - (top - 6) * std::clamp(bend / 1.2f, 0.0f, 1.0f);
    if (std::fabs(error) > 0.5f) wanted = std::min(wanted, 14.0f);
    wanted = std::max(wanted, 12.0f);
    keys.set(key_throttle, speed < wanted - 2);
    keys.set(key_brake, speed > wanted + 6);
    wanted_steer = steer;
  }
};

// The game's data, the player's home in a scratch folder, the tracks the
// game lists.
struct Game {
  std::string home;
  Game() {
    home = make_temp_dir("keyboard");
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("QX_HOME", TORVANE_BIN_DIR, 1);
    file_layer_reset_for_tests();
    file_list();
    track_set_root("@");
    config_set_defaults();
    resolve_bindings();
    physics_world_create();
    install_crash_hooks();
    set_results_path((home + "/results.txt").c_str());
  }
  ~Game() {
    race_free_bikes();
    free_track();
    set_results_path(nullptr);
    race_state() = RaceState{};
    set_line_learning(0);
    input_clear_events();
    unsetenv("XDG_DATA_HOME");
    unsetenv("QX_HOME");
    file_layer_reset_for_tests();
  }
};

// The main loop's tic: the bindings into the channels, the channels into
// the local rider's bike, the race.
struct Loop {
  FrameClock clock;
  RiderControls controls = {};
  float channels[control_channel_count] = {};
};

void on_event(void *context, const InputEvent *e) {
  Loop *loop = static_cast<Loop *>(context);
  if (binding_key_event(e->code, e->pressed, loop->clock.program_clock)) return;
  if (e->pressed) rider_race_key(e->code);
}

void on_tic(void *context) {
  Loop *loop = static_cast<Loop *>(context);
  bindings_tic(loop->clock.program_clock, loop->channels);
  drive_local_rider(loop->channels, &loop->controls);
  race_step();
}

struct RaceOutcome {
  bool finished;
  int laps;
  double seconds;  // from the drop to his finish
  int put_backs;
  double changes_per_second;
  int crashes;
};

RaceOutcome ride_new_race(int seed) {
  GameSettings &g = game_settings();
  g.laps.value = race_laps;
  g.minutes.value = 0;
  race_state().tic = seed;  // the reset seeds the drop and the robots' order with it
  EXPECT_EQ(race_new_from_settings(), 1);
  const RaceState &race = race_state();
  int slot = race.viewed_slot;
  const Slot *s = race_slot(slot);
  EXPECT_TRUE(s && s->bike && s->drive_mode == drive_local) << "the player rides the New Race";
  int robots = 0;
  for (int i = 0; i < max_slots; i++) robots += race_slot(i)->bike && race_slot(i)->drive_mode == drive_robot;
  EXPECT_GE(robots, 1) << "the robots are on";

  Loop loop;
  Person person;
  input_clear_events();
  TicHandlers handlers = {[](void *c) { (void)c; }, on_event, on_tic, &loop};
  double now = 0;
  frame_clock_start(&loop.clock, now);
  double next_look = 0;
  const bool verbose = getenv("KEYBOARD_RIDER_VERBOSE") != nullptr;
  // Three slow laps take a few minutes; ten is a race he did not finish.
  const int limit = race.gate_drop_tic + 600 * tics_per_second;
  double last_report = 0;
  while (!s->timing.finished && race.tic < limit) {
    now += frame_seconds;
    person.keys.now = now;
    if (now >= next_look) {
      person.look(slot);
      next_look += look_seconds;
    }
    frame_clock_advance(&loop.clock, frame_seconds, now);
    frame_run_tics(&loop.clock, now, &handlers);
    if (verbose && now - last_report >= 1.0) {
      last_report = now;
      const dReal *p = dBodyGetPosition(s->bike->bodies[bike_frame]);
      const dReal *v = dBodyGetLinearVel(s->bike->bodies[bike_frame]);
      CoursePoint c;
      marshal_course_point(slot, &c);
      printf("t=%6.1f gate=%3d lap=%d p=(%6.1f %6.1f) v=%5.1f off=%5.1f/%4.1f crash=%d putbacks=%d\n",
             (race.tic - race.gate_drop_tic) / 128.0, s->timing.next_gate, lap_of(&s->timing), p[0], p[2],
             std::sqrt(v[0] * v[0] + v[2] * v[2]), c.distance, c.radius, s->bike->crash_timer, person.put_backs);
    }
  }
  // Done, he lets go of every key (the releases go through the queue too),
  // so that nothing stays held into the next race.
  person.keys.release_all();
  now += frame_seconds;
  frame_clock_advance(&loop.clock, frame_seconds, now);
  frame_run_tics(&loop.clock, now, &handlers);
  RaceOutcome out{};
  out.finished = s->timing.finished != 0;
  out.laps = lap_of(&s->timing);
  int end = gate_tic(&s->timing, race.first_lap_length - 1 + race.normal_lap_length * (race_laps - 1));
  out.seconds = end >= 0 ? (end - race.gate_drop_tic) * seconds_per_tic : 0;
  out.put_backs = person.put_backs;
  out.changes_per_second = person.keys.changes / ((race.tic - race.gate_drop_tic) * seconds_per_tic);
  out.crashes = s->bike->crash_count;
  return out;
}

void ride_every_track(int seed) {
  Game game;
  ASSERT_GT(scan_tracks(), 0);
  std::vector<std::string> tracks;
  for (int i = 0; i < track_count(); i++) tracks.push_back(track_dir(i));
  {
    const char *names[64];
    int n = 0;
    for (const std::string &t : tracks)
      if (n < 64) names[n++] = t.c_str();
    set_track_names(names, n);
  }
  ASSERT_GE(tracks.size(), 2u) << "the game ships two tracks";
  const char *only = getenv("KEYBOARD_RIDER_TRACK");  // for looking into one track's races
  for (const std::string &track : tracks) {
    if (only && track != only) continue;
    select_choice(&game_settings().track, track.c_str());
    RaceOutcome r = ride_new_race(seed);
    printf("%s, seed %d: %s, %d laps in %.1f s, %d put-backs, %d crashes, %.1f key changes a second\n", track.c_str(),
           seed, r.finished ? "finished" : "did not finish", r.laps, r.seconds, r.put_backs, r.crashes,
           r.changes_per_second);
    EXPECT_TRUE(r.finished) << track << " seed " << seed << ": " << r.laps << " laps";
    EXPECT_GE(r.laps, race_laps) << track;
    // A person, not a machine: a handful of key changes a second.
    EXPECT_LE(r.changes_per_second, 10.5) << track;
  }
}

}  // namespace

TEST(KeyboardRider, FinishesANewRaceOnEveryTrackSeed1) { ride_every_track(1); }
TEST(KeyboardRider, FinishesANewRaceOnEveryTrackSeed2) { ride_every_track(2); }
TEST(KeyboardRider, FinishesANewRaceOnEveryTrackSeed3) { ride_every_track(3); }
