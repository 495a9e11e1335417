// The tic loop of the game's frame: the tics that fit into the frame, each
// with the input events stamped inside it.
#pragma once
#include "base/frame_clock.h"
#include "platform/input.h"

// The tic loop of one frame: while a whole tic fits between the simulation
// clock and the target, advance the clock by one tic and call `tic`. Input
// events stamped up to the tic's real time go to `event` first; later ones
// stay queued. Returns the number of tics run.
struct TicHandlers {
  void (*begin_tic)(void *context);
  void (*event)(void *context, const InputEvent *event);
  void (*tic)(void *context);
  void *context;
};
int frame_run_tics(FrameClock *clock, double frame_real_time, const TicHandlers *handlers);
