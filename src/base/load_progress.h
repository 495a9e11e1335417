// Loading progress: what the core's long steps (a track load, a race reset)
// tell whoever shows them. The game's loading screen installs its table at
// start-up; the server and the tools install none, and then the steps are
// only logged where the loader logs them.
#pragma once

struct LoadProgress {
  void (*show)(const char *text);        // a step's text as it is
  void (*show_reset)(const char *text);  // ... with the dot counter reset
  void (*show_dots)(const char *text);   // ... with 0 to 3 dots, one more a call
  void (*tick)(const char *text);        // a long scan's heartbeat (often)
  void (*begin)();                       // a race reset starts
  void (*end)();                         // ... and is done
};

// Null removes the table. The table must live as long as it is installed.
void load_progress_install(const LoadProgress *progress);

// The core's side; each is a no-op without a table except for logging.
void load_progress_show(const char *text);
// Logs the text ("%s\n"), then shows it.
void load_progress_logged(const char *text);
// Logs and shows "%.64s...done".
void load_progress_done(const char *text);
void load_progress_reset(const char *text);
void load_progress_dots(const char *text);
void load_progress_tick(const char *text);
void load_progress_begin();
void load_progress_end();
