/*
 * Drives the rear wheel from a simulated engine through a springy driveline, and sets both brakes,
 * on each call of drivetrain_step. The step reads the rear axle hinge and may shift gear. It then
 * treats the gap between the stored driveline angle and the wheel angle as wind-up. That
 * stiffness-plus-damping torque, scaled by clutch engagement squared, goes to the rear wheel and
 * back onto the frame, while the same torque divided by the overall ratio slows the engine. Engine
 * speed and driveline angle are carried in BikeState from one call to the next.
 */
#include "bike/drivetrain.h"

#include <cmath>

#include "base/types.h"

namespace {

constexpr float quarter_pi = 0.7853982f;
constexpr double pi = 3.14159265358979323846;

// NaN fails v > lo and so returns lo; e.g. clampf(1.5, 0, 1) gives 1.
inline float clampf(float v, float lo, float hi) { return !(v > lo) ? lo : (v > hi ? hi : v); }

// Squared length of the contact velocity; callers compare it with 4, a speed of 2, to treat a
// touching wheel as sliding.
inline float wheel_slip_squared(const WheelContact &w) {
  return w.velocity[0] * w.velocity[0] + w.velocity[1] * w.velocity[1] + w.velocity[2] * w.velocity[2];
}

// Acts on one tic in 32, only while the swingarm hinge is below -0.01 and a touching rear wheel is
// not sliding; it moves at most one gear per call and lets bike_select_gear settle the final
// value.
void automatic_shift(BikeState *bike, const BikeInfo *info, float wheel_rate, int tic) {
  if (!(bike->aid_flags & aid_auto_shift) || (tic & 31) != 0) return;
  if (!(dJointGetHingeAngle(bike->joints[joint_swingarm]) < -0.01)) return;
  const WheelContact &rear = bike->wheels[1];
  if (rear.depth > 0 && wheel_slip_squared(rear) > 4) return;
  // Engine rpm implied by the rear wheel rate through the current ratio.
  float rpm = overall_ratio(bike) * wheel_rate * static_cast<float>(rads_to_rpm);
  int gear = bike->controls.gear;
  if (rpm < info->downshift_rpm)
    gear--;
  else if (rpm > info->upshift_rpm)
    gear++;
  else
    return;
  bike->controls.gear = bike_select_gear(info, gear);
}

// A hinge motor with target speed 0 and force cap torque resists rotation up to that torque; a
// torque of 0 frees the wheel.
void set_brake(dJointID axle, float torque) {
  dJointSetHingeParam(axle, dParamVel, 0);
  dJointSetHingeParam(axle, dParamFMax, torque);
}

}  // namespace

// An out-of-range gear is clamped, e.g. -1 reads gear 0.
float overall_ratio(const BikeState *bike) {
  const BikeInfo *info = bike_info(bike->model);
  int g = bike->controls.gear;
  if (g < 0) g = 0;
  if (g >= bike_gear_count) g = bike_gear_count - 1;
  return info->gear_ratios[g] * info->primary_ratio * bike->final_drive;
}

float engine_torque(const BikeState *bike) {
  float torque = bike_torque_lookup(bike_info(bike->model), bike->engine_speed, bike->controls.throttle);
  // Stop-wheelie aid: with the front in the air and the rear touching, positive drive is cut
  // unless the frame's body-axis x angular velocity is at or below -0.03125.
  if ((bike->aid_flags & aid_stop_wheelie) && bike->wheels[0].depth == 0 && bike->wheels[1].depth > 0 &&
      torque > 0) {
    dVector3 w;
    dBodyVectorFromWorld(bike->bodies[bike_frame], dBodyGetAngularVel(bike->bodies[bike_frame])[0],
                         dBodyGetAngularVel(bike->bodies[bike_frame])[1],
                         dBodyGetAngularVel(bike->bodies[bike_frame])[2], w);
    if (w[0] > -0.03125) torque = 0;
  }
  return torque;
}

// Ramps from 0 at auto_clutch_rpm to full at 2000 rpm above it, never above the lever; e.g.
// auto_clutch_rpm 1500 at 2500 rpm gives min(lever, 0.5), and above 3500 rpm the lever alone
// counts.
float auto_clutch_engagement(float omega, float auto_clutch_rpm, float lever) {
  float rpm = omega * static_cast<float>(rads_to_rpm);
  if (rpm <= auto_clutch_rpm + 2000) return std::fmin(lever, clampf((rpm - auto_clutch_rpm) / 2000, 0, 1));
  return lever;
}

