// The auto pilot. The per-slot robot records live for the process; a path is
// freed when its slot leaves auto pilot or gets a new personality.
#include "robot/autopilot.h"

#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "base/random.h"
#include "bike/bike.h"
#include "bike/catalogue.h"
#include "bike/contact.h"
#include "bike/posture.h"
#include "base/log.h"
#include "race/race.h"
#include "track/terrain.h"
#include "track/tiles.h"
#include "track/track.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double tic_seconds = seconds_per_tic;
constexpr float staging_end = 5.0f;  // s after the reset
// The turning circle's radius while upright: a straight line for all
// practical purposes, kept finite.
constexpr double straight_radius = 1e7;
constexpr int plan_horizon = 4;  // slots looked ahead when weighing a line
constexpr uint8_t robot_aids = aid_stop_wheelie | aid_stop_stoppie | aid_front_antilock | aid_rear_antilock |
                               aid_auto_shift;

const Personality personalities[personality_count] = {
    {"empty", 0, 0, 0, 0, 0},
    {"belmo", 0, 0, 1, 0.2f, 0.4f},
    {"ardo", 2, 1, 10, 0.2f, 0.4f},
    {"cudry", 1, 0, 10, 0, 0.1f},
    {"tester", 3, 3, 1, 0.2f, 0.4f},
};

struct Robot {
  // Owned by this record: grown with grow_array through path_reserve and released with
  // tracked_free in autopilot_clear.
  LinePoint *path;
  int n, capacity;
  // Index of the point being steered for. advance moves it on, and refill drops points behind it.
  // Once it passes the last point, both it and n go back to 0 so that the next refill starts a new
  // path.
  int approach;
  int last_advance;  // tic
  // 0 means follow_path drives. Any other value means recover drives. A stall sets it to 3, and
  // each point reached through advance lowers it by one.
  int recovery;      // 0..3
  // fold_line_slot maps this onto the track's line slots. Its lowest two bits choose the entry in
  // picked_serials.
  int next_slot;     // unfolded slot count
  int personality;
  // The next toggle time of the staging throttle blips. Because 0 means "not drawn", a drawn value
  // of 0 is raised to 1e-6.
  float start_timer;  // s, 0 = not drawn
  int throttle_on;
  float stage_throttle_at;  // s, < 0 = not drawn
  float release;            // s, < 0 = not drawn
  // The throttle this record set on the previous tic. follow_path limits how fast the throttle may
  // move away from it.
  float last_throttle;
  int last_turn_limit;  // tic
  int lines_taken;
  // Set once the finish roll-out has scaled the speeds still ahead, so the scaling happens only
  // once.
  int finish_seen;
  int back_off_until;  // tic; backing away from a bike it is pinned against
};

// Zero-initialised, so each slot starts with personality 0, and auto_pilot does nothing for such a
// slot.
Robot robots[max_slots];

