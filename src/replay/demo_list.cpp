/*
 * Builds the list of watchable demos. A listing of "demos/" calls found for each file; it keeps
 * ".qxdemo" names that fit a path and reads each header into one shared buffer, storing the track,
 * race length and riders, or the reason the header fails. The refresh then insertion-sorts the
 * entries with demo_list_before. The array lasts until the next refresh or demo_list_free.
 */
#include "replay/demo_list.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/alloc.h"
#include "assets/file.h"
#include "base/log.h"
#include "replay/demo.h"

namespace {

// From one refresh to the next.
DemoListEntry *entries = nullptr;
// A refresh only resets count, so the allocation in entries and capacity is reused.
int count = 0, capacity = 0;

bool ends_with(const char *text, const char *suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

// "default" and "default00".."default99": the recordings the game names itself.
bool automatic_name(const char *name) {
  // After "default" comes nothing or exactly two digits: "default07" counts, "default7" and
  // "default123" do not.
  if (strncmp(name, "default", 7) != 0) return false;
  const char *rest = name + 7;
  if (!rest[0]) return true;
  return strlen(rest) == 2 && rest[0] >= '0' && rest[0] <= '9' && rest[1] >= '0' && rest[1] <= '9';
}

struct Refresh {
  int log_names;
};

void found(void *context, const ListedFile &file) {
  const Refresh *r = static_cast<const Refresh *>(context);
  // Temporary files of a recording in progress end in ".tmp" and stay out.
  if (!ends_with(file.name, ".qxdemo")) return;
  // Leaves room for the "@" and the terminating null: a 518-character name fills all 520 bytes,
  // and a 519-character one is skipped.
  if (strlen(file.name) + 2 > demo_list_path_size) return;
  grow_array(entries, count, capacity);
  DemoListEntry &e = entries[count++];
  memset(&e, 0, sizeof e);
  snprintf(e.path, sizeof e.path, "@%s", file.name);
  demo_display_name(file.name, e.name, sizeof e.name);
  // Archive demos get 0, so they sort last and read as "shipped".
  e.modified = file.in_archive ? 0 : file.modified;
  e.automatic = automatic_name(e.name);
  if (r->log_names) hovl_log("%s -> %s\n", file.name, e.name);
  // Only the interned track pointer is kept from it, so the next file can reuse the buffer.
  static DemoHeader header;  // large; one at a time
  const char *why = nullptr;
  e.valid = demo_read_header(e.path, &header, &why);
  if (!e.valid) {
    // The reader may fail without giving a reason.
    snprintf(e.problem, sizeof e.problem, "%s", why ? why : "unreadable");
    e.track = "";
    return;
  }
  e.track = header.track;
  e.finish_time = header.finish_time;
  e.finish_laps = header.finish_laps;
  e.riders = header.rider_count;
}

}  // namespace

void demo_display_name(const char *name, char *out, int size) {
  const char *slash = strrchr(name, '/');
  const char *base = slash ? slash + 1 : name;
  const char *dot = strrchr(base, '.');
  int length = dot ? static_cast<int>(dot - base) : static_cast<int>(strlen(base));
  // When nothing precedes the last dot, the whole name is used: "demos/.qxdemo" stays
  // "demos/.qxdemo".
  if (length == 0) {
    base = name;
    length = static_cast<int>(strlen(name));
  }
  snprintf(out, static_cast<size_t>(size), "%.*s", length, base);
}

bool demo_list_before(const DemoListEntry &a, const DemoListEntry &b) {
  if (a.modified != b.modified) {
    // Zero means undated; a dated entry goes first, and among dated ones the later time goes
    // first.
    if (a.modified == 0 || b.modified == 0) return a.modified != 0;
    return a.modified > b.modified;
  }
  // By name in the same second, which also puts "default" before its
  // backups and these newest first.
  return strcmp(a.name, b.name) < 0;
}

int demo_list_refresh(int log_names) {
  count = 0;
  Refresh r = {log_names};
  list_data_files("demos/", found, &r);
  // Insertion sort: the list is short and usually sorted already.
  for (int i = 1; i < count; i++) {
    DemoListEntry e = entries[i];
    int k = i;
    // The comparison is strict, so equal entries keep their listed order.
    for (; k > 0 && demo_list_before(e, entries[k - 1]); k--) entries[k] = entries[k - 1];
    entries[k] = e;
  }
  return count;
}

int demo_list_count() { return count; }

const DemoListEntry *demo_list_entry(int index) { return index >= 0 && index < count ? &entries[index] : nullptr; }

void demo_list_free() {
  tracked_free(entries);
  entries = nullptr;
  count = capacity = 0;
}

void demo_when_text(long long modified, long long now, char *out, int size) {
  if (modified <= 0) {
    snprintf(out, static_cast<size_t>(size), "shipped");
    return;
  }
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t when = static_cast<time_t>(modified), today_t = static_cast<time_t>(now);
  struct tm w, t;
  localtime_r(&when, &w);
  localtime_r(&today_t, &t);
  // Calendar days apart, by the local date (a day is not always 24 hours).
  struct tm wd = w, td = t;
  // Both times are moved to noon with DST left to mktime. Across a clock change, two noons a day
  // apart differ by 82800 or 90000 s; adding 43200 and dividing by 86400 gives 1 either way.
  wd.tm_hour = td.tm_hour = 12;
  wd.tm_min = td.tm_min = wd.tm_sec = td.tm_sec = 0;
  wd.tm_isdst = td.tm_isdst = -1;
  long days = static_cast<long>((mktime(&td) - mktime(&wd) + 43200) / 86400);
  // A date after now gives a negative count and falls through to the date formats.
  if (days == 0)
    snprintf(out, static_cast<size_t>(size), "today %02d:%02d", w.tm_hour, w.tm_min);
  else if (days == 1)
    snprintf(out, static_cast<size_t>(size), "yesterday %02d:%02d", w.tm_hour, w.tm_min);
  else if (w.tm_year == t.tm_year)
    snprintf(out, static_cast<size_t>(size), "%d %s %02d:%02d", w.tm_mday, months[w.tm_mon], w.tm_hour, w.tm_min);
  else
    snprintf(out, static_cast<size_t>(size), "%d %s %d", w.tm_mday, months[w.tm_mon], w.tm_year + 1900);
}
