#include "race/marshal.h"

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bike/assembly.h"
#include "bike/bike.h"
#include "base/log.h"
#include "race/race.h"
#include "race/running_order.h"
#include "replay/demo.h"
#include "robot/lines.h"

namespace {

enum Request { request_none, request_put_back, request_rewind };

// One moment of the bike: every body's motion and the fields its physics
// carries from tic to tic. What the player set up (suspension, aids) and the
// race's bookkeeping of the bike are not part of it.
struct Snapshot {
  int tic;  // -1 empty
  int next_gate;
  dReal bodies[bike_body_count][13];  // position, quaternion, linear and angular velocity
  WheelContact wheels[2];
  ControlInput controls;
  float driveline_angle, engine_speed;
  int32_t crash_timer;
  FreeFoot free_feet[2];
  int32_t take_off_tic, landing_tic;
  float rider_velocity_history[4][3];
  float landing_damping, steering_saturation, collision_timer;
  int32_t last_collision_tic, stopped;
};

// The local rider's marshals: cleared at every race reset.
struct Marshal {
  MarshalView view;
  int request;
  int have_last;
  CoursePoint last;  // where he was last on the course
  int demo_states;   // the demo writer should take the states of this tic
  Snapshot snapshots[rewind_snapshots];
  int newest;        // index of the newest snapshot
};

Marshal marshal;

void clear_snapshots() {
  for (Snapshot &s : marshal.snapshots) s.tic = -1;
  marshal.newest = 0;
}

Slot *local_slot(int slot) {
  Slot *s = race_slot(slot);
  return s && s->bike && s->drive_mode == drive_local ? s : nullptr;
}

float frame_speed(const BikeState *bike) {
  const dReal *v = dBodyGetLinearVel(bike->bodies[bike_frame]);
  return static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

// The line's segments around the rider's next gate: the one he is on, the
// two before (he may have turned back) and two after (he may have skipped a
// gate). Looking farther could find another part of the track that passes
// near, as at a hairpin.
int course_point_of(const Slot *s, CoursePoint *out) {
  const dReal *p = dBodyGetPosition(s->bike->bodies[bike_frame]);
  float start[2] = {s->start_position[0], s->start_position[2]};
  int next = s->timing.next_gate;
  return course_nearest(static_cast<float>(p[0]), static_cast<float>(p[2]), next - 2, next + 2, start, out);
}

bool on_course(const CoursePoint &c) { return c.distance <= c.radius * on_course_share; }

void record_event(const Slot *s, const char *what) {
  char line[32];
  int n = snprintf(line, sizeof line, "%s %s", what, s->number[0] ? s->number : "-");
  demo_write_event(chunk_command, line, n);
  marshal.demo_states = 1;
}

// The course point a put-back uses: where the rider was last on the course,
// or the nearest one when he never was; its offset from the line kept within
// the track's middle part so the bike stands on the track, not at its edge.
bool put_back_point(int slot, const Slot *s, CoursePoint *c) {
  if (marshal.have_last && marshal.view.slot == slot) {
    *c = marshal.last;
  } else if (!course_point_of(s, c)) {
    return false;
  }
  float keep = 0.35f * c->radius;
  c->offset = std::clamp(c->offset, -keep, keep);
  return true;
}

void place_of(const CoursePoint &c, float position[2], float *angle) {
  // The rider's right is (-dir_z, dir_x); a bike turned by a faces (-sin a, -cos a).
  position[0] = c.x - c.dir_z * c.offset;
  position[1] = c.z + c.dir_x * c.offset;
  *angle = std::atan2(-c.dir_x, -c.dir_z);
}

void put_back(int slot, Slot *s) {
  CoursePoint c;
  if (!put_back_point(slot, s, &c)) return;
  float position[2], angle;
  place_of(c, position, &angle);
  BikeState *bike = s->bike;
  // Marshals carry the bike back; the race's count of it stays.
  int crashes = bike->crash_count, finished = bike->finished;
  place_bike(bike, position[0], position[1], angle);
  bike->crash_count = crashes;
  bike->finished = finished;
  // Gates passed off the course, beyond where he left it, no longer count.
  if (s->timing.next_gate > c.position) {
    set_next_gate(&s->timing, c.position);
    update_running_order();
  }
  cancel_line(slot);
  clear_snapshots();
  marshal.have_last = 1;
  marshal.last = c;
  CoursePoint now;
  if (course_point_of(s, &now))
    hovl_log("Put back at %.1f %.1f, %.1f ft from the course's line (on it within %.1f)\n", position[0], position[1],
             now.distance, now.radius * on_course_share);
  marshal.view.hold_tics = put_back_hold_tics;
  marshal.view.off_course_tics = 0;
  marshal.view.stopped_tics = 0;
  marshal.view.put_backs++;
  record_event(s, "putback");
  char text[64];
  snprintf(text, sizeof text, "Put back on the track: %d s", put_back_hold_tics / tics_per_second);
  print_message(text);
}

void take_snapshot(const Slot *s, int tic) {
  const BikeState *bike = s->bike;
  int slot = (marshal.newest + 1) % rewind_snapshots;
  Snapshot &n = marshal.snapshots[slot];
  n.tic = tic;
  n.next_gate = s->timing.next_gate;
  for (int b = 0; b < bike_body_count; b++) {
    dBodyID body = bike->bodies[b];
    const dReal *p = dBodyGetPosition(body), *q = dBodyGetQuaternion(body);
    const dReal *v = dBodyGetLinearVel(body), *w = dBodyGetAngularVel(body);
    dReal *out = n.bodies[b];
    for (int k = 0; k < 3; k++) out[k] = p[k];
    for (int k = 0; k < 4; k++) out[3 + k] = q[k];
    for (int k = 0; k < 3; k++) out[7 + k] = v[k];
    for (int k = 0; k < 3; k++) out[10 + k] = w[k];
  }
  memcpy(n.wheels, bike->wheels, sizeof n.wheels);
  n.controls = bike->controls;
  n.driveline_angle = bike->driveline_angle;
  n.engine_speed = bike->engine_speed;
  n.crash_timer = bike->crash_timer;
  memcpy(n.free_feet, bike->free_feet, sizeof n.free_feet);
  n.take_off_tic = bike->take_off_tic;
  n.landing_tic = bike->landing_tic;
  memcpy(n.rider_velocity_history, bike->rider_velocity_history, sizeof n.rider_velocity_history);
  n.landing_damping = bike->landing_damping;
  n.steering_saturation = bike->steering_saturation;
  n.collision_timer = bike->collision_timer;
  n.last_collision_tic = bike->last_collision_tic;
  n.stopped = bike->stopped;
  marshal.newest = slot;
}

void restore(Slot *s, const Snapshot &n) {
  BikeState *bike = s->bike;
  for (int b = 0; b < bike_body_count; b++) {
    dBodyID body = bike->bodies[b];
    const dReal *in = n.bodies[b];
    dQuaternion q = {in[3], in[4], in[5], in[6]};
    dBodySetPosition(body, in[0], in[1], in[2]);
    dBodySetQuaternion(body, q);
    dBodySetLinearVel(body, in[7], in[8], in[9]);
    dBodySetAngularVel(body, in[10], in[11], in[12]);
    dBodySetForce(body, 0, 0, 0);
    dBodySetTorque(body, 0, 0, 0);
  }
  memcpy(bike->wheels, n.wheels, sizeof n.wheels);
  bike->controls = n.controls;
  bike->driveline_angle = n.driveline_angle;
  bike->engine_speed = n.engine_speed;
  bike->crash_timer = n.crash_timer;
  memcpy(bike->free_feet, n.free_feet, sizeof n.free_feet);
  bike->take_off_tic = n.take_off_tic;
  bike->landing_tic = n.landing_tic;
  memcpy(bike->rider_velocity_history, n.rider_velocity_history, sizeof n.rider_velocity_history);
  bike->landing_damping = n.landing_damping;
  bike->steering_saturation = n.steering_saturation;
  bike->collision_timer = n.collision_timer;
  bike->last_collision_tic = n.last_collision_tic;
  bike->stopped = n.stopped;
  if (n.crash_timer > 0) {
    detach_rider(bike);
  } else {
    // The rider joint's rest is set where the rider sits; the rider body
    // then goes back to where it was, and the joint carries on from there.
    dBodyID rider = bike->bodies[bike_rider];
    const dReal *in = n.bodies[bike_rider];
    dQuaternion q = {in[3], in[4], in[5], in[6]};
    seat_rider(bike);
    dBodySetPosition(rider, in[0], in[1], in[2]);
    dBodySetQuaternion(rider, q);
  }
}

void rewind(int slot, Slot *s, int tic) {
  // The newest moment at least a step back; the ones after it are gone.
  int found = -1;
  for (int k = 0; k < rewind_snapshots; k++) {
    int i = (marshal.newest - k + rewind_snapshots) % rewind_snapshots;
    const Snapshot &n = marshal.snapshots[i];
    if (n.tic < 0) break;
    if (n.tic <= tic - rewind_step_tics) {
      found = i;
      break;
    }
  }
  if (found < 0) return;
  const Snapshot &n = marshal.snapshots[found];
  restore(s, n);
  if (s->timing.next_gate > n.next_gate) {
    set_next_gate(&s->timing, n.next_gate);
    update_running_order();
  }
  // Everything newer is past. The bike is now where it was at the moment
  // rewound to: that moment and the ones before it move on to the present,
  // so the next press goes a second further back along its own path.
  for (int i = (found + 1) % rewind_snapshots; i != (marshal.newest + 1) % rewind_snapshots; i = (i + 1) % rewind_snapshots)
    marshal.snapshots[i].tic = -1;
  marshal.newest = found;
  int shift = tic - n.tic;
  for (Snapshot &k : marshal.snapshots)
    if (k.tic >= 0) k.tic += shift;
  cancel_line(slot);
  marshal.have_last = 0;
  marshal.view.off_course_tics = 0;
  marshal.view.stopped_tics = 0;
  marshal.view.rewinds++;
  marshal.view.last_rewind_tic = tic;
  record_event(s, "rewind");
}

}  // namespace

void marshal_reset() {
  marshal.view = MarshalView{-1, 1, 0, 0, 0, 0, 0, -1};
  marshal.request = request_none;
  marshal.have_last = 0;
  marshal.demo_states = 0;
  clear_snapshots();
}

void marshal_request_put_back(int slot) {
  if (local_slot(slot)) {
    marshal.view.slot = slot;
    marshal.request = request_put_back;
  }
}

void marshal_request_rewind(int slot) {
  if (local_slot(slot)) {
    marshal.view.slot = slot;
    marshal.request = request_rewind;
  }
}

void marshal_before_physics(int slot) {
  Slot *s = local_slot(slot);
  if (!s) return;
  if (marshal.view.slot != slot) {
    // A new local rider (the first tic of a race, a time-trial attempt).
    marshal.view.slot = slot;
    marshal.have_last = 0;
    clear_snapshots();
  }
  const RaceState &race = race_state();
  int request = marshal.request;
  marshal.request = request_none;
  // Nothing to be put back from before the start, nor after the finish.
  bool racing = race.tic >= race.gate_drop_tic && !s->timing.finished;
  if (racing && request == request_put_back && marshal.view.hold_tics == 0) put_back(slot, s);
  if (racing && request == request_rewind) {
    marshal.view.hold_tics = 0;
    rewind(slot, s, race.tic);
  }
  if (marshal.view.hold_tics > 0) {
    marshal.view.hold_tics--;
    BikeState *bike = s->bike;
    bike_set_front_brake(bike, 1);
    bike_set_rear_brake(bike, 1);
    bike_set_throttle(bike, 0);
    bike_set_clutch(bike, 0);
    bike_set_back_up(bike, 0);
    bike_set_dab(bike, 1);
  }
}

void marshal_after_physics(int slot) {
  Slot *s = local_slot(slot);
  if (!s || marshal.view.slot != slot) return;
  const RaceState &race = race_state();
  // A track without gates has no course to leave.
  CoursePoint c{};
  int has_course = course_point_of(s, &c);
  if (!has_course || on_course(c)) {
    marshal.view.on_course = 1;
    marshal.view.off_course_tics = 0;
    if (has_course) {
      marshal.have_last = 1;
      marshal.last = c;
    }
  } else if (race.tic >= race.gate_drop_tic) {
    marshal.view.on_course = 0;
    if (++marshal.view.off_course_tics == offer_off_course_tics)
      hovl_log("Off the course: %.1f ft from its line\n", c.distance);
  }
  bool stopped = race.tic >= race.gate_drop_tic && frame_speed(s->bike) < stopped_speed && marshal.view.hold_tics == 0;
  marshal.view.stopped_tics = stopped ? marshal.view.stopped_tics + 1 : 0;
  if (race.tic % rewind_snapshot_tics == 0) take_snapshot(s, race.tic);
}

int marshal_wants_demo_states() {
  int wants = marshal.demo_states;
  marshal.demo_states = 0;
  return wants;
}

const MarshalView &marshal_view() { return marshal.view; }

int marshal_offer_put_back() {
  const MarshalView &v = marshal.view;
  Slot *s = local_slot(v.slot);
  if (!s || v.hold_tics > 0 || s->timing.finished) return 0;
  const RaceState &race = race_state();
  if (race.tic < race.gate_drop_tic) return 0;
  return s->bike->crash_timer > 0 || v.off_course_tics >= offer_off_course_tics || v.stopped_tics >= offer_stopped_tics;
}

int marshal_put_back_place(float position[2], float *angle) {
  Slot *s = local_slot(marshal.view.slot);
  CoursePoint c;
  if (!s || !put_back_point(marshal.view.slot, s, &c)) return 0;
  place_of(c, position, angle);
  return 1;
}

int marshal_course_point(int slot, CoursePoint *out) {
  Slot *s = race_slot(slot);
  if (!s || !s->bike) return 0;
  return course_point_of(s, out);
}
