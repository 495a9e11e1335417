// The local rider at the controls: each tic the nine control channels go
// into the viewed bike through its setters, and a few keys act on his race
// (the put-back, the rewind). The main loop calls these with no menu open;
// the tests that ride a race through key presses call the same functions,
// so a key press reaches the bike the one way it does in the game.
#pragma once
#include "app/bindings.h"

// What the controls remember between tics; lives with the main loop.
struct RiderControls {
  DabLatch dab;   // "Sticky Sit/Dab"
  int backed_up;  // back up held in a time trial (the restart is said once)
};

// One tic, after the bindings were summed into the channels, when the local
// rider drives: a time trial's back up restarts the attempt (when the
// setting says so); otherwise the channels go into the viewed bike.
void drive_local_rider(const float channels[control_channel_count], RiderControls *controls);
// A key pressed with no menu open, after the bindings took it: the put-back
// key, and the rewind key (a played demo goes back a second; in a live race
// the local rider does). Returns 1 when the key was one of these.
int rider_race_key(int code);
