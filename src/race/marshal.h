// Track marshals for the local rider: where he was last on the course, the
// put-back (the bike carried back to the course where it left it and held
// there for the time that costs, as marshals do at a real track) and the
// rewind of a live race (the bike taken back along its own path, a second at
// a time, exactly as it was then). Both are asked for by a key and done
// inside the race step, so a race with the same keys in the same tics is the
// same race; a recorded demo gets a line saying so and the bike's state at
// that tic.
#pragma once
#include "base/types.h"
#include "track/gates.h"

// What a put-back costs: the bike stands held this long (the race's five seconds).
constexpr int put_back_hold_tics = 5 * tics_per_second;
constexpr int rewind_step_tics = tics_per_second;
// The rewind keeps the bike's whole state this often, this many times over.
constexpr int rewind_snapshot_tics = 16;
constexpr int rewind_snapshots = 64;
static_assert(rewind_snapshot_tics * rewind_snapshots >= 4 * rewind_step_tics, "a few seconds of rewind");
// A rider farther than this share of the gates' radius from the course has
// left it (the radius reaches well past the edge, so a wide line still counts).
constexpr float on_course_share = 0.75f;
// Off the course this long, or stopped this long (a rider set down by the
// marshals waits a moment before riding off), the player is offered the
// put-back; at once when he is down.
constexpr int offer_off_course_tics = tics_per_second;
constexpr int offer_stopped_tics = 5 * tics_per_second;
constexpr float stopped_speed = 2;  // ft/s

// What the HUD shows of the local rider's marshals.
struct MarshalView {
  int slot;             // the local rider watched, -1 none
  int on_course;
  int off_course_tics;  // how long he has been off the course, 0 on it
  int stopped_tics;     // how long he has stood still after the drop
  int hold_tics;        // > 0 while held after a put-back
  int put_backs;        // this race
  int rewinds;
  int last_rewind_tic;  // race tic of the latest rewind, -1 none
};

// Race reset: nothing remembered, no rider watched.
void marshal_reset();
// A key asked for it; done in the slot's next race step (the local rider only).
void marshal_request_put_back(int slot);
void marshal_request_rewind(int slot);
// The race step for the local rider, before its physics step: a waiting
// request, then the hold of a put-back bike.
void marshal_before_physics(int slot);
// After its physics and timing step: where it is on the course, and the
// snapshots the rewind goes back to.
void marshal_after_physics(int slot);
// Set by a put-back or rewind in this tic: the demo writer should take every
// bike's state now, so that playback shows the jump where it happened.
int marshal_wants_demo_states();
const MarshalView &marshal_view();
// Whether the local rider should be offered the put-back now.
int marshal_offer_put_back();
// Where a put-back would set the bike down now: the course point and the
// heading (radians, as bikes are turned). Returns 0 when there is none.
int marshal_put_back_place(float position[2], float *angle);
// The course point nearest the slot's bike around its next gate.
int marshal_course_point(int slot, CoursePoint *out);
