// The menus as the tests drive them: keys resolved, default settings, a
// 1280 x 720 window and the pointer out of the way.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "config/config.h"
#include "platform/input.h"
#include "ui/menu.h"
#include "ui/race_screens.h"

struct MenuScene : ::testing::Test {
  void SetUp() override {
    input_make_aliases();
    config_set_defaults();
    menu_init();
    menu_set_screen_size(1280, 720);
    menu_set_pointer(-100, -100, 0);
  }
  void TearDown() override { menu_open(menu_none); }
  // Opens a screen (on its first page) and ends the frame, so that keys reach it.
  void open(int screen) {
    menu_open(screen);
    race_screen_opened();
    menu_frame_end();
  }
  void key(int code) { menu_key(code); }
  const MenuKeys &k() { return menu_keys(); }
  int find_item(const char *label) {
    for (int i = 0; i < menu_item_count(); i++)
      if (menu_item_label(i) && strcmp(menu_item_label(i), label) == 0) return i;
    return -1;
  }
};
