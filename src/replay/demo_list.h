// The demos a player can watch: every ".qxdemo" file under "demos/" as the
// disk holds it when the list is refreshed (so a race recorded a moment ago
// is there), each with what its header says (track, race length, riders)
// and when it was written, newest first.
#pragma once

constexpr int demo_list_path_size = 520;  // "@" + the longest data name the file layer opens
constexpr int demo_list_text_size = 128;

struct DemoListEntry {
  char path[demo_list_path_size];  // "@demos/race1.qxdemo": what demo_open_read takes
  char name[demo_list_text_size];  // the display name: the file name without folder and extension
  long long modified;              // seconds since 1970; 0 for a demo shipped inside the game data
  int valid;                       // the header reads
  char problem[demo_list_text_size];  // why it cannot be played, when not valid
  const char *track;               // the track folder the header names (interned), "" when not valid
  int finish_time, finish_laps;    // tics; laps
  int riders;
  int automatic;                   // "default.qxdemo" or one of its numbered backups
};

// Lists the demos afresh: the files of every "demos/" folder of the data
// directories (the home first) and the demos inside the game data. With
// `log_names`, logs "%s -> %s\n" (file name, display name) for each.
// Returns the count.
int demo_list_refresh(int log_names);
int demo_list_count();
const DemoListEntry *demo_list_entry(int index);  // null outside the list
void demo_list_free();

// The display name of a demo's data name: the part after the last "/" and
// before the last "." (the whole name when that is empty).
void demo_display_name(const char *name, char *out, int size);
// Newest first; demos without a date (shipped) last, by name.
bool demo_list_before(const DemoListEntry &a, const DemoListEntry &b);
// When a demo was written, as a player reads it: "today 14:05",
// "yesterday 09:30", "3 May 14:05", or "3 May 2023" in another year, by
// the local clock; "shipped" for a demo that came with the game.
void demo_when_text(long long modified, long long now, char *out, int size);
