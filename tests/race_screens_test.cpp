// The results and standings screens without a window: their layouts on
// screens of every common shape fit the screen and keep clear of the HUD's
// boards, when the results screen opens, and "left"/"right" along their
// rows of buttons.
#include <gtest/gtest.h>

#include <string>

#include "menu_scene.h"
#include "race/race.h"
#include "race/results.h"
#include "race/series.h"
#include "timing_scene.h"
#include "ui/hud.h"
#include "ui/menu.h"
#include "ui/race_screens.h"

namespace {

constexpr float area = 32;

struct Shape {
  const char *name;
  float aspect;
};
const Shape shapes[] = {{"5:4", 1.25f},   {"4:3", 4.0f / 3}, {"16:10", 1.6f},
                        {"16:9", 16.0f / 9}, {"21:9", 21.0f / 9}};

// The HUD's boards in the layout's units (x from the 32-unit area's left).
void boards_in_area(float aspect, HudBoard out[hud_board_count]) {
  hud_boards(aspect, race_screen_lines, 1, true, out);
  float ox = (race_screen_lines * aspect - area) / 2;
  for (int b = 0; b < hud_board_count; b++) {
    out[b].x0 -= ox;
    out[b].x1 -= ox;
  }
}

bool overlap(const ScreenBox &a, const HudBoard &b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.bottom < b.y1 && b.y0 < a.top;
}
bool overlap(const ScreenBox &a, const ScreenBox &b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.bottom < b.top && b.bottom < a.top;
}

// Every part of a table screen on the screen, clear of the boards and of
// each other.
void check_screen(const TableScreenLayout &l, float aspect, const std::string &what) {
  float ox = (race_screen_lines * aspect - area) / 2;
  float left = -ox, right = area + ox, bottom = -(race_screen_lines - 1);
  HudBoard boards[hud_board_count];
  boards_in_area(aspect, boards);
  ScreenBox parts[max_screen_buttons + 2];
  int n = 0;
  for (int i = 0; i < l.button_count; i++) parts[n++] = l.buttons[i];
  parts[n++] = l.info;
  parts[n++] = l.table;
  for (int i = 0; i < n; i++) {
    const ScreenBox &p = parts[i];
    std::string part = what + " part " + std::to_string(i);
    EXPECT_LT(p.x0, p.x1) << part;
    EXPECT_GT(p.top, p.bottom) << part;
    EXPECT_GE(p.x0, left) << part;
    EXPECT_LE(p.x1, right) << part;
    EXPECT_LE(p.top, 0.0f) << part << ": below the screen's title";
    EXPECT_GE(p.bottom, bottom) << part;
    for (int b = 0; b < hud_board_count; b++) EXPECT_FALSE(overlap(p, boards[b])) << part << " covers board " << b;
    for (int k = 0; k < i; k++) EXPECT_FALSE(overlap(p, parts[k])) << part << " covers part " << k;
  }
  // The rows the page shows fit the table's box.
  EXPECT_GE(l.rows_per_page, 1) << what;
  EXPECT_GE(l.row_h, 0.6f) << what << ": rows too small to read";
}

void check_columns(const ScreenColumn *c, int n, const ScreenBox &table, const std::string &what) {
  for (int k = 0; k < n; k++) {
    EXPECT_GE(c[k].x0, table.x0 - 1e-4f) << what << " column " << k;
    EXPECT_LE(c[k].x1, table.x1 + 1e-4f) << what << " column " << k;
    EXPECT_GT(c[k].x1 - c[k].x0, 1.4f) << what << " column " << k;
    if (k > 0) {
      EXPECT_GE(c[k].x0, c[k - 1].x1 - 1e-4f) << what << " column " << k;
    }
  }
}

}  // namespace

TEST(RaceScreenLayout, BoardsSitInTheirCorners) {
  HudBoard b[hud_board_count];
  hud_boards(16.0f / 9, 24, 1, true, b);
  float width = 24 * 16.0f / 9;
  EXPECT_FLOAT_EQ(b[board_pitboard].x0, 0);
  EXPECT_NEAR(b[board_pitboard].x1, 0.6227179f * 12, 1e-4f);  // W = 0.6227 yext, 12 units a yext
  EXPECT_NEAR(b[board_pitboard].y0, -23 + 0.125f * 7.4726f, 1e-3f);
  EXPECT_NEAR(b[board_tachometer].x1, width, 1e-4f);
  EXPECT_NEAR(b[board_tachometer].y0, -23, 1e-4f);
  EXPECT_NEAR(b[board_map].y1, 1, 1e-4f);  // the screen's top edge
  EXPECT_NEAR(b[board_map].x1 - b[board_map].x0, hud_map_side * 12, 1e-3f);
  hud_boards(16.0f / 9, 24, 2, true, b);
  EXPECT_NEAR(b[board_map].x1 - b[board_map].x0, 2 * hud_map_side * 12, 1e-3f);
  hud_boards(16.0f / 9, 24, 1, false, b);
  EXPECT_EQ(b[board_map].x1, b[board_map].x0);
}

TEST(RaceScreenLayout, ResultsFitEveryScreenShape) {
  for (const Shape &shape : shapes)
    for (int buttons : {2, 4})
      for (int rows : {1, 3, 12, 20, 40, 160}) {
        std::string what = std::string(shape.name) + " " + std::to_string(buttons) + " buttons " +
                           std::to_string(rows) + " rows";
        ResultsLayout l;
        results_layout(shape.aspect, 1, true, buttons, rows, &l);
        check_screen(l.screen, shape.aspect, what);
        EXPECT_EQ(l.screen.button_count, buttons + (l.pages > 1 ? 2 : 0)) << what;
        EXPECT_EQ(l.pages, (rows + l.screen.rows_per_page - 1) / l.screen.rows_per_page) << what;
        // A whole field of twenty on one page from 4:3 on.
        if (shape.aspect >= 4.0f / 3 && rows <= 20) {
          EXPECT_EQ(l.pages, 1) << what;
        }
        ScreenColumn shown[results_column_count];
        int n = 0;
        for (int c = 0; c < results_column_count; c++)
          if (l.shown[c]) shown[n++] = l.columns[c];
        EXPECT_GE(n, results_column_count - 1) << what << ": only the bike may go";
        check_columns(shown, n, l.screen.table, what);
      }
}

