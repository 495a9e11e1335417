// Control setters and the packed bike state.
//
// PackedBikeState, 39 bytes, little-endian; unsigned fixed-point values that
// cover each field's range with 2^(8n) - 1 steps:
//   0-2   frame x over 0..E (E = terrain extent)   3-5 frame y over ymin..ymin+E
//   6-8   frame z over 0..E                        9-16 frame quaternion w x y z, -1..1
//   17    steering angle -pi/4..pi/4               18 swingarm angle -T..0, bit 0 always 1
//   19    fork position -F..0, bit 0 written 0     20-25 rider minus frame x y z, -16..16 ft
//   26-33 rider quaternion                         34-35 front, rear wheel angle -pi..pi
//   36    riding byte: gear (bits 0-2), foot down (bit 3), throttle x 15 (bits 4-7);
//         crashed: bits 0-2 = 7 and bits 4-7 = the crash timer scaled to 0..15
//   37-38 engine rpm 0..32768
#include "bike/bike.h"

#include <cmath>

#include "base/types.h"
#include "bike/assembly.h"
#include "bike/crash.h"

namespace {

constexpr double pi = 3.14159265358979323846;
// Equals pi/30, turning revolutions per minute into radians per second; decode uses it on the
// packed engine speed.
constexpr double rpm_to_rads = 0.10471975511965977;

struct Vec {
  double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(Vec a) { return std::sqrt(dot(a, a)); }
// Widens a BikeInfo float triple to doubles.
Vec vec(const float v[3]) { return {v[0], v[1], v[2]}; }
// Reads the first three dReal values, as ODE stores positions and velocities.
Vec vec_r(const dReal *v) { return {v[0], v[1], v[2]}; }
// A zero-length or NaN vector fails the l > 0 test and comes back as the zero vector rather than
// dividing by zero.
Vec unit(Vec a) {
  double l = length(a);
  return l > 0 ? a * (1 / l) : Vec{0, 0, 0};
}

struct Quat {
  double w, x, y, z;
};
// Hamilton product; when rotating vectors, qmul(a, b) applies b first and then a, so qmul(frame_q,
// local) turns a body-local rotation into a world one.
Quat qmul(Quat a, Quat b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
Quat qconj(Quat q) { return {q.w, -q.x, -q.y, -q.z}; }
// The axis is normalised here, so callers may pass any non-zero direction.
Quat qaxis(Vec axis, double angle) {
  Vec u = unit(axis);
  double s = std::sin(angle * 0.5);
  return {std::cos(angle * 0.5), u.x * s, u.y * s, u.z * s};
}
// Computes q v q*, which is a pure rotation only when q has unit length.
Vec qrotate(Quat q, Vec v) {
  Quat r = qmul(qmul(q, {0, v.x, v.y, v.z}), qconj(q));
  return {r.x, r.y, r.z};
}
// Axis times angle of the rotation q, the short way round; 0 for identity.
Vec rotation_vector(Quat q) {
  // q and -q give the same rotation; flipping to w >= 0 keeps the angle within 0..pi.
  if (q.w < 0) q = {-q.w, -q.x, -q.y, -q.z};
  Vec v{q.x, q.y, q.z};
  double s = length(v);
  if (s <= 0) return {0, 0, 0};
  // The angle is 2 atan2(s, w) and v has length s, so scaling by angle / s gives length angle. For
  // 90 degrees about x, q = (0.7071, 0.7071, 0, 0), s = 0.7071, atan2 = pi/4, result (pi/2, 0, 0).
  return v * (2 * std::atan2(s, q.w) / s);
}

Vec body_position(dBodyID b) { return vec_r(dBodyGetPosition(b)); }
Quat body_quat(dBodyID b) {
  // ODE keeps quaternions with w first, matching Quat's field order.
  const dReal *q = dBodyGetQuaternion(b);
  return {q[0], q[1], q[2], q[3]};
}
void place_body(dBodyID b, Vec p, Quat q) {
  dBodySetPosition(b, p.x, p.y, p.z);
  dQuaternion dq = {q.w, q.x, q.y, q.z};
  dBodySetQuaternion(b, dq);
}

// NaN goes to the low end so a broken value still packs into range.
double clampd(double v, double lo, double hi) {
  if (!(v > lo)) return lo;
  return v > hi ? hi : v;
}
float clamp_input(float v, float lo, float hi) {
  // Only NaN differs from itself; it becomes 0, centred steer or released pedal, rather than
  // clamping to a bound.
  if (v != v) return 0;
  return v < lo ? lo : v > hi ? hi : v;
}

// Maps lo..hi onto the integers 0..steps, rounding to nearest; an empty or NaN range gives 0.
// Steer 0 over -pi/4..pi/4 with 255 steps: 0.5 * 255 = 127.5, plus 0.5, floor 128, which decodes
// to about +0.003 rad.
uint32_t quantize(double v, double lo, double hi, uint32_t steps) {
  if (!(hi > lo)) return 0;
  return static_cast<uint32_t>(std::floor((clampd(v, lo, hi) - lo) / (hi - lo) * steps + 0.5));
}
// Inverse of quantize without clamping; steps must be non-zero.
double dequantize(uint32_t v, double lo, double hi, uint32_t steps) {
  return lo + (hi - lo) * (static_cast<double>(v) / steps);
}

// Little-endian, low byte first; bits above 8 * bytes are dropped, so bytes must be 1 to 4.
void put(uint8_t *out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get(const uint8_t *in, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++) v |= static_cast<uint32_t>(in[i]) << (8 * i);
  return v;
}

// Largest values of 3-, 2- and 1-byte unsigned fields, used as quantize step counts.
constexpr uint32_t max24 = 16777215, max16 = 65535, max8 = 255;

// Everything a packed state says, decoded.
struct Pose {
  Vec frame;
  Quat frame_q;
  // Steering, swingarm hinge angle in radians and fork slider position, each at or below 0 for the
  // last two.
  double steer, swingarm, fork;
  Vec rider_offset;
  Quat rider_q;
  double front_spin, rear_spin;
  // Byte 36 kept raw; callers split it into gear, foot-down and throttle or crash timer bits.
  int riding;
  // Engine speed in radians per second.
  double omega;
};

Quat get_quat(const uint8_t *in) {
  double c[4];
  // Each component takes 2 bytes mapped to -1..1.
  for (int i = 0; i < 4; i++) c[i] = 2 * (get(in + 2 * i, 2) / double(max16)) - 1;
  // Renormalise, since rounding each component separately leaves the length slightly off 1; a
  // non-positive length falls back to identity.
  double l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
  if (!(l > 0)) return {1, 0, 0, 0};
  return {c[0] / l, c[1] / l, c[2] / l, c[3] / l};
}
void put_quat(uint8_t *out, Quat q) {
  const double c[4] = {q.w, q.x, q.y, q.z};
  for (int i = 0; i < 4; i++) put(out + 2 * i, quantize(c[i], -1, 1, max16), 2);
}

Pose decode(const BikeInfo *info, const PackedBikeState &p, const PackTerrain &t) {
  const uint8_t *b = p.bytes;
  Pose s;
  // A negative or NaN extent becomes 0, collapsing every frame coordinate to 0, or to min_height
  // for y.
  double e = t.extent > 0 ? t.extent : 0;
  s.frame = {get(b, 3) / double(max24) * e, get(b + 3, 3) / double(max24) * e + t.min_height,
             get(b + 6, 3) / double(max24) * e};
  s.frame_q = get_quat(b + 9);
  // Same mapping as quantize over -pi/4..pi/4, written out directly.
  s.steer = b[17] / 255.0 * (pi / 2) - pi / 4;
  double T = info->swingarm_travel, F = info->fork_travel;
  // Byte 0 gives -T and 255 gives 0; F works the same for the fork below.
  s.swingarm = T * b[18] / 255.0 - T;
  s.fork = F * b[19] / 255.0 - F;
  s.rider_offset = {dequantize(get(b + 20, 2), -16, 16, max16), dequantize(get(b + 22, 2), -16, 16, max16),
                    dequantize(get(b + 24, 2), -16, 16, max16)};
  s.rider_q = get_quat(b + 26);
  s.front_spin = b[34] / 255.0 * (2 * pi) - pi;
  s.rear_spin = b[35] / 255.0 * (2 * pi) - pi;
  s.riding = b[36];
  // 65535 maps to 32768 rpm, about 3431 rad/s.
  s.omega = get(b + 37, 2) / double(max16) * 32768 * rpm_to_rads;
  return s;
}

// Riding gears never reach 7 because pack_bike_state caps them at 6, so low bits 111 mark a crash.
bool riding_crashed(int riding) { return (riding & 7) == 7; }
// Inverse of pack's timer scaling, always at least 1: nibble 15 gives 128 and 0 gives 1. The round
// trip is lossy; timer 64 packs as 7 and returns as 60.
int crash_timer_from(int riding) { return (riding >> 4) * 127 / 15 + 1; }

// The bike's bodies at a decoded pose; rider placed by the caller.
void place_bike(BikeState *bike, const Pose &s) {
  const BikeInfo *info = bike_info(bike->model);
  Vec frame_rest = vec(info->frame_position);
  Vec steer_rest = vec(info->steering_head);
  Vec lower_rest = vec(info->fork_lower_position);
  Vec pivot = vec(info->swingarm_pivot);
  // Points from the fork lower's rest position toward the steering head, in the bike's rest
  // coordinates.
  Vec fork_axis = unit(steer_rest - lower_rest);
  // Local x is the hinge axis used below for swingarm and wheel angles.
  Vec lateral{1, 0, 0};

  place_body(bike->bodies[bike_frame], s.frame, s.frame_q);

  // Fork upper turns about the steering axis through its own centre.
  Quat upper_q = qmul(s.frame_q, qaxis(fork_axis, s.steer));
  // Depends on frame pose only, since steering spins the upper about an axis through its own
  // centre.
  Vec upper = s.frame + qrotate(s.frame_q, steer_rest - frame_rest);
  place_body(bike->bodies[bike_fork_upper], upper, upper_q);

  // Swingarm turns about the pivot.
  Quat swing_turn = qaxis(lateral, s.swingarm);
  Quat swing_q = qmul(s.frame_q, swing_turn);
  // The pivot offset stays fixed while the rest vector from pivot to swingarm centre turns by the
  // swing angle, so the pivot point does not move as the arm swings.
  Vec swing_local = pivot - frame_rest + qrotate(swing_turn, vec(info->swingarm_position) - pivot);
  Vec swing = s.frame + qrotate(s.frame_q, swing_local);
  place_body(bike->bodies[bike_swingarm], swing, swing_q);

  // Fork lower slides along the fork axis; a negative position compresses.
  Vec lower_local = (lower_rest - steer_rest) - fork_axis * s.fork;
  // Built from the upper's placed position and orientation; the lower takes upper_q, rotating with
  // steering.
  Vec lower = upper + qrotate(upper_q, lower_local);
  place_body(bike->bodies[bike_fork_lower], lower, upper_q);

  // Each wheel turns against its carrier: the axle hinges measure the
  // carrier's angle relative to the wheel.
  Vec front = lower + qrotate(upper_q, vec(info->front_axle) - lower_rest);
  place_body(bike->bodies[bike_front_wheel], front, qmul(upper_q, qaxis(lateral, -s.front_spin)));
  // Rear axle offset measured from the swingarm centre, turned with the swingarm.
  Vec rear = swing + qrotate(swing_q, vec(info->rear_axle) - vec(info->swingarm_position));
  place_body(bike->bodies[bike_rear_wheel], rear, qmul(swing_q, qaxis(lateral, -s.rear_spin)));
}

// Sets controls, crash timer, rider pose and engine speed from a decoded pose; called after
// place_bike.
void apply_riding(BikeState *bike, const Pose &s, const PackTerrain &terrain) {
  const BikeInfo *info = bike_info(bike->model);
  if (riding_crashed(s.riding)) {
    // The free feet start where the pose puts the feet as he comes off.
    if (bike->crash_timer == 0) free_feet_from_pose(bike, terrain);
    detach_rider(bike);
    bike->controls.throttle = 0;
    // Taken from the nibble on every crashed unpack, so the local timer follows the packed one.
    bike->crash_timer = crash_timer_from(s.riding);
  } else {
    // Reseats only when coming out of a crash.
    if (bike->crash_timer > 0) seat_rider(bike);
    bike->crash_timer = 0;
    int gear = s.riding & 7;
    // Riding gears read 0..6; 6 is capped to 5 before bike_select_gear.
    bike->controls.gear = bike_select_gear(info, gear > 5 ? 5 : gear);
    // Throttle nibble over 15 gives 0..1 in steps of 1/15.
    bike->controls.throttle = static_cast<float>((s.riding >> 4) / 15.0);
  }
  // A crashed rider is placed too: the packed pose is the only thing that
  // shows where a remote or replayed rider has fallen.
  place_body(bike->bodies[bike_rider], s.frame + s.rider_offset, s.rider_q);
  bike->engine_speed = static_cast<float>(s.omega);
}

// Keeps the direction and shortens the vector only when it is longer than limit.
Vec capped(Vec v, double limit) {
  double l = length(v);
  return l > limit ? v * (limit / l) : v;
}

// Instead of teleporting an active bike, pushes its frame toward the now pose with a spring and
// damper whose strength falls as activity rises, and drives steering, gear, throttle, dab and lean
// as inputs.
void force_driven_unpack(BikeState *bike, const Pose &older, const Pose &newer, const Pose &now, int n,
                         const PackTerrain &terrain) {
  const BikeInfo *info = bike_info(bike->model);
  double P = bike->activity, k, c;
  // Above 0.75 nothing is applied. From 0.75 down to 0.5, k ramps 0..5000 and c 0..-500; below
  // 0.5, k ramps 5000..50000 at P = 0. For P = 0.6, w = 0.6, k = 3000, c = -300.
  if (P > 0.75) {
    k = 0;
    c = 0;
  } else if (P > 0.5) {
    double w = clampd((0.75 - P) * 4, 0, 1);
    k = 5000 * w;
    c = -500 * w;
  } else {
    double w = clampd((0.5 - P) * 2, 0, 1);
    k = 5000 + 45000 * w;
    c = -500;
  }
  dBodyID frame = bike->bodies[bike_frame];
  double dt = seconds_per_tic * n;
  // Target velocity is the older-to-newer displacement over n tics.
  Vec target_v = (newer.frame - older.frame) * (1 / dt);
  // c is negative, so the second term opposes the velocity error; the sum is capped at 2500.
  Vec force = capped((now.frame - body_position(frame)) * k + (vec_r(dBodyGetLinearVel(frame)) - target_v) * c, 2500);
  dBodyAddForce(frame, force.x, force.y, force.z);
  // Rotation from the body's current orientation to the target, as a world-space rotation vector;
  // torque damping acts on the full angular velocity, with no target spin.
  Vec theta = rotation_vector(qmul(now.frame_q, qconj(body_quat(frame))));
  Vec torque = capped(theta * k + vec_r(dBodyGetAngularVel(frame)) * c, 2500);
  dBodyAddTorque(frame, torque.x, torque.y, torque.z);

  dJointID steering = bike->joints[joint_steering];
  double delta = dJointGetHingeAngle(steering), rate = dJointGetHingeAngleRate(steering);
  // Proportional-derivative steering through the normal setter: target 0.2 rad, angle 0, rate 0
  // gives 0.05.
  bike_set_steer(bike, static_cast<float>(clampd((now.steer - delta - rate) * 0.25, -1, 1)));

  // Same crash transitions as apply_riding, except the reseat below keeps the rider's current
  // pose.
  bool crashed = riding_crashed(now.riding);
  if (crashed) {
    if (bike->crash_timer == 0) free_feet_from_pose(bike, terrain);
    detach_rider(bike);
    bike->controls.throttle = 0;
    bike->crash_timer = crash_timer_from(now.riding);
  } else {
    if (bike->crash_timer > 0) {
      // Seat the joint at the rest offset, then put the rider back where he
      // was so the joint pulls him home.
      dBodyID rider = bike->bodies[bike_rider];
      Vec p = body_position(rider);
      Quat q = body_quat(rider);
      seat_rider(bike);
      place_body(rider, p, q);
    }
    bike->crash_timer = 0;
    int gear = now.riding & 7;
    bike->controls.gear = bike_select_gear(info, gear > 5 ? 5 : gear);
    // Clamped again so throttle stays within 0..1.
    bike->controls.throttle = static_cast<float>(clampd((now.riding >> 4) / 15.0, 0, 1));
  }
  // Bit 3 is the foot-down flag; a crashed rider never dabs.
  float dab = crashed ? 0.0f : static_cast<float>((now.riding >> 3) & 1);
  bike->controls.dab = dab;
  float lean = 0;
  if (!crashed) {
    // The frame's local y and z axes in world space, used to measure the rider offset in bike
    // coordinates.
    Vec Y = qrotate(now.frame_q, {0, 1, 0}), Z = qrotate(now.frame_q, {0, 0, 1});
    double dy = info->rider_position[1] - info->frame_position[1];
    double dz = info->rider_position[2] - info->frame_position[2];
    Vec d = now.rider_offset;
    // Lean follows how far the rider sits below his rest height, weighted 0.5, or 1 with dab,
    // minus how far he sits short of his rest z offset. A rider at the rest offset gives lean 0.
    lean = static_cast<float>(clampd((dy - dot(d, Y)) * (0.5 * dab + 0.5) - (dz - dot(d, Z)), -1, 1));
  }
  bike->controls.lean = lean;
  bike->engine_speed = static_cast<float>(now.omega);
}

}  // namespace

// --- Setters -----------------------------------------------------------------

void bike_set_steer(BikeState *bike, float value) { bike->controls.steer = clamp_input(value, -1, 1); }
// While crashed, throttle is forced to 0 whatever the input.
void bike_set_throttle(BikeState *bike, float value) {
  bike->controls.throttle = bike->crash_timer > 0 ? 0 : clamp_input(value, 0, 1);
}
void bike_set_front_brake(BikeState *bike, float value) { bike->controls.front_brake = clamp_input(value, 0, 1); }
void bike_set_rear_brake(BikeState *bike, float value) { bike->controls.rear_brake = clamp_input(value, 0, 1); }
void bike_set_clutch(BikeState *bike, float value) { bike->controls.clutch = clamp_input(value, 0, 1); }
void bike_set_dab(BikeState *bike, float value) {
  bike->controls.dab = bike->crash_timer > 0 ? 0 : clamp_input(value, 0, 1);
}
void bike_set_back_up(BikeState *bike, float value) {
  bike->controls.back_up = bike->crash_timer > 0 ? 0 : clamp_input(value, 0, 1);
}
void bike_set_lean(BikeState *bike, float value) {
  bike->controls.lean = bike->crash_timer > 0 ? 0 : clamp_input(value, -1, 1);
}

void bike_set_shift(BikeState *bike, int request) {
  // Edge-triggered: holding +1 shifts once, and the request must change, say to 0, before the same
  // shift repeats. Values outside -1..1 and crashes are ignored.
  if (bike->crash_timer > 0 || request == bike->controls.last_shift || request < -1 || request > 1) return;
  bike->controls.last_shift = request;
  bike->controls.gear = bike_select_gear(bike_info(bike->model), bike->controls.gear + request);
}

float bike_fork_fraction(const BikeState *bike) {
  // Slider position -F..0 maps to 1..0, so 1 is fully compressed; unlike the swingarm fraction it
  // is not clamped.
  return static_cast<float>(-dJointGetSliderPosition(bike->joints[joint_fork]) / bike_info(bike->model)->fork_travel);
}

float bike_swingarm_fraction(const BikeState *bike) {
  // Hinge angle -T..0 maps to 1..0, clamped.
  double x = -dJointGetHingeAngle(bike->joints[joint_swingarm]) / bike_info(bike->model)->swingarm_travel;
  return static_cast<float>(clampd(x, 0, 1));
}

BodyPlacement bike_body_placement(const BikeState *bike, int body) {
  dBodyID b = bike->bodies[body];
  const dReal *p = dBodyGetPosition(b), *r = dBodyGetRotation(b), *v = dBodyGetLinearVel(b);
  BodyPlacement out;
  for (int k = 0; k < 3; k++) {
    out.position[k] = static_cast<float>(p[k]);
    out.velocity[k] = static_cast<float>(v[k]);
    // ODE's rotation is 3 x 4, row-major: column i is the image of axis i.
    for (int i = 0; i < 3; i++) out.axes[i][k] = static_cast<float>(r[4 * k + i]);
  }
  return out;
}

// --- Packing -------------------------------------------------------------------

PackedBikeState pack_bike_state(const BikeState *bike, const PackTerrain &terrain) {
  const BikeInfo *info = bike_info(bike->model);
  PackedBikeState out{};
  uint8_t *b = out.bytes;
  // With E at or below 0, quantize returns 0 for all three frame coordinates.
  double E = terrain.extent, ymin = terrain.min_height;
  Vec frame = body_position(bike->bodies[bike_frame]);
  put(b, quantize(frame.x, 0, E, max24), 3);
  put(b + 3, quantize(frame.y, ymin, ymin + E, max24), 3);
  put(b + 6, quantize(frame.z, 0, E, max24), 3);
  put_quat(b + 9, body_quat(bike->bodies[bike_frame]));
  b[17] = static_cast<uint8_t>(quantize(dJointGetHingeAngle(bike->joints[joint_steering]), -pi / 4, pi / 4, max8));
  double T = info->swingarm_travel, F = info->fork_travel;
  // Bit 0 is forced to 1 here and to 0 for the fork byte, leaving 7 significant bits in each.
  b[18] = static_cast<uint8_t>(quantize(dJointGetHingeAngle(bike->joints[joint_swingarm]), -T, 0, max8) | 1);
  b[19] = static_cast<uint8_t>(quantize(dJointGetSliderPosition(bike->joints[joint_fork]), -F, 0, max8) & 0xfe);
  // Rider offsets beyond 16 in any axis clamp to the edge of the field.
  Vec offset = body_position(bike->bodies[bike_rider]) - frame;
  put(b + 20, quantize(offset.x, -16, 16, max16), 2);
  put(b + 22, quantize(offset.y, -16, 16, max16), 2);
  put(b + 24, quantize(offset.z, -16, 16, max16), 2);
  put_quat(b + 26, body_quat(bike->bodies[bike_rider]));
  b[34] = static_cast<uint8_t>(quantize(dJointGetHingeAngle(bike->joints[joint_front_axle]), -pi, pi, max8));
  b[35] = static_cast<uint8_t>(quantize(dJointGetHingeAngle(bike->joints[joint_rear_axle]), -pi, pi, max8));
  // Foot-down is bit 3 in both riding and crashed states.
  int riding = bike->controls.foot_down > 0 ? 8 : 0;
  if (bike->crash_timer > 0) {
    // Timer 1 packs as 0 and 128 as 15; larger timers cap at 15.
    int scaled = (bike->crash_timer * 15 - 15) / 127;
    riding |= 7 | (scaled > 15 ? 15 : scaled) << 4;
  } else {
    // Gear is capped at 6 so it never equals 7, the crash marker.
    int gear = bike->controls.gear < 0 ? 0 : bike->controls.gear > 6 ? 6 : bike->controls.gear;
    // Truncates rather than rounds: throttle 0.99 gives 14.85, packed as 14.
    double t = std::trunc(clampd(bike->controls.throttle * 15.0, 0, 15));
    riding |= gear | static_cast<int>(t) << 4;
  }
  b[36] = static_cast<uint8_t>(riding);
  // Negative speeds clamp to 0 rpm, and speeds above 32768 rpm to the top.
  put(b + 37, quantize(bike->engine_speed * rads_to_rpm, 0, 32768, max16), 2);
  return out;
}

void unpack_bike_state(BikeState *bike, const PackedBikeState &packed, const PackTerrain &terrain) {
  // Bodies are placed first; apply_riding then sets controls and places the rider at the frame
  // position plus his offset.
  Pose s = decode(bike_info(bike->model), packed, terrain);
  place_bike(bike, s);
  apply_riding(bike, s, terrain);
}

void unpack_bike_state_moving(BikeState *bike, const PackedBikeState &older, const PackedBikeState &newer,
                              const PackedBikeState &now, int n, const PackTerrain &terrain) {
  // At least one tic, so dt stays positive.
  if (n < 1) n = 1;
  const BikeInfo *info = bike_info(bike->model);
  // Active bikes are pushed by forces; the rest are posed directly.
  if (bike_is_active(bike)) {
    force_driven_unpack(bike, decode(info, older, terrain), decode(info, newer, terrain),
                        decode(info, now, terrain), n, terrain);
    return;
  }
  // Poses the bike at older and records every body, so newer minus older gives velocities.
  unpack_bike_state(bike, older, terrain);
  Vec old_p[bike_body_count];
  Quat old_q[bike_body_count];
  for (int i = 0; i < bike_body_count; i++) {
    old_p[i] = body_position(bike->bodies[i]);
    old_q[i] = body_quat(bike->bodies[i]);
  }
  unpack_bike_state(bike, newer, terrain);
  double dt = seconds_per_tic * n;
  for (int i = 0; i < bike_body_count; i++) {
    dBodyID body = bike->bodies[i];
    Vec v = (body_position(body) - old_p[i]) * (1 / dt);
    // Relative rotation from old to new as a world rotation vector, divided by the elapsed time.
    Vec w = rotation_vector(qmul(body_quat(body), qconj(old_q[i]))) * (1 / dt);
    dBodySetLinearVel(body, v.x, v.y, v.z);
    dBodySetAngularVel(body, w.x, w.y, w.z);
  }
  // place_body sets only position and orientation, so the older-to-newer velocities stay on the
  // bodies while the pose jumps to now.
  unpack_bike_state(bike, now, terrain);

  // Keep the rear tyre out of the ground: quantisation and interpolation can
  // sink it.
  if (terrain.height_at) {
    Vec down = qrotate(body_quat(bike->bodies[bike_frame]), {0, -1, 0});
    // The lowest point of the rear ring is taken along the frame's down axis, not world down.
    Vec lowest = body_position(bike->bodies[bike_rear_wheel]) + down * info->rear_ring_radius;
    double ground = terrain.height_at(terrain.terrain, static_cast<float>(lowest.x), static_cast<float>(lowest.z));
    // Raises the whole bike by the depth the ring sits below the ground.
    if (ground > lowest.y) move_bike(bike, 0, ground - lowest.y, 0);
  }
  int riding = now.bytes[36];
  // A crash or set foot-down bit raises foot_down by 8 per second up to 1; otherwise it is left
  // unchanged.
  if (riding_crashed(riding) || (riding & 8)) {
    float level = bike->controls.foot_down + static_cast<float>(seconds_per_tic * 8);
    bike->controls.foot_down = level > 1 ? 1 : level;
  }
}