struct V {
  double x, y, z;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(V a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(V a) { return std::sqrt(dot(a, a)); }
V vr(const dReal *p) { return {p[0], p[1], p[2]}; }
V pv(const LinePoint &p) { return {p.x, p.y, p.z}; }
// Horizontal length: y is up, as the lifting force in recover shows.
double hlen(V a) { return std::hypot(a.x, a.z); }
double clampd(double x, double lo, double hi) { return std::min(std::max(x, lo), hi); }

V to_world(dBodyID b, double x, double y, double z) {
  dVector3 out;
  dBodyVectorToWorld(b, x, y, z, out);
  return vr(out);
}
V from_world(dBodyID b, V v) {
  dVector3 out;
  dBodyVectorFromWorld(b, v.x, v.y, v.z, out);
  return vr(out);
}

// Reads point k with the index clamped to the path, so reading past either end repeats the end
// point. The path must hold at least one point.
const LinePoint &at(const Robot &r, int k) { return r.path[std::clamp(k, 0, r.n - 1)]; }

// Linear blend at a fractional index: u = 2.25 gives three quarters of point 2 plus one quarter of
// point 3. Past the end it gives the last point.
V path_at(const Robot &r, double u) {
  int i = static_cast<int>(std::floor(u));
  double f = u - i;
  return pv(at(r, i)) + (pv(at(r, i + 1)) - pv(at(r, i))) * f;
}

// Calls grow_array as many times as needed until capacity reaches count.
void path_reserve(Robot *r, int count) {
  while (r->capacity < count) grow_array(r->path, r->capacity, r->capacity);
}

float race_seconds() { return static_cast<float>(race_state().tic * tic_seconds); }

// Everything a tic of the auto pilot reads from the bike.
struct Frame {
  dBodyID body;
  V pos, vel, forward, right;
  // s is the speed, phi the lean angle and omega the roll rate, read once per tic so that every
  // step sees the same values.
  double s, phi, omega;
};

Frame read_frame(const BikeState *bike) {
  Frame f;
  f.body = bike->bodies[bike_frame];
  f.pos = vr(dBodyGetPosition(f.body));
  f.vel = vr(dBodyGetLinearVel(f.body));
  // The bike's forward direction is body -z and its right is body +x, both turned into world axes.
  f.forward = to_world(f.body, 0, 0, -1);
  f.right = to_world(f.body, 1, 0, 0);
  f.s = len(f.vel);
  f.phi = lean_angle(bike);
  f.omega = roll_rate(bike);
  return f;
}

// u lies one point beyond the place where the path crosses the frame's
// lateral plane, looking back from the point before the approach index.
double path_position(const Robot &r, const Frame &f) {
  // Scans backwards from the point before approach for the last point behind the bike's lateral
  // plane. If no such point exists, u is 0. Example: a projection of -1 on point k and 3 on point
  // k+1 gives k+1.25.
  int k = std::min(r.approach, r.n) - 1;
  for (; k >= 0; k--)
    if (dot(pv(r.path[k]) - f.pos, f.forward) < 0) break;
  if (k < 0) return 0;
  double fk = dot(pv(at(r, k)) - f.pos, f.forward);
  double fk1 = dot(pv(at(r, k + 1)) - f.pos, f.forward);
  if (fk1 > 0) return (k + 1) + clampd(-fk / (fk1 - fk), 0, 1);
  // When point k+1 is behind the plane as well, which can happen at the clamped end, u is k+1 with
  // no fraction.
  return k + 1;
}

// Looks at most 20 points ahead of i for two neighbouring points with negative speed. follow_path
// times its approach to a jump from the index this returns, and the index is -1 when there is
// none.
int find_jump(const Robot &r, int i) {
  for (int k = std::max(i, 0); k < std::min(i + 20, r.n) - 1; k++)
    if (r.path[k].speed < 0 && r.path[k + 1].speed < 0) return k;
  return -1;
}

void control_gear(BikeState *bike, int target) {
  // A held shift request shifts once: release it between steps.
  int gear = bike_gear(bike);
  // Each call either asks for one gear step toward the target or clears the request left by the
  // previous call. A shift therefore takes two calls.
  if (bike->controls.last_shift != 0 || gear == target) {
    bike_set_shift(bike, 0);
  } else {
    bike_set_shift(bike, gear < target ? 1 : -1);
  }
}

// Speed control; returns the throttle it chose (also written).
float speed_control(BikeState *bike, const Frame &f, double vt) {
  const BikeInfo *info = bike_info(bike->model);
  float throttle;
  if (bike->wheels[1].depth <= 0) {
    bike_set_front_brake(bike, 0);
    bike_set_rear_brake(bike, 0);
    double pitch = from_world(f.body, vr(dBodyGetAngularVel(f.body))).x;
    double rear_y = dBodyGetPosition(bike->bodies[bike_rear_wheel])[1];
    double front_y = dBodyGetPosition(bike->bodies[bike_front_wheel])[1];
    if ((rear_y <= front_y || pitch >= 0) && pitch >= -pi / 4) {
      throttle = 0;
      if (front_y - rear_y > 1 && pitch >= -pi / 8) {
        bike_set_clutch(bike, 0);
        bike_set_rear_brake(bike, 1);
      } else {
        bike_set_clutch(bike, 0.125f);
      }
    } else {
      throttle = 1;
      bike_set_clutch(bike, 0.125f);
    }
    if (bike->crash_timer > 0) throttle = 0;
    bike_set_throttle(bike, throttle);
    return throttle;
  }
  double brakes = 0;
  // On the ground the controller works in a band around vt. Example with vt = 20: at speed 19.25,
  // x is 0.25 and throttle is 0.75. At 20.5, x is 1.5, throttle is 0 and both brakes are at 0.5.
  // At 22 or above the brakes are full.
  if (f.s < vt - 1) {
    throttle = 1;
  } else {
    double x = f.s - (vt - 1);
    if (x >= 1) {
      throttle = 0;
      brakes = clampd(x - 1, 0, 1);
    } else {
      throttle = static_cast<float>(1 - x);
    }
  }
  if (bike->crash_timer > 0) throttle = 0;
  bike_set_throttle(bike, throttle);
  bike_set_front_brake(bike, static_cast<float>(brakes));
  bike_set_rear_brake(bike, static_cast<float>(brakes));
  // In gear, the clutch is fully in. In gear 0 or below, engagement ramps with engine rpm from
  // downshift_rpm - 1000 up to downshift_rpm. Example: with a downshift_rpm of 4000, 3500 rpm
  // gives 0.5.
  if (bike_gear(bike) > 0) {
    bike_set_clutch(bike, 1);
  } else {
    double rpm = bike_engine_speed(bike) * 60 / (2 * pi);
    bike_set_clutch(bike, static_cast<float>(clampd((rpm - (info->downshift_rpm - 1000)) / 1000, 0, 1)));
  }
  return throttle;
}

// Dead zone: moves x toward 0 by `by`, and gives 0 inside ±by. Example: shrink(0.1, 1/32) =
// 0.06875.
float shrink(double x, double by) {
  if (x > by) return static_cast<float>(x - by);
  if (x < -by) return static_cast<float>(x + by);
  return 0;
}

// The steering that lines the front wheel up with its own travel.
float align_servo(const BikeState *bike) {
  // Angle error is the slip angle minus the hinge angle, clamped to ±0.25 and passed through a
  // 1/32 dead zone. It is weighted by 8 against the hinge rate, passed through a second small dead
  // zone, halved and clamped to ±2/3.
  double a = front_slip_angle(bike);
  dJointID j = bike->joints[joint_steering];
  double theta = dJointGetHingeAngle(j), rate = dJointGetHingeAngleRate(j);
  double e = shrink(clampd(a - theta, -0.25, 0.25), 1.0 / 32);
  double f = shrink(8 * e - rate, 1.0 / 2400);
  return static_cast<float>(clampd(0.5 * f, -2.0 / 3, 2.0 / 3));
}

// Sums the y component of contact feedback force over the wheels that touch ground. follow_path
// turns this load into its g factor.
double contact_load(const BikeState *bike) {
  double sum = 0;
  for (const WheelContact &w : bike->wheels)
    if (w.depth > 0) sum += w.feedback.f1[1];
  return sum;
}

// The footprint: 2 ft to each side, from 4 ft behind to 4 + s ft ahead.
struct Footprint {
  double x[4], z[4];
  V pos, dir;
};

// The direction is the velocity direction, or -z when the bike is still. Corners lie in the
// horizontal plane and run around the rectangle, so corner k to corner k+1 is an edge: rear
// corners 4 behind, front corners 4 + s ahead, each 2 to either side.
Footprint footprint(const BikeState *bike) {
  Footprint fp;
  dBodyID b = bike->bodies[bike_frame];
  V v = vr(dBodyGetLinearVel(b));
  double s = len(v);
  fp.dir = s > 0 ? v * (1 / s) : V{0, 0, -1};
  fp.pos = vr(dBodyGetPosition(b));
  V c{fp.pos.x, 0, fp.pos.z};
  V side{-fp.dir.z, 0, fp.dir.x};
  const double ab[4][2] = {{-2, 4 + s}, {-2, -4}, {2, -4}, {2, 4 + s}};
  for (int k = 0; k < 4; k++) {
    V p = c + side * ab[k][0] + fp.dir * ab[k][1];
    fp.x[k] = p.x;
    fp.z[k] = p.z;
  }
  return fp;
}

// Compares edge k of a with edge k of b only, using an orientation test on both sides. Collinear
// or touching ends count through the >= comparison.
int edges_cross(const Footprint &a, const Footprint &b, int k) {
  int k1 = (k + 1) % 4;
  auto side = [](double px, double pz, double qx, double qz, double rx, double rz) {
    return (qx - px) * (rz - pz) - (qz - pz) * (rx - px) >= 0;
  };
  return side(a.x[k], a.z[k], a.x[k1], a.z[k1], b.x[k], b.z[k]) !=
             side(a.x[k], a.z[k], a.x[k1], a.z[k1], b.x[k1], b.z[k1]) &&
         side(b.x[k], b.z[k], b.x[k1], b.z[k1], a.x[k], a.z[k]) !=
             side(b.x[k], b.z[k], b.x[k1], b.z[k1], a.x[k1], a.z[k1]);
}

// Footprints and their bounding boxes are kept per slot for the tic (bodies
// move only in the world step or when placed): with many bikes each is made
// once a tic, and two footprints whose boxes are apart cannot have crossing
// edges.
struct Reach {
  const BikeState *bike;
  int tic;
  Footprint fp;
  double lo_x, hi_x, lo_z, hi_z;
};
// One cached Reach per slot, indexed the same way as the slot table.
Reach reaches[max_slots];

const Reach &reach_of(int slot, const BikeState *bike) {
  Reach &r = reaches[slot];
  int tic = race_state().tic;
  // The frame's place is checked too: a bike placed anew, or a new race whose
  // bike reuses the memory and reaches the same tic, must not see the old one.
  const dReal *p = dBodyGetPosition(bike->bodies[bike_frame]);
  if (r.bike != bike || r.tic != tic || r.fp.pos.x != p[0] || r.fp.pos.y != p[1] || r.fp.pos.z != p[2]) {
    r.bike = bike;
    r.tic = tic;
    r.fp = footprint(bike);
    // The bounding box is the minimum and maximum of the four footprint corners.
    r.lo_x = r.hi_x = r.fp.x[0];
    r.lo_z = r.hi_z = r.fp.z[0];
    for (int k = 1; k < 4; k++) {
      r.lo_x = std::min(r.lo_x, r.fp.x[k]);
      r.hi_x = std::max(r.hi_x, r.fp.x[k]);
      r.lo_z = std::min(r.lo_z, r.fp.z[k]);
      r.hi_z = std::max(r.hi_z, r.fp.z[k]);
    }
  }
  return r;
}

// Among bikes whose footprint edge pair crosses this bike's footprint, finds the nearest by
// horizontal centre distance. Distances of 1000 units or more never qualify. It returns null when
// no bike qualifies.
const BikeState *bike_ahead(const BikeState *self) {
  const Reach &mine = reach_of(self->slot, self);
  const Footprint &me = mine.fp;
  double best = 1000000;
  const BikeState *ahead = nullptr;
  for (int j = 0; j < max_slots; j++) {
    const Slot *o = race_slot(j);
    if (!o || !o->bike || o->bike == self) continue;
    // Finished and racing riders pass through each other (the race's
    // collision rule), so neither slows for the other.
    if ((o->bike->finished != 0) != (self->finished != 0)) continue;
    const Reach &theirs = reach_of(j, o->bike);
    if (theirs.lo_x > mine.hi_x || theirs.hi_x < mine.lo_x || theirs.lo_z > mine.hi_z || theirs.hi_z < mine.lo_z)
      continue;
    const Footprint &other = theirs.fp;
    for (int k = 0; k < 4; k++) {
      if (!edges_cross(me, other, k)) continue;
      double dx = other.pos.x - me.pos.x, dz = other.pos.z - me.pos.z;
      double d2 = dx * dx + dz * dz;
      // A bike counts as ahead when it lies further along this bike's direction than this bike
      // lies along the other's. Example: a bike 5 ahead in the same direction gives 5 against -5.
      // Only the first crossing edge pair per bike is used.
      if (d2 < best && dot(other.pos - me.pos, me.dir) > dot(me.pos - other.pos, other.dir)) {
        best = d2;
        ahead = o->bike;
      }
      break;
    }
  }
  return ahead;
}

int robot_mode(int slot, const Personality *p) {
  const RaceState &race = race_state();
  // The leader switches to lead_mode when the second rider's tic at a gate, minus the leader's own
  // tic at gate second.position - 1, exceeds lead_threshold seconds. gate_tic below 0 means the
  // leader has no time there.
  if (race.running_count >= 2 && race.running_order[0].slot == slot) {
    const RunningEntry &second = race.running_order[1];
    const Slot *me = race_slot(slot);
    int own = gate_tic(&me->timing, second.position - 1);
    if (own >= 0 && second.tic > 0 && (second.tic - own) * tic_seconds > p->lead_threshold) return p->lead_mode;
  }
  return p->mode;
}

void append_point(Robot *r, const LinePoint &p) {
  path_reserve(r, r->n + 1);
  r->path[r->n++] = p;
}

// Appends one whole line, and only when lines exist, at most 10 points remain ahead of approach
// and the bike has not finished. Called every tic, so the path stays topped up a line at a time.
void refill(BikeState *bike, Robot *r, const Frame &f) {
  int rows = line_slot_count();
  if (rows == 0 || r->n - r->approach > 10 || bike->finished) return;
  const RaceState &race = race_state();
  int slot = fold_line_slot(r->next_slot);
  const Personality *p = &personalities[r->personality];
  int mode = robot_mode(bike->slot, p);

  double costs[lines_per_slot];
  plan(slot, std::min(plan_horizon, rows), mode, costs, nullptr);
  double best = 1e300;
  // best is the lowest cost among the lines that have points. The cost weight w below is
  // best/cost, so the cheapest line gets 1. Example: best 10 and cost 20 give 0.5.
  for (int i = 0; i < lines_per_slot; i++)
    if (line_record(slot, i)->point_count > 0) best = std::min(best, costs[i]);
  double race_time = (race.tic - race.gate_drop_tic) * tic_seconds;
  // Ramps from 0 at 40 s after the gate drop to 1 at 60 s.
  double fresh_in = clampd((race_time - 40) * 0.05, 0, 1);

  int winner = -1;
  double winner_score = -1e300, winner_match = 0;
  float ref[3] = {0, 0, 0};
  if (r->n >= 3) reference_point(r->path[r->n - 3], r->path[r->n - 2], r->path[r->n - 1], ref);
  V refv{ref[0], ref[1], ref[2]};
  for (int i = 0; i < lines_per_slot; i++) {
    const Line *l = line_record(slot, i);
    if (l->point_count == 0) continue;
    double w = costs[i] > 0 ? best / costs[i] : 1;
    // The line named best for the mode, with mode clamped to the last line mode, has its weight
    // raised toward 1 by fresh_in. Mode 3 is left out.
    if (mode != 3 && best_line_serial(std::min(mode, line_mode_count - 1), slot) == l->serial)
      w += (1 - w) * fresh_in;
    // Line slot 0 squeezes weights into 0.8..1, so cost barely decides there.
    if (slot == 0) w = 0.2 * w + 0.8;
    double m = 0;
    V first = pv(l->points[0]);
    if (r->n < 3) {
      // For a new path, lines starting near the bike are favoured: c is 1 within 4 and 0 beyond
      // 100. Example: 52 away gives c = 0.5 and m = 1.25.
      double c = clampd((100 - len(first - f.pos)) / 96, 0, 1);
      m = 10 * c * c * c;
    } else if (l->point_count >= 2) {
      const LinePoint &L = r->path[r->n - 1];
      double dl = hlen(pv(L) - refv), d0 = hlen(first - refv), d1 = hlen(pv(l->points[1]) - refv);
      // s1 stays 1 unless the path end is more than 15 faster than the line start, and reaches 0
      // at 20. s2 compares distances from the reference point, falling from 1 at 5 to 0 at 8.5. s3
      // compares the first segment, falling from 1 at 3 to 0 at 5.
      double s1 = clampd((std::fabs(L.speed) - std::fabs(l->points[0].speed) - 15) * -0.2, 0, 1);
      double s2 = clampd((std::fabs(dl - d0) - 5) * (-1 / 3.5), 0, 1);
      double s3 = clampd((std::fabs(d1 - d0) - 3) * -0.5, 0, 1);
      double q = s2 * s3;
      m = s1 * q * q * q;
    }
    // 0 for a line picked this tic, rising to 1 three seconds later. This keeps the same line from
    // being chosen over and over. Ties go to the lower index.
    double fresh = clampd((race.tic - static_cast<double>(l->last_picked)) / (3.0 * tics_per_second), 0, 1);
    double score = w * fresh + m;
    if (score > winner_score) winner_score = score, winner = i, winner_match = m;
  }
  if (winner < 0) return;
  Line *won = line_record(slot, winner);
  if (autopilot_debug())
    hovl_log("auto pilot: picking %d score = %f match = %f last_picked = %f\n", slot, winner_score, winner_match,
             (race.tic - static_cast<double>(won->last_picked)) * tic_seconds);
  const LinePoint &end = won->points[won->point_count - 1];
  for (int i = 0; i < lines_per_slot; i++) {
    Line *l = line_record(slot, i);
    if (l->point_count == 0) continue;
    const LinePoint &e = l->points[l->point_count - 1];
    double dx = e.x - end.x, dy = e.y - end.y, dz = e.z - end.z;
    // Lines ending within 3 of the winner's end (9 is 3 squared) are stamped as picked too.
    if (l == won || dx * dx + dy * dy + dz * dz <= 9) l->last_picked = race.tic;
  }
  picked_serials(bike->slot)[r->next_slot & 3] = won->serial;
  r->next_slot++;

  // Keep at most 30 points behind the one being approached.
  if (r->approach > 30) {
    int drop = r->approach - 30;
    memmove(r->path, r->path + drop, sizeof(LinePoint) * static_cast<size_t>(r->n - drop));
    r->n -= drop;
    r->approach -= drop;
  }
  int was_empty = r->n == 0;
  if (was_empty) {
    // The first of the five lead-in points is where the bike stands, so the
    // joint below bends from the bike onto the line instead of onto itself.
    LinePoint here = won->points[0];
    here.x = static_cast<float>(f.pos.x), here.y = static_cast<float>(f.pos.y), here.z = static_cast<float>(f.pos.z);
    append_point(r, here);
    // Five lead-in points: the bike's own place, then four copies of the line's start. The Hermite
    // blend below then has room to bend.
    for (int k = 1; k < 5; k++) append_point(r, won->points[0]);
  }
  int old_n = r->n;
  path_reserve(r, r->n + won->point_count);
  memcpy(r->path + r->n, won->points, sizeof(LinePoint) * static_cast<size_t>(won->point_count));
  r->n += won->point_count;

  // Replaces up to five points before the new line's first point with a cubic Hermite curve. Both
  // ends must have non-negative speed. On a fresh path, i0 = 0 and i1 = 5, so m0 is forward ×
  // 37.5. Speeds along the curve are capped by the straight blend, and leans follow it.
  int i0 = std::max(old_n - 5, r->approach), i1 = old_n;
  if (i1 - i0 >= 2 && i1 < r->n && r->path[i0].speed >= 0 && r->path[i1].speed >= 0) {
    double span = i1 - i0;
    V p0 = pv(r->path[i0]), p1 = pv(r->path[i1]);
    V m0 = was_empty ? f.forward * (7.5 * i1) : (p0 - pv(at(*r, i0 - 1))) * span;
    V m1 = (pv(at(*r, i1 + 1)) - p1) * span;
    float s0 = r->path[i0].speed, s1 = r->path[i1].speed, l0 = r->path[i0].lean, l1 = r->path[i1].lean;
    for (int k = i0 + 1; k < i1; k++) {
      double t = (k - i0) / span, t2 = t * t, t3 = t2 * t;
      V q = p0 * (2 * t3 - 3 * t2 + 1) + m0 * (t3 - 2 * t2 + t) + p1 * (-2 * t3 + 3 * t2) + m1 * (t3 - t2);
      LinePoint &pt = r->path[k];
      pt.x = static_cast<float>(q.x), pt.y = static_cast<float>(q.y), pt.z = static_cast<float>(q.z);
      pt.speed = std::min(pt.speed, static_cast<float>(s0 + (s1 - s0) * t));
      pt.lean = static_cast<float>(l0 + (l1 - l0) * t);
    }
  }
  // On the robot's first line, approach skips points within 10 of the path start, which includes
  // the lead-in at the bike's feet. last_advance is reset so that the stall timer starts now.
  if (r->lines_taken++ == 0) {
    int k = 0;
    V start = pv(r->path[0]);
    while (k < r->n - 1 && len(pv(r->path[k]) - start) <= 10) k++;
    r->approach = k;
    r->last_advance = race.tic;
  }
}

void advance(Robot *r, const Frame &f) {
  // Moves at most one point per call. The approach point counts as reached once it is within 60
  // horizontally, or 30 at recovery 3.
  if (r->n == 0 || r->approach >= r->n) return;
  const LinePoint &P = r->path[r->approach];
  double dx = P.x - f.pos.x, dz = P.z - f.pos.z;
  double d2 = dx * dx + dz * dz;
  double radius = r->recovery == 3 ? 30 : 60;
  if (d2 > radius * radius) return;
  // Beyond 4 (16 is 4 squared), a point is not taken when the segment leading into it, if longer
  // than 1, points against the bike's forward direction.
  if (d2 > 16 && r->approach > 0) {
    V step = pv(P) - pv(r->path[r->approach - 1]);
    step.y = 0;
    if (hlen(step) > 1 && dot(step, f.forward) < 0) return;
  }
  r->approach++;
  r->last_advance = race_state().tic;
  if (r->recovery > 0) r->recovery--;
  if (r->approach >= r->n) r->n = r->approach = 0;
}

void no_path(BikeState *bike) {
  bike_set_throttle(bike, 0);
  bike_set_clutch(bike, 0);
  bike_set_front_brake(bike, 1);
  bike_set_rear_brake(bike, 1);
  bike_set_steer(bike, 0);
  bike_set_dab(bike, 1);
}

// Staging, the gate drop and the launch; returns 1 while it has the controls.
int start(BikeState *bike, Robot *r) {
  const RaceState &race = race_state();
  const Personality *p = &personalities[r->personality];
  float t = race_seconds();
  float T0 = static_cast<float>(race.gate_drop_tic * tic_seconds);
  // The release time is drawn once, at the gate drop: start_delay_min plus random_float() times
  // the spread between the two delays. start gives up the controls 2 s after release.
  if (r->release < 0 && t >= T0)
    r->release = T0 + p->start_delay_min + (p->start_delay_max - p->start_delay_min) * random_float();
  if (r->release >= 0 && t >= r->release + 2) return 0;
  const BikeInfo *info = bike_info(bike->model);
  // The staging gear is 1 when the model has a ratio for gear 1, otherwise 0.
  int stage_gear = info->gear_ratios[1] > 0 ? 1 : 0;
  bike_set_steer(bike, 0);
  if (r->release >= 0 && t >= r->release) {
    // The clutch comes in and the dab eases off over 0.25 s. Auto shift returns once the clutch
    // reaches 0.75, and until then the staging gear is held.
    float e = std::clamp(4 * (t - r->release), 0.0f, 1.0f);
    bike_set_clutch(bike, e);
    bike_set_dab(bike, 1 - e);
    bike_set_front_brake(bike, 0);
    bike_set_rear_brake(bike, 0);
    bike_set_throttle(bike, 1);
    if (e >= 0.75f) bike->aid_flags |= aid_auto_shift;
    else control_gear(bike, stage_gear);
    return 1;
  }
  // Before release: auto shift off, brakes and dab on, clutch out.
  bike->aid_flags &= static_cast<uint8_t>(~aid_auto_shift);
  control_gear(bike, stage_gear);
  bike_set_dab(bike, 1);
  bike_set_clutch(bike, 0);
  bike_set_front_brake(bike, 1);
  bike_set_rear_brake(bike, 1);
  if (t < staging_end) {
    if (r->start_timer == 0) r->start_timer = std::max(2 * random_float(), 1e-6f);
    if (t >= r->start_timer) {
      r->throttle_on = !r->throttle_on;
      // Blips alternate: an on phase of 0.25 s plus 0.5 × random_float(), then an off phase of 2 s
      // plus 0.5 × random_float(). Every toggle time is capped at staging_end.
      float phase = r->throttle_on ? 0.25f + 0.5f * random_float() : 2 + 0.5f * random_float();
      r->start_timer = std::min(t + phase, staging_end);
    }
    bike_set_throttle(bike, r->throttle_on ? 1.0f : 0.0f);
    return 1;
  }
  // After staging, the throttle is opened once at a drawn moment and held until release.
  if (r->stage_throttle_at < 0) r->stage_throttle_at = t + 0.125f + 0.375f * random_float();
  bike_set_throttle(bike, t >= r->stage_throttle_at ? 1.0f : 0.0f);
  return 1;
}

void follow_path(BikeState *bike, Robot *r, const Frame &f) {
  const RaceState &race = race_state();
  const Terrain *terrain = track_terrain();
  // No point reached for 3 s: recovery is set to 3 and this tic sets no controls.
  if (race.tic - r->last_advance > 3 * tics_per_second) {
    r->recovery = 3;
    return;
  }
  bike_set_dab(bike, 0);
  double u = path_position(*r, f);
  int i = static_cast<int>(u);
  double vt = std::fabs(at(*r, i).speed) + (std::fabs(at(*r, i + 1).speed) - std::fabs(at(*r, i).speed)) * (u - i);
  int J = find_jump(*r, i);
  double TJ = 1000000;
  // Time to the jump, at 0.25 s per point plus travel to point i. Example: J - i = 4 with point i
  // 10 away at speed 20 gives 1 + 0.5 = 1.5 s.
  if (J >= 0 && f.s > 1e-3) TJ = (J - i) * 0.25 + len(pv(at(*r, i)) - f.pos) / f.s;

  double m = bike->total_mass;
  // Load factor from contact force: at least 1.
  double g = std::max(1.0, contact_load(bike) / (32 * m) - 1);
  double tan_phi = std::tan(f.phi);
  // Current turning radius from speed and lean, with its sign taken from the lean. Example: s =
  // 40, g = 1, tan φ = 0.5 gives -100.
  double Rc = std::fabs(tan_phi) > 1e-9 ? -f.s * f.s / (32 * g * tan_phi) : straight_radius;
  Rc = clampd(Rc, -straight_radius, straight_radius);
  // rho caps the requested roll rate and G is the lean-error gain. Both are lowered below when the
  // path runs straight ahead.
  double rho = pi / g, G = 4;

  if (const BikeState *o = bike_ahead(bike)) {
    double since = std::min((race.tic - race.gate_drop_tic) * tic_seconds, 100.0);
    // E is 1 for the first 20 s after the gate drop and falls to 0.2 at 100 s, where it stays.
    double E = clampd((120 - since) / 100, 0, 1);
    V opos = vr(dBodyGetPosition(o->bodies[bike_frame]));
    V ovel = vr(dBodyGetLinearVel(o->bodies[bike_frame]));
    double D = len(opos - f.pos);
    V C = f.pos + f.right * Rc;
    V radial = opos - C;
    radial.y = 0;
    double rl = len(radial);
    V rest = ovel;
    // Removes the other bike's horizontal radial motion relative to this bike's turning centre. vo
    // is the remaining speed, or 0 when it points backwards.
    if (rl > 0) rest = ovel - radial * (dot(ovel, radial) / (rl * rl));
    double vo = dot(rest, f.forward) > 0 ? len(rest) : 0;
    // Following gap: 20 early in the race, shrinking toward 13.6 later.
    double gap = 8 * E + 12;
    if (D < gap) {
      vt = std::min(vt, (1 - 0.25 * E) * vo);
    } else if (vo < vt) {
      double tau = (f.s - vo) / 5;
      // X compares this bike's travel while braking to vo at 5 per s² with the other's travel plus
      // the gap. Example: s 30, vo 20 and D 25 give X = -15. With gap 20, vt becomes vo. Picked
      // serials are cleared as well.
      double X = (f.s * tau - 2.5 * tau * tau) - (vo * tau + D);
      if (X > -gap) {
        vt += (vo - vt) * clampd((X + gap) / 3, 0, 1);
        int *serials = picked_serials(bike->slot);
        for (int k = 0; k < 4; k++) serials[k] = 0;
      }
    }
  }

  V target;
  const Slot *me = race_slot(bike->slot);
  // Before the first gate, the target is 4 points ahead. After it, mc counts how many of the next
  // six points lie in a narrow cone along the velocity.
  if (me->timing.next_gate < 1) {
    target = path_at(*r, u + 4);
  } else {
    V dir = f.s > 0.1 ? f.vel * (1 / f.s) : f.forward;
    int mc = 0;
    for (int k = i + 1; k <= std::min(i + 6, r->n - 1); k++) {
      V d = pv(r->path[k]) - f.pos;
      double ahead = dot(d, dir);
      double lateral = len(d - dir * ahead);
      if (ahead > 0 && lateral <= ahead / 8) mc++;
    }
    // mc is at most 6, so c runs from 1 (mc ≤ 3) down to 14/17.
    double c = clampd((20 - mc) / 17.0, 0, 1);
    G *= c;
    rho *= c;
    if (TJ >= 2) {
      target = path_at(*r, mc > 4 && std::fabs(f.phi) < pi / 8 ? u + 3 : u + 2);
    } else {
      // Near a jump, w goes from 0 at TJ = 2 to 1 at TJ ≤ 1.5. The target slides from point i+3 to
      // the bike's place shifted by the jump's own three-point offset.
      double w = clampd(2 * (2 - TJ), 0, 1);
      V p3 = pv(at(*r, i + 3));
      target = p3 + ((f.pos + pv(at(*r, J + 3)) - pv(at(*r, J))) - p3) * w;
    }
  }

  V d = target - f.pos;
  // Target in bike axes: a is lateral and fa is forward. A target behind gives a tight turn of
  // radius 10 toward its side.
  double a = dot(d, f.right), fa = dot(d, f.forward);
  double radius;
  if (fa <= 0) {
    radius = a >= 0 ? 10 : -10;
  } else {
    double qa, qf;
    if (std::fabs(Rc) >= straight_radius) {
      qa = 0, qf = fa;  // the circle is the straight line ahead
    } else {
      // q is the point of the current turning circle in the target's direction from the circle's
      // centre.
      double ca = a - Rc, cf = fa, cl = std::hypot(ca, cf);
      if (cl > 0) qa = Rc + std::fabs(Rc) * ca / cl, qf = std::fabs(Rc) * cf / cl;
      else qa = 0, qf = 0;
    }
    // The extrapolated point 3d - 2q sets the circle through the bike, tangent to forward: r =
    // (ta² + tf²)/(2ta). Example on a straight: a = 2, fa = 10 gives ta = 6 and r ≈ 11.3.
    double ta = 3 * a - 2 * qa, tf = 3 * fa - 2 * qf;
    // Keeps ta off zero so the division stays finite.
    if (std::fabs(ta) < 1e-6) ta = ta < 0 ? -1e-6 : 1e-6;
    radius = (ta * ta + tf * tf) / (2 * ta);
  }
  // Lean needed for that radius at this speed and load, using the same relation as Rc.
  double L0 = -std::atan(f.s * f.s / (32 * g * radius));
  double L = L0;
  if (terrain) {
    auto bank_clamp = [&](double x, double z) {
      float n[3];
      terrain_normal(terrain, static_cast<float>(x), static_cast<float>(z), n);
      V local = from_world(f.body, V{n[0], n[1], n[2]});
      // beta is the lean relative to the ground normal under x, z. Grip λ = atan(friction), capped
      // at 3π/8. With no tile, friction is 1, so λ is π/4.
      double beta = f.phi - std::atan2(local.x, local.y);
      const Tile *tile = ground_tile(terrain, static_cast<float>(x), static_cast<float>(z));
      double mu = tile ? tile->friction[0].value : 1;
      double lambda = std::min(std::atan(mu), 3 * pi / 8);
      L = clampd(L, beta - lambda, beta + lambda);
    };
    // Applied at points i+4 down to i and at the front wheel's place projected 0.25 s ahead.
    for (int k = i + 4; k >= i; k--) bank_clamp(at(*r, k).x, at(*r, k).z);
    V fw = vr(dBodyGetPosition(bike->bodies[bike_front_wheel])) +
           vr(dBodyGetLinearVel(bike->bodies[bike_front_wheel])) * 0.25;
    bank_clamp(fw.x, fw.z);
  }
  if (L != L0) {
    // When grip clamped the lean, vt is capped at the speed that lean can hold on the radius. The
    // tic is stored for the throttle limit.
    vt = std::min(vt, std::sqrt(std::tan(std::fabs(L)) * 32 * g * std::fabs(radius)));
    r->last_turn_limit = race.tic;
  }

  const float *sv = bike->wheels[0].velocity;
  double Sf = std::sqrt(sv[0] * sv[0] + sv[1] * sv[1] + sv[2] * sv[2]);
  // kth scales the throttle: 1 when wheel 0's velocity is 0, and 0 at 16.
  double kth = clampd(1 - Sf / 16, 0, 1);
  if (f.s < 7.5) {
    L = 0;
    kth = 1;
  } else if (f.s < 10) {
    // Between speed 7.5 and 10, lean and throttle scaling blend in. Example: at 8.75, k = 0.5.
    double k = (f.s - 7.5) * 0.4;
    L *= k;
    kth = 1 - (1 - kth) * k;
  }
  if (TJ < 3) {
    // Within 3 s of a jump: k goes from 0 at 3 s to 1 at 1 s or less. The throttle scale moves
    // toward 1, vt toward max(s, |speed| + 2), and the lean limit shrinks. rho moves toward π/8.
    double k = clampd((3 - TJ) / 2, 0, 1);
    kth += (1 - kth) * k;
    vt += (std::max(f.s, std::fabs(at(*r, i).speed) + 2.0) - vt) * k;
    double lim = pi / 2 - 1.3744469 * k;
    L = clampd(L, -lim, lim);
    rho += (pi / 8 - rho) * clampd((3 - TJ) / 3, 0, 1);
  }
  double e = (L - f.phi) * G;
  // When the error points toward upright or past it, the roll-rate cap is doubled.
  if ((e < 0 && f.phi >= 0) || (e > 0 && f.phi < 0)) rho *= 2;
  double wstar = clampd(e, -rho, rho);

  bike->full_lock_speed = 1;
  bike->restricted_lock_speed = 50;
  // Restricted lock angle: 1° plus up to 4° more, scaled by |wstar|/π.
  bike->restricted_lock_angle =
      static_cast<float>(clampd((1 + 4 * clampd(std::fabs(wstar) / pi, 0, 1)) * pi / 180, 0, pi / 4));

  double servo = align_servo(bike);
  double steer = servo;
  if (bike->wheels[0].depth > 0) {
    // Roll-rate steering with a dead zone of 0.125. Example: ω - w* = 0.5 gives q = 1.5. It fully
    // replaces the servo at wheel-0 velocity 0, and the servo alone remains at 4 and above.
    double q = 4 * ((f.omega - wstar) + clampd(wstar - f.omega, -0.125, 0.125));
    double ks = clampd(1 - Sf / 4, 0, 1);
    steer = servo + (q - servo) * ks;
  }
  bike_set_steer(bike, static_cast<float>(clampd(steer, -1, 1)));

  double x = speed_control(bike, f, vt) * kth;
  double h = r->last_throttle;
  // For 1/8 s after a lean clamp, the throttle may rise only 1/32 per tic but fall freely.
  // Otherwise it may rise freely but fall only 1/32 per tic. speed_control's brakes and clutch
  // stay as set.
  if (race.tic - r->last_turn_limit <= tics_per_second / 8) x = clampd(x, 0, h + 1.0 / 32);
  else x = clampd(x, h - 1.0 / 32, 1);
  r->last_throttle = static_cast<float>(x);
  bike_set_throttle(bike, bike->crash_timer > 0 ? 0.0f : static_cast<float>(clampd(x, 0, 1)));
}

// A recovering robot that has stalled against another bike standing ahead of
// it walks backwards for a moment: two robots pressed together at full
// throttle and full lock otherwise stay jammed until the drag comes at 19 s.
// Only the one behind gives way, so the pair comes apart.
constexpr int back_off_tics = 3 * tics_per_second / 2;
// Stalled status threshold: 6 s without reaching a point while recovering.
constexpr int stall_tics = 6 * tics_per_second;

bool pinned_behind(const BikeState *bike, const Frame &f) {
  const RaceState &race = race_state();
  // Only at speed below 3, and only when both bikes collided within the last 1/8 s and lie within
  // 8 horizontally.
  if (f.s >= 3 || race.tic - bike->last_collision_tic > tics_per_second / 8) return false;
  for (int j = 0; j < max_slots; j++) {
    const Slot *o = race_slot(j);
    if (!o || !o->bike || o->bike == bike || race.tic - o->bike->last_collision_tic > tics_per_second / 8) continue;
    V d = vr(dBodyGetPosition(o->bike->bodies[bike_frame])) - f.pos;
    if (!(d.x * d.x + d.z * d.z < 8 * 8)) continue;
    // Of two bikes nose to nose, the one the other lies more squarely in
    // front of gives way; a dead heat goes by slot.
    double mine = dot(d, f.forward), theirs = -dot(d, to_world(o->bike->bodies[bike_frame], 0, 0, -1));
    // Example: mine 3 against theirs 1 means this bike gives way.
    if (mine > 0 && (mine > theirs || (mine == theirs && bike->slot > j))) return true;
  }
  return false;
}

void recover(BikeState *bike, Robot *r, const Frame &f) {
  const RaceState &race = race_state();
  // A new back-off starts only after the previous one ends, and never while crashed.
  if (race.tic >= r->back_off_until && bike->crash_timer <= 0 && pinned_behind(bike, f))
    r->back_off_until = race.tic + back_off_tics;
  if (race.tic < r->back_off_until) {
    bike_set_back_up(bike, 1);
    bike_set_dab(bike, 1);
    bike_set_steer(bike, 0);
    bike_set_clutch(bike, 0);
    bike_set_throttle(bike, 0);
    bike_set_front_brake(bike, 0);
    bike_set_rear_brake(bike, 0);
    return;
  }
  double tau = (race.tic - r->last_advance) * tic_seconds;
  if (tau > 40) {
    r->recovery = 3;
    // After 40 s without progress, approach jumps to the tic modulo the path length. auto_pilot
    // guarantees n > 0 here.
    r->approach = race.tic % r->n;
    r->last_advance = race.tic;
    tau = 0;
  }
  V Q = pv(at(*r, r->approach));
  double u = path_position(*r, f);
  int i = static_cast<int>(u);
  int J = find_jump(*r, i);
  if (tau <= 19) {
    double target = 15;
    bike_set_dab(bike, 0);
    V d = from_world(f.body, Q - f.pos);
    double lim = 0.5;
    // lim is 1/6 below speed 10 and rises to 0.5 at 20. Below 10, target speed drops to 5 when the
    // lean exceeds 1/6.
    if (f.s < 10) {
      lim = 1.0 / 6;
      bike_set_dab(bike, 1);
      if (std::fabs(f.phi) > 1.0 / 6) target = 5;
    } else if (f.s < 20) {
      lim = 0.5 * (1.0 / 3 + (2.0 / 3) * (f.s - 10) / 10);
    }
    double L;
    // Forward is -z, so -d.z is the distance ahead. Inside a 45° cone the lean target is
    // proportional to lateral over ahead; outside it is full lim toward the side.
    if (std::fabs(d.x) <= -d.z) L = clampd(0.5 * d.x / d.z, -lim, lim);
    else L = d.x >= 0 ? -lim : lim;
    // Recovery stays at 3 while Q lies more than about atan(1/4) off the nose, or while a jump is
    // within 8 points.
    if (-d.z < 4 * std::fabs(d.x) || (J >= 0 && J <= i + 8)) r->recovery = 3;
    bike_set_steer(bike, static_cast<float>(clampd(2 * (f.omega - clampd(4 * (L - f.phi), -4, 4)), -1, 1)));
    speed_control(bike, f, target);
    return;
  }
  dBodyID front = bike->bodies[bike_front_wheel];
  V fp = vr(dBodyGetPosition(front));
  V to = Q - fp;
  double tl = len(to);
  // After 19 s, the front wheel is pushed horizontally toward Q at 5 per second. The force is 0
  // below an error of 0.25 and reaches 500 at 1.5 or above. An upward force of 16 × mass lifts the
  // frame, and the steering is damped to centre.
  V want = tl > 0 ? to * (5 / tl) : V{0, 0, 0};
  V dv = vr(dBodyGetLinearVel(front)) - want;
  double dl = len(dv);
  if (dl >= 0.25) {
    double k = -500 * clampd((dl - 0.25) * 0.8, 0, 1) / dl;
    dBodyAddForce(front, k * dv.x, 0, k * dv.z);
  }
  dBodyAddForce(f.body, 0, 16 * bike->total_mass, 0);
  dJointID j = bike->joints[joint_steering];
  bike_set_steer(bike, static_cast<float>(clampd(-(dJointGetHingeAngle(j) + dJointGetHingeAngleRate(j)) / 4, -1, 1)));
  bike_set_dab(bike, 1);
  bike_set_clutch(bike, 0);
  bike_set_throttle(bike, 0);
  bike_set_front_brake(bike, 0);
  bike_set_rear_brake(bike, 0);
}

}  // namespace

// Null outside the table.
const Personality *personality(int index) {
  return index >= 0 && index < personality_count ? &personalities[index] : nullptr;
}

void autopilot_clear(int slot) {
  if (slot < 0 || slot >= max_slots) return;
  tracked_free(robots[slot].path);
  // The zeroed record has personality 0, so auto_pilot ignores the slot until set_personality
  // runs.
  robots[slot] = Robot{};
}

void set_personality(BikeState *bike, const char *name) {
  if (!bike || bike->slot < 0 || bike->slot >= max_slots) return;
  int index = 0;
  // The search starts at index 1, so "empty" is never matched by name. A null or unknown name
  // prints a note and falls back to index 1.
  for (int k = 1; k < personality_count && name; k++)
    if (strcmp(personalities[k].name, name) == 0) index = k;
  if (index == 0) {
    char text[160];
    snprintf(text, sizeof text, "auto pilot personality '%.100s' not found", name ? name : "");
    print_note(text);
    index = 1;
  }
  autopilot_clear(bike->slot);
  Robot *r = &robots[bike->slot];
  r->personality = index;
  // -1 marks release and stage-throttle times as not yet drawn. An old last_turn_limit leaves the
  // throttle free at first, and last_advance starts the stall clock now.
  r->stage_throttle_at = -1;
  r->release = -1;
  r->last_turn_limit = -1000000;
  r->last_advance = race_state().tic;
  bike->aid_flags |= robot_aids;
}

int personality_of(int slot) { return slot >= 0 && slot < max_slots ? robots[slot].personality : 0; }

void auto_pilot(BikeState *bike) {
  if (!bike || bike->slot < 0 || bike->slot >= max_slots) return;
  Robot *r = &robots[bike->slot];
  if (r->personality == 0) return;
  Frame f = read_frame(bike);
  // Cleared each tic. recover sets it again while backing off.
  bike_set_back_up(bike, 0);
  // advance runs before refill, so a path emptied this tic is refilled with a fresh lead-in at
  // once.
  advance(r, f);
  refill(bike, r, f);
  // Staging and the launch run with or without a path, so robots on a track
  // without lines still leave the gate before they stop.
  if (start(bike, r)) {
    // Kept current while starting, so the stall and recovery clocks count from the launch.
    r->last_advance = race_state().tic;
    return;
  }
  if (r->n == 0) {
    no_path(bike);
    return;
  }
  if (bike->finished && !r->finish_seen) {
    // Roll out: the recorded speeds fall from 1 to 0.25 of themselves.
    r->finish_seen = 1;
    // Example: five points left get factors 1, 0.8125, 0.625, 0.4375 and 0.25.
    int rest = r->n - r->approach;
    for (int k = r->approach; k < r->n; k++)
      r->path[k].speed *= static_cast<float>(1 - 0.75 * (k - r->approach) / std::max(rest - 1, 1));
  }
  if (r->recovery == 0) follow_path(bike, r, f);
  else recover(bike, r, f);
}

int autopilot_on_line(int slot) {
  const Slot *s = race_slot(slot);
  if (!s || !s->bike || personality_of(slot) == 0) return 0;
  const Robot &r = robots[slot];
  if (r.n < 2) return 0;
  Frame f = read_frame(s->bike);
  double u = path_position(r, f);
  V on = path_at(r, std::max(u - 1, 0.0));
  if (hlen(on - f.pos) > 4) return 0;
  int i = static_cast<int>(u);
  // On line: within 4 horizontally of the path just behind u, at no more than 16/15 of the higher
  // nearby recorded speed. Example: 30 allows up to 32.
  return f.s * 0.9375 <= std::max(std::fabs(at(r, i - 1).speed), std::fabs(at(r, i).speed));
}

int autopilot_approach_point(int slot, float out[3]) {
  if (slot < 0 || slot >= max_slots) return 0;
  const Robot &r = robots[slot];
  // 0 when the slot has no robot or no point ahead.
  if (r.personality == 0 || r.approach >= r.n) return 0;
  out[0] = r.path[r.approach].x, out[1] = r.path[r.approach].y, out[2] = r.path[r.approach].z;
  out[3] = r.path[r.approach].speed;
  return 1;
}

int autopilot_path_length(int slot) { return slot >= 0 && slot < max_slots ? robots[slot].n : 0; }
// Recovery level 0..3, with 0 when the slot is out of range.
int autopilot_recovering(int slot) { return slot >= 0 && slot < max_slots ? robots[slot].recovery : 0; }
int autopilot_stalled(int slot) {
  if (slot < 0 || slot >= max_slots) return 0;
  const Robot &r = robots[slot];
  // 1 for a robot recovering with no point reached for more than stall_tics.
  return r.personality != 0 && r.recovery > 0 && race_state().tic - r.last_advance > stall_tics;
}
