// The console's commands and the chat line: a line that begins with "/" or
// "\" is a command, any other line is chat for the race server. The game's
// console screen (app/console.h) edits the line; the race runner runs lines
// from its command line. The game adds the commands that reach its own
// parts (cameras, drawing statistics) with console_add_commands.
//
// Exact commands must be the whole text after the slash; prefix commands
// take their arguments after the name and one blank; word commands may
// follow blanks and end at a blank or the end of the line. A line that is
// not handled (an unknown command, chat too soon after the last) stays in
// the input for correction.
#pragma once

struct FrameClock;
struct GameSettings;

constexpr int console_line_length = 119;
constexpr double chat_interval = 2.0;       // seconds of program clock between chat lines

enum ConsoleCommandForm { form_exact, form_prefix, form_word };

// A command runs its function, or flips a display setting and says so.
struct ConsoleCommand {
  const char *name;
  ConsoleCommandForm form;
  int (*run)(const char *args);
  int GameSettings::*setting;
  const char *label;
};

// Runs one line; returns 1 when it was handled.
int run_console_line(const char *text);
// More commands, looked up after the built-in ones (the table must live as
// long as it is installed; null removes it).
void console_add_commands(const ConsoleCommand *commands, int count);

// The main loop's clock: its program clock times chat lines and "fpshist"
// prints and clears its frame-time histogram. Null leaves chat untimed.
void console_set_frame_clock(FrameClock *clock);

// Whether the message view shows the diagnostic notes too ("togglenotes";
// off at start, so that the chat line shows what players say and do).
int console_notes_shown();

// The "log" command's state: bit 0 labels terrain deformation.
int console_debug_flags();
float console_label_spacing();

// Helpers for commands: flips the flag and says "LABEL ON" or "LABEL OFF";
// the name after a command with the blanks around it removed (at most
// size - 1 characters; false when there is none or it does not fit).
void console_toggle(int *flag, const char *label);
bool console_name_argument(const char *args, char *out, int size);

// Tests: chat never sent, the switches off (the added commands stay).
void console_commands_reset();
