// The command line: values in both forms, clamps, bad values, file arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"

namespace {

// Every refusal ends with this line.
const std::string help_hint = "Try 'torvane --help' for the options.\n";

// Holds one call's outcome: the settings as parse_command_line left them, its return status, and
// all the text it wrote to the error stream. Here -1 means the program may go on and 1 means it
// ends.
struct Parsed {
  ProgramSettings settings;
  int status;
  std::string err;
};

// Puts "torvane" in front as argv[0], so each test passes only the options. The vector is taken by
// value, so the caller's list is not changed.
Parsed parse(std::vector<const char *> args) {
  args.insert(args.begin(), "torvane");
  Parsed p;
  char *buffer = nullptr;
  size_t size = 0;
  // open_memstream sends the parser's error text into a heap buffer that grows as needed. The
  // buffer and size can only be read after the stream is flushed or closed, which is why fclose
  // comes before reading them.
  FILE *err = open_memstream(&buffer, &size);
  // The cast is needed because the parser takes char ** while the test's words are const char *
  // literals.
  p.status = parse_command_line(static_cast<int>(args.size()), const_cast<char **>(args.data()), &p.settings, err);
  fclose(err);
  // A null buffer becomes an empty string, and free releases the memory the stream allocated.
  p.err = buffer ? buffer : "";
  free(buffer);
  return p;
}

}  // namespace

TEST(Options, ValuesAsNextArgumentOrAfterEquals) {
  // Mixes both forms, "--opt value" and "--opt=value", in one command line, along with a flag that
  // takes no value.
  Parsed p = parse({"--track", "valley", "--lock-fps=30", "--width", "640", "--height=480", "--nosound"});
  EXPECT_EQ(p.status, -1);
  EXPECT_STREQ(p.settings.track, "valley");
  EXPECT_FLOAT_EQ(p.settings.lock_fps, 30.0f);
  EXPECT_EQ(p.settings.width, 640);
  EXPECT_EQ(p.settings.height, 480);
  EXPECT_EQ(p.settings.nosound, 1);
  // A flag must match exactly.
  EXPECT_EQ(parse({"--nosound=yes"}).status, 1);
  // A flag name with extra letters is an unknown option, reported by name.
  EXPECT_EQ(parse({"--nosoundx"}).err, "bad option '--nosoundx'\n" + help_hint);
}

TEST(Options, ClampsAndConversions) {
  Parsed p = parse({"--texture-detail", "7", "--roostfrequency", "5000", "--erode", "0.5", "--fake-lag", "2500",
                    "--fake-loss", "-3", "--lod-scale", "0"});
  ASSERT_EQ(p.status, -1);
  // A texture detail of 7 comes out as 4 and also sets the ground detail to 4.
  EXPECT_EQ(p.settings.texture_detail, 4);
  EXPECT_EQ(p.settings.ground_texture_detail, 4);
  EXPECT_EQ(p.settings.roost_frequency, 1000);
  // Erosion is stored times 1024: 0.5 gives 512, and 1000 gives 102400 below.
  EXPECT_EQ(p.settings.erode_rate, 512);
  EXPECT_FLOAT_EQ(p.settings.fake_lag, 1.0f);
  EXPECT_EQ(p.settings.fake_loss, 0);
  EXPECT_FLOAT_EQ(p.settings.lod_scale, 0.000001f);
  EXPECT_EQ(parse({"--erode", "1000"}).settings.erode_rate, 102400);
  // Setting only the ground detail leaves texture_detail at -1.
  EXPECT_EQ(parse({"--ground-texture-detail", "2"}).settings.texture_detail, -1);
  Parsed q = parse({"--rotate-lineup", "-2", "--depth", "24", "--draw-fps", "1", "--draw-render-stats=0"});
  EXPECT_EQ(q.status, -1);
  EXPECT_EQ(q.settings.rotate_lineup, -2);
  EXPECT_EQ(q.settings.colour_depth, 24);
  EXPECT_EQ(q.settings.draw_fps, 1);
  EXPECT_EQ(q.settings.draw_render_stats, 0);
}

