#include "app/rider_controls.h"

#include <algorithm>

#include "app/config.h"
#include "app/types.h"
#include "bike/bike.h"
#include "platform/log.h"
#include "race/marshal.h"
#include "race/race.h"
#include "replay/history.h"

namespace {

int binding_code(int index) {
  const KeyBinding *b = key_binding(index);
  return b ? b->key_code : -1;
}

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
  if (!bike) return;
  bool reversed = setup_settings().reverse_steering.selected == 1;
  bike_set_steer(bike, reversed ? -c[channel_steer] : c[channel_steer]);
  bike_set_front_brake(bike, c[channel_front_brake]);
  bike_set_rear_brake(bike, c[channel_rear_brake]);
  bike_set_throttle(bike, c[channel_throttle]);
  float dab = c[channel_dab];
  if (setup_settings().sticky_dab.selected == 1) {
    // The latch flips each time the channel rises through one half.
    if (dab > 0.5f && controls->dab_channel_last <= 0.5f) controls->dab_latch = !controls->dab_latch;
    controls->dab_channel_last = dab;
    dab = controls->dab_latch ? 1.0f : 0.0f;
  }
  bike_set_dab(bike, dab);
  bike_set_back_up(bike, c[channel_back_up]);
  bike_set_lean(bike, c[channel_lean]);
  // The clutch lever disengages at once but lets out at most 4 per second.
  float target = std::clamp(1.0f - c[channel_clutch] * 8.0f / 7.0f, 0.0f, 1.0f);
  float now = bike->controls.clutch;
  if (target > now) target = std::min(target, now + 4.0f * static_cast<float>(seconds_per_tic));
  bike_set_clutch(bike, target);
  bike_set_shift(bike, c[channel_shift] > 0.5f ? 1 : c[channel_shift] < -0.5f ? -1 : 0);
}

int rider_race_key(int code) {
  if (code < 0) return 0;
  if (code == binding_code(bind_put_back)) {
    int slot = local_slot();
    if (slot >= 0) marshal_request_put_back(slot);
    return 1;
  }
  if (code == binding_code(bind_rewind)) {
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