TEST(RaceScreenLayout, StandingsFitEveryScreenShape) {
  for (const Shape &shape : shapes)
    for (int riders : {2, 20, 60, 160})
      for (int rounds : {1, 3, 8, 20}) {
        std::string what = std::string(shape.name) + " " + std::to_string(riders) + " riders " +
                           std::to_string(rounds) + " rounds";
        StandingsLayout l;
        standings_layout(shape.aspect, 1, true, riders, rounds, &l);
        check_screen(l.screen, shape.aspect, what);
        int shown = rounds < l.rounds_per_page ? rounds : l.rounds_per_page;
        EXPECT_EQ(l.column_count, 3 + l.show_bike + shown) << what;
        EXPECT_GE(l.rounds_per_page, 1) << what;
        EXPECT_LE(l.rounds_per_page, standings_block_rounds) << what;
        EXPECT_EQ(l.screen.paged, l.row_pages * l.round_pages > 1) << what;
        check_columns(l.columns, l.column_count, l.screen.table, what);
      }
  // The shipped series (twenty riders, three rounds) on one page, bikes
  // shown, on a 4:3 screen and wider ones.
  for (float aspect : {4.0f / 3, 16.0f / 10, 16.0f / 9}) {
    StandingsLayout l;
    standings_layout(aspect, 1, true, 20, 3, &l);
    EXPECT_EQ(l.row_pages * l.round_pages, 1) << aspect;
    EXPECT_EQ(l.show_bike, 1) << aspect;
  }
}

TEST(ResultsScreen, OpensOncePerRaceWhenThePlayersRaceIsOver) {
  ResultsWatch w = {-1, -1, 0};
  ResultsMoment m = {};
  m.race = 1;
  m.offline = 1;
  m.local_rider = 1;
  m.tic = 1000;
  EXPECT_EQ(results_screen_due(&w, m), 0);  // still racing
  m.local_finished = 1;
  EXPECT_EQ(results_screen_due(&w, m), 0);  // the finish is seen
  m.tic = 1000 + results_delay_tics - 1;
  EXPECT_EQ(results_screen_due(&w, m), 0);
  m.tic = 1000 + results_delay_tics;
  m.menu_open = 1;
  EXPECT_EQ(results_screen_due(&w, m), 0);  // waits for the menu to close
  m.menu_open = 0;
  EXPECT_EQ(results_screen_due(&w, m), 1);
  EXPECT_EQ(results_screen_due(&w, m), 0);  // once
  m.results_final = m.leader_finished = 1;
  EXPECT_EQ(results_screen_due(&w, m), 0);

  // The next race starts over; final results open it at once.
  m.race = 2;
  m.local_finished = 0;
  EXPECT_EQ(results_screen_due(&w, m), 1);

  // Robots only, or a demo: final results that somebody finished.
  m.race = 3;
  m.local_rider = 0;
  m.leader_finished = 0;
  EXPECT_EQ(results_screen_due(&w, m), 0);
  m.leader_finished = 1;
  EXPECT_EQ(results_screen_due(&w, m), 1);

  // Never online or in a time trial.
  m.race = 4;
  m.offline = 0;
  EXPECT_EQ(results_screen_due(&w, m), 0);
  m.race = 5;
  m.offline = 1;
  m.time_trial = 1;
  EXPECT_EQ(results_screen_due(&w, m), 0);
}

using ScreensMenu = MenuScene;

TEST_F(ScreensMenu, LeftAndRightMoveAlongTheStandingsButtons) {
  open(menu_standings);
  ASSERT_EQ(menu_item_count(), 4);
  EXPECT_STREQ(menu_item_label(0), "Back to Points Series List");
  EXPECT_STREQ(menu_item_label(3), "Reset Points");
  key(k().right);
  EXPECT_EQ(menu_selection(), 1);
  key(k().right);
  key(k().right);
  EXPECT_EQ(menu_selection(), 3);
  key(k().right);  // the row ends there
  EXPECT_EQ(menu_selection(), 3);
  key(k().left);
  EXPECT_EQ(menu_selection(), 2);
  // The buttons stand in one row, left to right, clear of each other.
  for (int i = 1; i < 4; i++) {
    MenuRect a = menu_item_rect(i - 1), b = menu_item_rect(i);
    EXPECT_FLOAT_EQ(a.y0, b.y0);
    EXPECT_LT(a.x1, b.x0);
  }
}

TEST_F(ScreensMenu, TheResultsScreenOffersWhatToDoNext) {
  Timing timing;
  race_state().final_lap = race_state().finish_laps = 1;
  Timing::add(0, "12", drive_local);
  Timing::add(1, "7");
  Timing::ride(0, 0, 3, 128, [](int) { return 1000; });
  open(menu_results);
  // Outside a series: race again or go back.
  ASSERT_EQ(menu_item_count(), 2);
  EXPECT_STREQ(menu_item_label(0), "Race Again");
  EXPECT_STREQ(menu_item_label(1), "Main Menu");
  menu_key(menu_keys().right);
  EXPECT_EQ(menu_selection(), 1);
  menu_key(menu_keys().enter);
  EXPECT_EQ(menu_screen(), menu_main);
}
