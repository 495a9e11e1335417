/*
 * Turns the command line into ProgramSettings. Each argument is tried against the options table in
 * order: match decides whether it names an option and where its value is, and apply checks that
 * value by its Kind before storing it. The first bad or unknown option prints a message and a
 * pointer to --help, and parse_command_line then returns 1. A plain argument becomes the demo
 * file, and only one is allowed. command_line_info is a separate pre-scan that answers --help, -h
 * and --version, and print_usage holds the help text.
 */
#include "app/options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"

namespace {

// Every option that takes a value checks it: a value that is not wholly a
// number of the right kind, or a missing value, ends the program with
// "Bad arg for OPTION" and a pointer to --help, rather than starting with
// a setting the player did not ask for.
enum class Kind {
  flag,        // no value
  int_value,   // a whole integer within the option's range
  float_value, // a finite number
  text,        // any text (a missing value is still an error)
  center,      // "X,Y,Z"
};

// One row of the table: the exact spelling matched, how the value is checked, and the id that
// apply's second switch turns into a setting.
struct Option {
  const char *name;
  Kind kind;
  int id;
  // Used only for Kind::int_value; rows that leave them out accept any int.
  int low = INT_MIN, high = INT_MAX;  // the integers accepted
};

// A window narrower or taller than this is no window anyone asked for.
constexpr int max_window_side = 16384;
// Colour and depth-buffer bits.
constexpr int max_buffer_bits = 32;

// Each table row names one id, and apply's second switch maps each id to its setting.
enum {
  o_fugly, o_nosound, o_novertexarrays, o_learn, o_nolearn, o_nommx, o_debug, o_super_debug, o_practice,
  o_warp, o_texture_detail, o_ground_texture_detail, o_roostfrequency, o_erode, o_detail,
  o_max_detail_distance, o_lod_scale, o_lod_bias, o_lock_fps, o_fake_lag, o_fake_loss, o_record_audio,
  o_record_video, o_rotate_lineup, o_editor, o_hidden_pause, o_hidden_hud, o_bikes, o_width, o_height,
  o_depth, o_zdepth, o_draw_fps, o_draw_time, o_draw_ping, o_draw_speed, o_draw_render_stats,
  o_accurate_skip, o_track, o_connect, o_password, o_chase_center, o_open_home, o_glfinish,
  o_print_orientation, o_timedemo,
};

// In the order they are tried.
const Option options[] = {
    {"--fugly", Kind::flag, o_fugly},
    {"--nosound", Kind::flag, o_nosound},
    {"--novertexarrays", Kind::flag, o_novertexarrays},
    {"--learn", Kind::flag, o_learn},
    {"--nolearn", Kind::flag, o_nolearn},
    {"--nommx", Kind::flag, o_nommx},
    {"--debug", Kind::flag, o_debug},
    {"--super-debug", Kind::flag, o_super_debug},
    {"--practice", Kind::flag, o_practice},
    {"--warp", Kind::flag, o_warp},
    {"--texture-detail", Kind::int_value, o_texture_detail},
    {"--ground-texture-detail", Kind::int_value, o_ground_texture_detail},
    {"--roostfrequency", Kind::int_value, o_roostfrequency},
    {"--erode", Kind::float_value, o_erode},
    {"--detail", Kind::float_value, o_detail},
    {"--max-detail-distance", Kind::float_value, o_max_detail_distance},
    {"--lod-scale", Kind::float_value, o_lod_scale},
    {"--lod-bias", Kind::float_value, o_lod_bias},
    {"--lock-fps", Kind::float_value, o_lock_fps},
    {"--fake-lag", Kind::float_value, o_fake_lag},
    {"--fake-loss", Kind::int_value, o_fake_loss},
    {"--record-audio", Kind::text, o_record_audio},
    {"--record-video", Kind::flag, o_record_video},
    {"--rotate-lineup", Kind::int_value, o_rotate_lineup},
    {"--editor", Kind::flag, o_editor},
    {"--hidden-pause", Kind::flag, o_hidden_pause},
    {"--hidden-hud", Kind::flag, o_hidden_hud},
    {"--bikes", Kind::text, o_bikes},
    {"--width", Kind::int_value, o_width, 1, max_window_side},
    {"--height", Kind::int_value, o_height, 1, max_window_side},
    {"--depth", Kind::int_value, o_depth, 0, max_buffer_bits},
    {"--zdepth", Kind::int_value, o_zdepth, 0, max_buffer_bits},
    {"--draw-fps", Kind::int_value, o_draw_fps},
    {"--draw-time", Kind::int_value, o_draw_time},
    {"--draw-ping", Kind::int_value, o_draw_ping},
    {"--draw-speed", Kind::int_value, o_draw_speed},
    {"--draw-render-stats", Kind::int_value, o_draw_render_stats},
    {"--accurate-skip", Kind::flag, o_accurate_skip},
    {"--track", Kind::text, o_track},
    {"--connect", Kind::text, o_connect},
    {"--password", Kind::text, o_password},
    {"--chase-center", Kind::center, o_chase_center},
    {"--open-home", Kind::flag, o_open_home},
    {"--glfinish", Kind::flag, o_glfinish},
    {"--print-orientation", Kind::flag, o_print_orientation},
    {"--timedemo", Kind::text, o_timedemo},
};

// Printed after every rejection in parse_command_line.
void point_to_help(FILE *err) { fprintf(err, "Try 'torvane --help' for the options.\n"); }

int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
float clamp_float(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// Matches argv[i] against an option; sets *value (null when the value is missing)
// and *consumed (extra arguments used). Returns false when it is not this option.
bool match(const Option &o, int argc, char **argv, int i, const char **value, int *consumed) {
  const char *arg = argv[i];
  size_t n = strlen(o.name);
  *value = nullptr;
  *consumed = 0;
  // A flag must be the whole argument: "--debug=1" or "--debugx" is not --debug, and ends as a bad
  // option.
  if (o.kind == Kind::flag) return strcmp(arg, o.name) == 0;
  if (strncmp(arg, o.name, n) != 0) return false;
  if (arg[n] == '=') {
    *value = arg + n + 1;
    return true;
  }
  // After the name only '=' or the end may follow, so "--widthx" is unknown rather than --width
  // with a value, and a name never matches a longer option it is a prefix of.
  if (arg[n] != '\0') return false;
  // Otherwise the value is the next argument, whatever it looks like: "--track --debug" sets the
  // track to "--debug". With no next argument the value stays null, and apply refuses it except
  // for --bikes.
  if (i + 1 < argc) {
    *value = argv[i + 1];
    *consumed = 1;
  }
  return true;
}

// The whole value must be the number: "12x" is as wrong as "x".
bool read_int(const char *value, int low, int high, int *out) {
  // strtol skips leading white space, so " 12" passes while "12 " does not.
  if (!value || !*value) return false;
  errno = 0;
  char *end = nullptr;
  long v = strtol(value, &end, 10);
  // end == value means there were no digits, *end means trailing text, and ERANGE means the number
  // is past long; the range test catches values that fit a long but not the option, such as
  // --width=0 or --width=20000 against 1..16384.
  if (end == value || *end || errno == ERANGE || v < low || v > high) return false;
  *out = static_cast<int>(v);
  return true;
}

bool read_float(const char *value, float *out) {
  if (!value || !*value) return false;
  char *end = nullptr;
  float v = strtof(value, &end);
  // Text that overflows, such as "1e99", comes back infinite and is refused here along with "nan"
  // and "inf".
  if (end == value || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// "X,Y,Z": three numbers and nothing else.
bool read_center(const char *value, float c[3]) {
  if (!value) return false;
  const char *p = value;
  for (int k = 0; k < 3; k++) {
    char *end = nullptr;
    c[k] = strtof(p, &end);
    if (end == p || !std::isfinite(c[k])) return false;
    // The first two numbers must each be followed by a comma and the third by the end: "1,2,3"
    // passes, "1,2" fails at the second number and "1,2,3," at the third.
    if (*end != (k < 2 ? ',' : '\0')) return false;
    p = end + 1;
  }
  return true;
}

// Applies the option; returns false for a bad or missing value.
bool apply(const Option &o, const char *value, ProgramSettings *s, FILE *err) {
  // i and f carry the parsed number from the first switch, which only checks the value, into the
  // second, which stores it.
  int i = 0;
  float f = 0;
  switch (o.kind) {
    case Kind::int_value:
      if (!read_int(value, o.low, o.high, &i)) return false;
      break;
    case Kind::float_value:
      if (!read_float(value, &f)) return false;
      break;
    case Kind::text:
      // "--bikes" alone is as harmless as with a value, and an empty password
      // is none; any other text option needs its text.
      if (o.id == o_bikes) break;
      if (!value || (!*value && o.id != o_password)) return false;
      break;
    case Kind::center: {
      float c[3];
      // Only --chase-center has this kind, so its value is stored here and the id switch is
      // skipped.
      if (!read_center(value, c)) return false;
      memcpy(s->chase_center, c, sizeof c);
      return true;
    }
    case Kind::flag:
      break;
  }
  switch (o.id) {
    case o_fugly: s->fugly = 1; break;
    case o_nosound: s->nosound = 1; break;
    case o_novertexarrays: s->novertexarrays = 1; break;
    case o_learn: s->learn = 1; break;
    case o_nolearn: s->learn = 0; break;
    case o_nommx: s->nommx = 1; break;
    case o_debug: s->debug = 1; break;
    case o_super_debug: s->debug = 2; break;
    case o_practice: s->practice = 1; break;
    case o_warp: s->warp = 1; break;
    case o_texture_detail:
      // --texture-detail sets the ground level too, so a later --ground-texture-detail changes
      // only the ground, while in the other order --texture-detail decides both.
      s->texture_detail = s->ground_texture_detail = clamp_int(i, 0, 4);
      break;
    case o_ground_texture_detail: s->ground_texture_detail = clamp_int(i, 0, 4); break;
    case o_roostfrequency: s->roost_frequency = clamp_int(i, 0, 1000); break;
    // The rate is clamped to 0..100 and stored as a whole number of 1024ths: 2.5 becomes 2560 and
    // 0.001 becomes 1.
    case o_erode: s->erode_rate = static_cast<int>(std::floor(clamp_float(f, 0, 100) * 1024.0f)); break;
    case o_detail: s->detail = f; break;
    case o_max_detail_distance: s->max_detail_distance = f; break;
    // The lower bound is positive, so the stored scale is never zero or negative.
    case o_lod_scale: s->lod_scale = clamp_float(f, 0.000001f, 1000000.0f); break;
    case o_lod_bias:
      s->lod_bias = f;
      // lod_bias_set records that a bias was given, since any finite value, 0 included, is a valid
      // bias.
      s->lod_bias_set = 1;
      break;
    case o_lock_fps: s->lock_fps = f; break;
    // The value is in milliseconds and is stored in seconds, clamped to 0..1: 250 becomes 0.25 and
    // 5000 becomes 1.
    case o_fake_lag: s->fake_lag = clamp_float(f * 0.001f, 0, 1); break;
    case o_fake_loss: s->fake_loss = clamp_int(i, 0, 100); break;
    case o_record_audio: s->record_audio = value; break;
    case o_record_video: s->record_video = 1; break;
    case o_rotate_lineup: s->rotate_lineup = i; break;
    case o_editor: s->editor = 1; break;
    case o_hidden_pause: s->show_paused = 0; break;
    case o_hidden_hud: s->show_hud = 0; break;
    // --bikes only prints this note; its value, if any, is ignored.
    case o_bikes: fprintf(err, "--bikes doesn't do anything anymore\n"); break;
    case o_width: s->width = i; break;
    case o_height: s->height = i; break;
    case o_depth: s->colour_depth = i; break;
    case o_zdepth: s->zdepth = i; break;
    case o_draw_fps: s->draw_fps = i; break;
    case o_draw_time: s->draw_time = i; break;
    case o_draw_ping: s->draw_ping = i; break;
    case o_draw_speed: s->draw_speed = i; break;
    case o_draw_render_stats: s->draw_render_stats = i; break;
    case o_accurate_skip: s->accurate_skip = 1; break;
    case o_track: s->track = value; break;
    case o_connect:
      // value cannot be null here, because the text check ran first; "torvane:host:1234" becomes
      // "host:1234".
      s->connect = strncmp(value, "torvane:", 8) == 0 ? value + 8 : value;
      break;
    case o_password: s->password = value; break;
    case o_open_home: s->open_home = 1; break;
    case o_glfinish: s->glfinish = 1; break;
    case o_print_orientation: s->print_orientation = 1; break;
    case o_timedemo: s->timedemo = value; break;
    default: break;
  }
  return true;
}

}  // namespace

// The option list in this text is written by hand, not built from the options table, so the two
// are kept in step by hand.
void print_usage(FILE *out) {
  fputs(
      "Usage: torvane [OPTION]... [DEMO.qxdemo]\n"
      "A motocross racing simulator: ride a simulated dirt bike on a track that ruts\n"
      "as you race, against robot riders or online; a demo file given is played back.\n"
      "\n"
      "  -h, --help                 show this text and exit\n"
      "      --version              show the version and exit\n"
      "      --open-home            open the home folder (or print its path) and exit\n"
      "      --track DIR            start on this track\n"
      "      --connect HOST[:PORT]  join a race server (a leading \"torvane:\" is removed)\n"
      "      --password TEXT        password for the race server\n"
      "      --nosound              no audio output\n"
      "      --width N, --height N  window size (the Windowed video mode uses it)\n"
      "      --depth N, --zdepth N  colour and depth-buffer bits\n"
      "      --practice             every robot rides as the \"tester\" auto pilot\n"
      "      --learn, --nolearn     robot line learning on or off\n"
      "      --erode R              ruts: erosion rate 0..100\n"
      "      --texture-detail N     model and ground texture reduction 0..4\n"
      "      --ground-texture-detail N  ground texture reduction 0..4\n"
      "      --roostfrequency N     thrown dirt density 0..1000\n"
      "      --detail F             terrain level-of-detail error threshold\n"
      "      --max-detail-distance F  terrain full-detail distance\n"
      "      --lod-scale F, --lod-bias F  model level-of-detail scale and bias\n"
      "      --lock-fps F           lock the frame rate\n"
      "      --fake-lag MS, --fake-loss PERCENT  simulate a bad network\n"
      "      --record-audio FILE    record the mixed audio to FILE\n"
      "      --record-video         write every frame to standard output as PPM\n"
      "      --rotate-lineup N      rotate the New Race gates by N after each race\n"
      "      --editor               the view key reaches the track editor\n"
      "      --hidden-pause, --hidden-hud  do not show \"Paused\" / the HUD\n"
      "      --draw-fps N, --draw-time N, --draw-ping N, --draw-speed N,\n"
      "      --draw-render-stats N  HUD display switches (0 or 1)\n"
      "      --accurate-skip        skipping forward in a demo simulates\n"
      "      --chase-center X,Y,Z   the chase view's aiming point on the bike\n"
      "      --warp                 fast-forward\n"
      "      --fugly                flat shading, plainest drawing\n"
      "      --novertexarrays       draw without vertex arrays\n"
      "      --glfinish             finish GL after every frame\n"
      "      --print-orientation    print the camera every frame in rider view\n"
      "      --timedemo FILE.qxdemo play the demo as fast as frames draw, print the frame rate, exit\n"
      "      --debug, --super-debug  log more detail\n"
      "      --nommx                no MMX code paths\n"
      "      --bikes X              ignored (kept for old scripts)\n"
      "Options taking a value also accept OPTION=VALUE; a missing value, or one that\n"
      "is not wholly a number of the right kind, is refused.\n"
      "\n"
      "Files: configuration, bike setups, demos, results, screenshots and the log\n"
      "lastlog.txt live in $XDG_DATA_HOME/torvane/ (~/.local/share/torvane/). The\n"
      "game data is torvane.saf beside the program (or under PREFIX/share/torvane);\n"
      "QX_HOME names an extra data folder. The game starts full screen; for a\n"
      "window write the line video_mode=Windowed into the file \"config\" there\n"
      "(with xres= and yres= for its size, or --width and --height).\n",
      out);
}

// Checks only for --help, -h and --version, stopping at the first "--"; it prints and returns 0 at
// the first one found, and returns -1 when none appears.
int command_line_info(int argc, char **argv, FILE *out) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--") == 0) break;
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      print_usage(out);
      return 0;
    }
    if (strcmp(argv[i], "--version") == 0) {
      fprintf(out, "torvane %s\n", torvane_version);
      return 0;
    }
  }
  return -1;
}

