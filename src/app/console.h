// The console screen: the one-line input of the chat/console screen with
// its history and the scroll of the message view behind it; the lines it
// accepts run as commands or chat (commands/commands.h). It also adds the
// commands that reach the game's own parts: the camera and its key frames,
// the drawing statistics.
#pragma once
#include "commands/commands.h"

constexpr int console_history_lines = 100;  // entry 0 is the line being edited
constexpr int console_max_scroll = 950;     // message lines the view goes back

// The key handler of the chat/console screen: "enter" runs the line, "up"
// and "down" walk the history, "page up" and "page down" scroll the message
// view; other keys edit the line (cursor keys, backspace, delete, printable
// characters; insert mode, at most console_line_length characters).
void console_line_key(int code);

// What the screen draws.
const char *console_input();
int console_cursor();
int console_scroll();  // 0 .. console_max_scroll
int console_history_count();
const char *console_history_line(int index);  // 0 = the line being edited

// Adds the game's commands (start-up; console_reset does it too).
void console_add_game_commands();

// Tests: an empty line, history and scroll, chat never sent, the game's
// commands added.
void console_reset();