TEST(Options, BadArgumentsEndTheProgram) {
  // Every option that takes a value: a value that is not its kind of number,
  // and a missing value, end the program with the option named and a
  // pointer to --help.
  const char *numeric[] = {"--texture-detail", "--ground-texture-detail", "--roostfrequency", "--erode", "--detail",
                           "--max-detail-distance", "--lod-scale", "--lod-bias", "--lock-fps", "--fake-lag",
                           "--fake-loss", "--chase-center", "--rotate-lineup", "--width", "--height", "--depth",
                           "--zdepth", "--draw-fps", "--draw-time", "--draw-ping", "--draw-speed",
                           "--draw-render-stats"};
  for (const char *option : numeric) {
    // For every numeric option, each of these ends the program: "zz", a missing value, a number
    // with trailing letters, and an empty value after "=".
    Parsed p = parse({option, "zz"});
    EXPECT_EQ(p.status, 1) << option;
    EXPECT_EQ(p.err, std::string("Bad arg for ") + option + "\n" + help_hint);
    Parsed bare = parse({option});
    EXPECT_EQ(bare.status, 1) << option;
    EXPECT_EQ(bare.err, std::string("Bad arg for ") + option + "\n" + help_hint);
    // A number with anything after it is no number.
    EXPECT_EQ(parse({option, "12abc"}).status, 1) << option;
    // The temporary string lives until the end of this full expression, so its c_str() stays valid
    // while parse runs.
    EXPECT_EQ(parse({(std::string(option) + "=").c_str()}).status, 1) << option;
  }
  EXPECT_EQ(parse({"--width", "abc"}).err, "Bad arg for --width\n" + help_hint);
  // Sizes and bit counts have ranges; the numbers themselves are fine.
  EXPECT_EQ(parse({"--width", "0"}).status, 1);
  EXPECT_EQ(parse({"--height", "-480"}).status, 1);
  EXPECT_EQ(parse({"--width", "99999"}).status, 1);
  EXPECT_EQ(parse({"--depth", "33"}).status, 1);
  EXPECT_EQ(parse({"--lock-fps", "inf"}).status, 1);
  EXPECT_EQ(parse({"--fake-loss", "99999999999"}).status, 1);
  // chase-center takes exactly three comma-separated numbers. Two, four, or a trailing letter is
  // refused.
  EXPECT_EQ(parse({"--chase-center", "1,2"}).err, "Bad arg for --chase-center\n" + help_hint);
  EXPECT_EQ(parse({"--chase-center", "1,2,3,4"}).status, 1);
  EXPECT_EQ(parse({"--chase-center", "1,2,3x"}).status, 1);
  Parsed c = parse({"--chase-center", "1,2,3"});
  EXPECT_EQ(c.status, -1);
  EXPECT_FLOAT_EQ(c.settings.chase_center[2], 3.0f);
  // Text options need their text too; only the obsolete --bikes takes none.
  for (const char *option : {"--track", "--connect", "--password", "--record-audio", "--timedemo"}) {
    Parsed p = parse({option});
    EXPECT_EQ(p.status, 1) << option;
    EXPECT_EQ(p.err, std::string("Bad arg for ") + option + "\n" + help_hint);
  }
  EXPECT_EQ(parse({"--track="}).status, 1);
  EXPECT_EQ(parse({"--connect", ""}).status, 1);
  // Unlike an empty track or connect address, an empty password is accepted.
  EXPECT_EQ(parse({"--password="}).status, -1) << "an empty password is none";
  EXPECT_EQ(parse({"--bikes"}).status, -1);
}

TEST(Options, FileArgumentsAndDoubleDash) {
  // "--" ends the options, so the next word is the demo file even though it begins with "-".
  Parsed p = parse({"--", "-weird.qxdemo"});
  EXPECT_EQ(p.status, -1);
  EXPECT_STREQ(p.settings.demo_file, "-weird.qxdemo");
  // A trailing "--" with nothing after it leaves demo_file null.
  Parsed q = parse({"--nosound", "--"});
  EXPECT_EQ(q.status, -1);
  EXPECT_EQ(q.settings.demo_file, nullptr);
  Parsed r = parse({"a.qxdemo", "b.qxdemo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Too many files!\n" + help_hint);
  EXPECT_EQ(parse({"-x"}).err, "bad option '-x'\n" + help_hint);
  // After "--" an option-looking word is a file, not an option.
  EXPECT_EQ(parse({"--", "--nosound"}).settings.nosound, 0);
}

TEST(Options, ConnectAndServerHistory) {
  // The "torvane:" prefix is taken off the connect address. --bikes is accepted but only writes
  // its notice to the error stream.
  Parsed p = parse({"--connect", "torvane:race.example:19800", "--password=pw", "--bikes", "3"});
  ASSERT_EQ(p.status, -1);
  EXPECT_STREQ(p.settings.connect, "race.example:19800");
  EXPECT_STREQ(p.settings.password, "pw");
  EXPECT_EQ(p.err, "--bikes doesn't do anything anymore\n");
}
