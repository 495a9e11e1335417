#include "app/rider_controls.h"

#include "config/config.h"
#include "base/types.h"
#include "bike/bike.h"
#include "base/log.h"
#include "race/marshal.h"
#include "race/race.h"
#include "replay/history.h"

namespace {

// The viewed slot when it is simulated here under the player's control.
int local_slot() {
  int viewed = race_state().viewed_slot;
  const Slot *s = race_slot(viewed);
  return s && s->bike && s->drive_mode == drive_local ? viewed : -1;
}

}  // namespace

void drive_local_rider(const float channels[control_channel_count], RiderControls *controls) {
  const float *c = channels;
  const RaceState &race = race_state();
  bool backing = c[channel_back_up] > 0.5f;
  if (race.time_trial && backing && game_settings().time_trial_abort.selected == 1) {
    time_trial_start_attempt();
    // Said once per press: the attempt starts again every tic the key is held.
    if (!controls->backed_up) print_message("Backing up restarted the attempt");
    controls->backed_up = 1;
    return;
  }
  controls->backed_up = 0;
  Slot *s = race_slot(race.viewed_slot);
  BikeState *bike = s ? s->bike : nullptr;
  if (bike) drive_bike(bike, c, &controls->dab);
}

int rider_race_key(int code) {
  if (code < 0) return 0;
  if (binding_code_matches(bind_put_back, code)) {
    int slot = local_slot();
    if (slot >= 0) marshal_request_put_back(slot);
    return 1;
  }
  if (binding_code_matches(bind_rewind, code)) {
    // A played demo seeks; in a live race (or racing against a demo) the
    // local rider goes back.
    if (!seek_playback(-1)) {
      int slot = local_slot();
      if (slot >= 0) marshal_request_rewind(slot);
    }
    return 1;
  }
  return 0;
}