void drivetrain_step(BikeState *bike, int tic) {
  const BikeInfo *info = bike_info(bike->model);
  const float h = static_cast<float>(seconds_per_tic);
  dJointID rear_axle = bike->joints[joint_rear_axle];
  float theta = static_cast<float>(dJointGetHingeAngle(rear_axle));
  float theta_rate = static_cast<float>(dJointGetHingeAngleRate(rear_axle));

  automatic_shift(bike, info, theta_rate, tic);
  float N = overall_ratio(bike);
  float engine = engine_torque(bike);

  // One wrap keeps wind-up within [-pi, pi] if it started within three pi.
  float windup = bike->driveline_angle - theta;
  if (windup > pi)
    windup -= static_cast<float>(2 * pi);
  else if (windup < -pi)
    windup += static_cast<float>(2 * pi);

  float lever = bike->controls.clutch;
  float e = auto_clutch_engagement(bike->engine_speed, bike->auto_clutch_rpm, lever);
  // Damping acts on the speed mismatch between the engine and the wheel times the ratio, capped at
  // ±500.
  float damping = clampf((bike->engine_speed - N * theta_rate) * info->driveline_damping, -500, 500);
  float Q = info->driveline_stiffness * windup + damping;
  if (Q < 0) e = lever;  // engine braking ignores the automatic clutch
  Q = clampf(Q, -1000000, 1000000);

  // The clutch slips once the wind-up passes e x 45 degrees.
  if (windup > e * quarter_pi)
    bike->driveline_angle = theta + e * quarter_pi;
  else if (windup < -e * quarter_pi)
    bike->driveline_angle = theta - e * quarter_pi;

  // Engagement enters squared, so e = 0.5 passes a quarter of Q; equal and opposite torques on
  // wheel and frame add no net spin to the pair.
  float tau = e * e * Q;
  dBodyAddRelTorque(bike->bodies[bike_rear_wheel], -tau, 0, 0);
  dBodyAddRelTorque(bike->bodies[bike_frame], tau, 0, 0);

  // The engine feels tau divided by the ratio; with N zero its speed is left unchanged, and a
  // non-finite result resets to 0.
  if (N != 0) bike->engine_speed += h * (engine - tau / N) / bike->engine_inertia;
  if (!std::isfinite(bike->engine_speed)) bike->engine_speed = 0;
  // The driveline end advances by the engine's turn through the ratio, then is wrapped into [-pi,
  // pi]; NaN fails the <= test and becomes 0.
  float phi = bike->driveline_angle + (N != 0 ? h * bike->engine_speed / N : 0);
  // fmod keeps a runaway value from looping for long.
  if (!(std::fabs(phi) <= 64 * pi)) phi = std::isfinite(phi) ? static_cast<float>(std::fmod(phi, 2 * pi)) : 0;
  while (phi > pi) phi -= static_cast<float>(2 * pi);
  while (phi < -pi) phi += static_cast<float>(2 * pi);
  bike->driveline_angle = phi;

  // Brakes; antilock lets go of a touching wheel that slides.
  const WheelContact &front = bike->wheels[0], &rear = bike->wheels[1];
  // Limits scale with lever input; antilock zeroes a sliding wheel's limit, and the stop-stoppie
  // aid frees the front when it touches but the rear does not.
  float front_limit = bike->front_brake_torque * bike->controls.front_brake;
  if ((bike->aid_flags & aid_front_antilock) && front.depth > 0 && wheel_slip_squared(front) > 4) front_limit = 0;
  if ((bike->aid_flags & aid_stop_stoppie) && front.depth > 0 && !(rear.depth > 0)) front_limit = 0;
  set_brake(bike->joints[joint_front_axle], front_limit);
  float rear_limit = bike->rear_brake_torque * bike->controls.rear_brake;
  if ((bike->aid_flags & aid_rear_antilock) && rear.depth > 0 && wheel_slip_squared(rear) > 4) rear_limit = 0;
  set_brake(rear_axle, rear_limit);
}
