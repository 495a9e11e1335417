// What the race tells the rider in the middle of the screen: the starter's
// boards and "Go", the put-back offered to a rider off the track, down or
// stopped, and the time it costs while he is held, and a time trial's
// running lap clock.
#include <GL/gl.h>

#include <algorithm>
#include <cstdio>

#include "config/config.h"
#include "base/types.h"
#include "bike/bike.h"
#include "race/marshal.h"
#include "race/race.h"
#include "track/gates.h"
#include "ui/hud.h"
#include "ui/hud_local.h"
#include "ui/menu.h"
#include "ui/text.h"

namespace {

// The notices lay out in a frame of this many lines (a line is a twentieth
// of the screen's height).
constexpr float notice_lines = 20;

void tenths_text(char *out, int size, int tics) {
  int tenths = static_cast<int>(static_cast<long>(tics) * 10 / tics_per_second);
  snprintf(out, static_cast<size_t>(size), "%d:%02d.%d", tenths / 600, tenths / 10 % 60, tenths % 10);
}

// A starter's board: a white card with a dark rim, the number on it, and
// below it what it means.
void draw_board(float width, const char *number, const char *caption) {
  float cx = width / 2;
  // A glyph stands on its line: text drawn at y fills y .. y + 1.
  glPushMatrix();
  text_move(0, -0.3f);
  draw_box(0.1f, 0.1f, 0.1f, 0.9f, cx - 2.1f, 0.9f, cx + 2.1f, -1.7f);
  draw_box(0.97f, 0.97f, 0.93f, 1, cx - 1.95f, 0.75f, cx + 1.95f, -1.55f);
  glPushMatrix();
  text_move(cx, -1.45f);
  text_scale(2.2f);
  draw_text_centred_plain(0.05f, 0.05f, 0.05f, 1, -2, 2, number);
  glPopMatrix();
  text_move(0, -2.9f);
  draw_text_centred(1, 1, 1, 1, 0, width, caption);
  glPopMatrix();
}

void draw_start_signal(float width, float alpha_go) {
  const RaceState &race = race_state();
  switch (start_signal(race.tic, race.gate_drop_tic)) {
    case signal_board_30: draw_board(width, "30", "30 second board: get ready"); break;
    case signal_board_5: draw_board(width, "5", "5 second board: the gate drops any moment"); break;
    case signal_go: {
      glPushMatrix();
      text_move(width / 2, -3.2f);
      text_scale(3);
      draw_text_centred(0.2f, 1, 0.2f, alpha_go, -3, 3, "Go");
      glPopMatrix();
      break;
    }
    default: break;
  }
}

}  // namespace

int put_back_notice(char *out, int size) {
  const MarshalView &v = marshal_view();
  if (v.hold_tics > 0) {
    char left[16];
    snprintf(left, sizeof left, "%.1f", static_cast<double>(v.hold_tics) / tics_per_second);
    snprintf(out, static_cast<size_t>(size), "Back on the track: go in %s s", left);
    return 1;
  }
  if (!marshal_offer_put_back()) return 0;
  char key[64];
  binding_display(bind_put_back, key, sizeof key);
  snprintf(out, static_cast<size_t>(size), "Press %s to be put back on the track (costs %d s)", key,
           put_back_hold_tics / tics_per_second);
  return 2;
}

int time_trial_clock(int slot, char *out, int size) {
  const RaceState &race = race_state();
  const Slot *s = race_slot(slot);
  if (!race.time_trial || !s || !s->bike || s->drive_mode != drive_local) return 0;
  int laps = lap_of(&s->timing);
  if (laps == 0) {
    snprintf(out, static_cast<size_t>(size), "Flying start: the clock starts at the line");
    return 1;
  }
  // The lap under way began where the last completed one ended.
  int end = race.first_lap_length - 1 + race.normal_lap_length * (laps - 1);
  int from = gate_tic(&s->timing, end);
  if (from < 0) return 0;
  char clock[32];
  tenths_text(clock, sizeof clock, race.tic - from);
  snprintf(out, static_cast<size_t>(size), "Lap %s", clock);
  return 1;
}

void draw_race_notices(int viewed_slot) {
  const RaceState &race = race_state();
  // For the player at his controls: not over the robots' race behind the
  // menus, nor a demo's (its starter shows the boards on the track).
  const Slot *s = race_slot(viewed_slot);
  if (!s || s->drive_mode != drive_local) return;
  text_frame(notice_lines);
  float width = text_frame_width(notice_lines);
  // "Go" stands at full strength and fades only in its last third, so it is
  // read at a glance rather than caught half gone.
  float go = 1;
  if (race.tic >= race.gate_drop_tic)
    go = std::min(1.0f, 3.0f * static_cast<float>(race.gate_drop_tic + start_go_tics - race.tic) / start_go_tics);
  if (!race.time_trial) draw_start_signal(width, go < 0 ? 0 : go);
  char text[160];
  if (time_trial_clock(viewed_slot, text, sizeof text)) {
    glPushMatrix();
    text_move(0, -0.3f);
    text_scale(1.3f);
    draw_text_centred(1, 1, 1, 1, 0, width / 1.3f, text);
    glPopMatrix();
    if (game_settings().time_trial_abort.selected == 1) {
      char key[64], hint[128];
      binding_display(bind_back_up, key, sizeof key);
      snprintf(hint, sizeof hint, "%s (back up) starts the attempt again", key);
      glPushMatrix();
      text_move(0, -1.6f);
      text_scale(0.6f);
      draw_text_centred(0.85f, 0.85f, 0.85f, 1, 0, width / 0.6f, hint);
      glPopMatrix();
    }
  }
  {
    int kind = put_back_notice(text, sizeof text);
    if (kind) {
      glPushMatrix();
      text_move(0, -4.5f);  // below the starter's boards, above the bike
      float w = text_width(text);
      draw_box(0, 0, 0, 0.45f, (width - w) / 2 - 0.4f, 1.1f, (width + w) / 2 + 0.4f, -0.15f);
      // Held: the time it costs, in amber; offered: white.
      if (kind == 1) draw_text_centred(1, 0.85f, 0.3f, 1, 0, width, text);
      else draw_text_centred(1, 1, 1, 1, 0, width, text);
      glPopMatrix();
    }
  }
}
