// The diagnostic log, the HOVL_OPTIONS option store, name aliases, the fatal
// out-of-memory path and the player's message ring behind print_message.
#pragma once

// printf-style; writes one entry prefixed with the uptime "[h:mm:ss.hh] " and
// flushes it. The first call decides the log file: a format starting with
// "HOVL_LOGFILE=" names it (HOVL_LOGFILE in the environment wins). A null
// format closes the log.
void hovl_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Logs "Error: %s\n" and remembers the text (callers pass literals).
void hovl_error(const char *text);
const char *hovl_last_error();

// A modal box with one OK button; falls back to standard error without a display.
void hovl_message_box(const char *title, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The window layer shows the box; `show` returns 0 when it could not (no
// display), and the text goes to standard error. Null: standard error only
// (the server, the tools).
void hovl_set_message_box(int (*show)(const char *title, const char *text));

// Queries of HOVL_OPTIONS, written as [name:value][name:value].
int hovl_option_bool(const char *name, int fallback);
int hovl_option_int(const char *name, int fallback);

// The first alias for a name wins; returns 1 when added.
int hovl_alias(const char *name, const char *value);
const char *hovl_alias_lookup(const char *name);

// Closes audio and the window, shows "Out of virtual memory", exits 1.
[[noreturn]] void hovl_fatal_out_of_memory();
// Modules that hold a device register how to release it on the fatal path.
void hovl_on_fatal(void (*release)());

// Tests only: forget the log state, the option text and the aliases.
void hovl_reset_for_tests();

// Whether the first hovl_log call (the one that decides the log file) has
// happened; a configuration call after it would be logged as an entry.
int hovl_log_started();

// --- The message ring (main thread only) ---------------------------------
// Every line goes to the log and into one ring that the console's
// scrollback shows. Only player lines reach the HUD's message lines: a
// note is for whoever reads the log or the console (texture reductions,
// protocol steps, warnings about data files), never for the race view.
constexpr int message_ring_lines = 1000;
constexpr int message_line_size = 256;
// Kinds of ring lines, as bits so that readers can ask for several.
enum MessageKind { message_kind_player = 1, message_kind_note = 2, message_kinds_all = 3 };
// A warning stays on screen this long after it was printed (program seconds).
constexpr double message_warning_hold = 10.0;

// Logs the text and shows it to the player; returns the visible count.
int print_message(const char *text);
// A player message that must not be missed (a damaged settings file, a
// demo that cannot be played): like print_message, but the newest lines
// stay on screen at least message_warning_hold seconds.
int print_warning(const char *text);
// A diagnostic line: logged and kept for the console, never on the HUD.
void print_note(const char *text);
// printf-style forms of print_message and print_note (up to 1023 characters
// formatted; the ring keeps the first 255).
int print_message_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
void print_note_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Tools without a screen show the player's messages their own way (null:
// none); notes are not passed on.
void message_set_observer(void (*observer)(const char *text));
// The main loop keeps the ring on the program clock (seconds).
void message_set_clock(double program_clock);
// Drops one visible line when the expiry time has passed.
void message_expire(double program_clock);
// The limit of visible lines (the message_lines setting, default 5).
void message_set_limit(int lines);
// Player lines on screen now (the newest that many player lines).
int message_visible_count();
// The n-th newest line of any kind (0 = newest).
const char *message_line(int newest_index);
// The n-th newest player line: what the HUD shows.
const char *message_player_line(int newest_index);
// Collects up to `max` lines of the kinds in `kinds`, newest first, after
// skipping the newest `skip` of them; each line's kind goes to `line_kinds`
// (may be null). Returns the number collected.
int message_lines_of(int kinds, int skip, const char **lines, int *line_kinds, int max);
void message_clear();