int parse_command_line(int argc, char **argv, ProgramSettings *s, FILE *err) {
  bool options_done = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    // The first "--" ends option parsing; any argument after it, even one starting with '-', is
    // taken as the demo file.
    if (!options_done && strcmp(arg, "--") == 0) {
      options_done = true;
      continue;
    }
    bool handled = false;
    if (!options_done) {
      // Options are tried in table order, and the first match is used.
      for (const Option &o : options) {
        const char *value;
        int consumed;
        if (!match(o, argc, argv, i, &value, &consumed)) continue;
        if (!apply(o, value, s, err)) {
          fprintf(err, "Bad arg for %s\n", o.name);
          point_to_help(err);
          return 1;
        }
        // Skips the separate value argument, so it is not read again as an argument of its own.
        i += consumed;
        handled = true;
        break;
      }
    }
    if (handled) continue;
    // Before "--", an unmatched argument starting with '-' is an error, and a lone "-" is one too.
    if (arg[0] == '-' && !options_done) {
      fprintf(err, "bad option '%s'\n", arg);
      point_to_help(err);
      return 1;
    }
    // Only one demo file is accepted; a second plain argument fails with "Too many files!".
    if (s->demo_file) {
      fprintf(err, "Too many files!\n");
      point_to_help(err);
      return 1;
    }
    s->demo_file = arg;
  }
  // -1 means every argument was accepted, while 1 means a message was printed and parsing stopped.
  return -1;
}
