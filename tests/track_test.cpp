// Track list, track loading in a scratch track directory, the track hash,
// the summary file and the object files a load reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/ripemd160.h"
#include "assets/file.h"
#include "base/log.h"
#include "test_util.h"
#include "render/terrain_render.h"
#include "track/gates.h"
#include "track/objects.h"
#include "track/terrain.h"
#include "track/tiles.h"
#include "track/track.h"

namespace {

// Formats a 20-byte digest (the size `ripemd160` fills below) as 40 lower-case hex digits, two per
// byte; the 3-byte buffer holds two digits and the terminator.
std::string hex(const uint8_t *d) {
  std::string s;
  char b[3];
  for (int i = 0; i < 20; i++) {
    snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

// Builds a 129 x 129 height file (129 is 2^6 + 1) whose range runs from height - 1 to height + 1.
// Every sample sits at the midpoint, so `raw_terrain(5)` gives a range of 4 to 6 and a ground of
// 5, which the tests below check at several points.
std::string raw_terrain(float height) {
  // Size exponent 6 (129 x 129), spacing 2, every sample at the middle.
  char header[64];
  // The colon ends the text header; the binary samples follow it directly, two bytes each.
  snprintf(header, sizeof header, "6 2.0 %f %f\n:", height - 1, height + 1);
  std::string s = header;
  for (int k = 0; k < 129 * 129; k++) {
    s += static_cast<char>(0xff);
    s += static_cast<char>(0x7f);
  }
  return s;
}

// Builds a complete track under a fresh temp root and points the track root there, so every load
// in a test reads these files; the destructor frees whatever track is loaded and restores the root
// to "@". The track's own files go under `path` through `put`, while shapes and the model sit in
// the root and are named by absolute paths.
struct TrackFiles {
  std::string root, dir = "tracks/alpha", path;

  explicit TrackFiles(const char *tag) {
    root = make_temp_dir(tag) + "/";
    path = root + dir;
    track_set_root(root.c_str());
    put("terrain.hf", raw_terrain(5));
    // Two tiles, each closed by `addtile`: tile 0 with a texture and friction 0.9, tile 1 named
    // grass.
    put("tileinfo", "texture @dirt.png\nfriction 0.9 1\naddtile\nname grass\naddtile\n");
    // One byte per tile on a 64 x 64 map over 256 units of ground, so each tile is 4 units wide.
    // At x 4.5 the index is 1 (tile 1); at x 8.5 it is 2, where the value 7 lands on the last
    // tile, 1.
    std::string map(64 * 64, '\0');
    map[1] = 1;
    map[2] = 7;  // beyond the table: the last tile
    put("tilemap", map);
    // The shading matches the 129-sample grid; the shading test shows a 65-wide file is refused.
    put("shadingx2.ppm", flat_shading_ppm(129));
    // One starting gate, whose model and shape become statue 0, and three checkpoints, with both
    // lap orders visiting all three.
    put("timing_gates",
        "startinggate:\n[10 0 10] 0 gate.hm null " + root + "gate.shp\n"
        "checkpoints:\n3 [20 0 20] [1 0 0]\n3 [40 0 20] [1 0 0]\n3 [60 0 20] [1 0 0]\n"
        "firstlap: 0 1 2\nnormallap: 0 1 2\n");
    write_text_file(root + "gate.shp", "1 0 0 0 1 1 2500 250\n");
    write_text_file(root + "rock.shp", "2\n0 0 0 0.5 1 100 10\n0 1 0 0.5 1 100 10\n");
    write_text_file(root + "rock.hm", "a model");
    // The first statue stands 1 above the ground, the second gets angle 4 (read back as power 16,
    // angle 0), and the third names a shape file that does not exist, so it has no shape.
    put("statues", "[30 1 30] 0.5 " + root + "rock.hm rock.png " + root + "rock.shp\n"
                   "[31 0 30] 4 " + root + "rock.hm null " + root + "rock.shp\n"
                   "[32 0 30] 0 null null " + root + "nothing.shp\n");
    // far_plane 0.1 comes back as 0.25, sun_vector [0 2 0] as unit length, and the unknown key is
    // ignored without refusing the track.
    put("lighting", "sun_vector [0 2 0]\nfar_plane 0.1\nfog [0.5 0.5 0.5] 0.01\nnonsense 1\n");
    // Only the two complete lines count. The first carries a colour between '#' marks, and the
    // unterminated "[broken" adds no billboard.
    put("billboards", "[1 2 3] 4 5 #ff0000#tree.png\n[6 7 8] 1 1 bush.png\n[broken");
    put("decals", "[5 6] 0.25 2 3 @skid.png\n");
    // A start flagger with five textures, a lap-board flagger with four, and a gate flagger whose
    // checkpoints 0, 300 and -9 are read back as 0, 2 and -1.
    put("flaggers", "[1 0 1] [2 0 2] 1 2 3 s1 s2 s3 s4 s5\n[5 0 5] 1 2 l1 l2 l3 l4\n"
                    "[7 0 7] 1 2 0 300 -9 1 idle wave\n");
    put("cameras", "fov 40\nfov -50\ngate 0 2 999 1\naddcamera 10 3 10\naddcamera 20 3 20\n");
    // Only the first line, without its "\r", becomes the long name written to the summary file.
    put("desc", "Alpha Valley\r\nmore text\n");
  }
  ~TrackFiles() {
    free_track();
    track_set_root("@");
  }
  void put(const std::string &name, const std::string &content) const { write_text_file(path + "/" + name, content); }
  void remove(const std::string &name) const { std::remove((path + "/" + name).c_str()); }
  std::string read(const std::string &name) const { return read_text_file(path + "/" + name); }
};

// Fails the test if the load does not succeed; the hash is read afterwards, so it reflects the
// files as they stand now.
std::string load_and_hash(const TrackFiles &t) {
  EXPECT_EQ(load_track(t.dir.c_str()), 1);
  return hex(track_hash());
}

// After a failed load the tests read entry 0 for its error. Trailing newlines are stripped so the
// text compares with a plain string.
std::string newest_message(int k = 0) {
  std::string s = message_line(k);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

TEST(TrackLoad, ReadsEveryPart) {
  TrackFiles files("track-load");
  ASSERT_EQ(load_track(files.dir.c_str()), 1);
  EXPECT_STREQ(current_track_dir(), "tracks/alpha");
  Terrain *t = track_terrain();
  ASSERT_NE(t, nullptr);
  EXPECT_NEAR(terrain_height(t, 17, 33), 5.0f, 1e-3);
  ASSERT_EQ(t->tile_count, 2);
  EXPECT_STREQ(t->tiles[1].tile_name, "grass");
  EXPECT_EQ(tile_at(t, 4.5f, 0), 1);
  EXPECT_EQ(tile_at(t, 8.5f, 0), 1);
  // The tile at the origin comes from map byte 0, which is 0, so this reads tile 0's friction of
  // 0.9.
  EXPECT_FLOAT_EQ(friction_at(&t->tiles[tile_at(t, 0, 0)], 3), 0.9f);

  EXPECT_EQ(timing_gates()->gate_count, 3);
  EXPECT_EQ(timing_gates()->grid_count, 1);
  // The start gate first, then the file's statues.
  ASSERT_EQ(statue_count(), 4);
  EXPECT_STREQ(track_statue(0)->model_path, "gate.hm");
  EXPECT_EQ(track_statue(0)->texture_path, nullptr);
  const Statue *rock = track_statue(1);
  EXPECT_NEAR(rock->y, 6.0f, 1e-3);  // ground 5 plus 1
  EXPECT_FLOAT_EQ(rock->angle, 0.5f);
  EXPECT_TRUE(rock->has_shape);
  EXPECT_FLOAT_EQ(track_statue(2)->power, 16.0f);
  EXPECT_FLOAT_EQ(track_statue(2)->angle, 0.0f);
  EXPECT_FALSE(track_statue(3)->has_shape);

  // The roost pool, three flaggers, then the file's two billboards.
  ASSERT_EQ(billboard_count(), roost_billboard_pool + 5);
  // Index pool + 3 is the first file billboard. Red comes from "#ff0000#" with full alpha, and y
  // is 7 (ground 5 plus 2). The bush after it has no colour, and its green is 255.
  const Billboard *tree = track_billboard(roost_billboard_pool + 3);
  EXPECT_STREQ(tree->texture_path, "tree.png");
  EXPECT_EQ(tree->colour[0], 255);
  EXPECT_EQ(tree->colour[1], 0);
  EXPECT_EQ(tree->colour[3], 255);
  EXPECT_NEAR(tree->y, 7.0f, 1e-3);
  EXPECT_EQ(track_billboard(roost_billboard_pool + 4)->colour[1], 255);

  const Lighting *l = track_lighting();
  EXPECT_FLOAT_EQ(l->sun_vector[1], 1.0f);
  EXPECT_FLOAT_EQ(l->far_plane, 0.25f);
  EXPECT_FLOAT_EQ(l->fog_density, 0.01f);
  // With no `sky_n` line, the north sky keeps its default path.
  EXPECT_STREQ(l->sky[0], "@sky-n.ppm");

  ASSERT_TRUE(start_flagger()->present);
  EXPECT_STREQ(start_flagger()->textures[4], "s5");
  ASSERT_TRUE(lap_board_flagger()->present);
  ASSERT_EQ(gate_flagger_count(), 1);
  EXPECT_EQ(gate_flagger(0)->checkpoints[1], 2);   // 300 watches the last checkpoint
  EXPECT_EQ(gate_flagger(0)->checkpoints[2], -1);

  ASSERT_EQ(camera_count(), 2);
  // The file's fov 40 and -50 come back as 50 and 90. Camera y is ground 5 plus 3.
  EXPECT_FLOAT_EQ(track_camera(0)->fov, 50);
  EXPECT_FLOAT_EQ(track_camera(1)->fov, 90);
  EXPECT_NEAR(track_camera(0)->y, 8.0f, 1e-3);
  EXPECT_EQ(camera_for_gate(0), 0);
  EXPECT_EQ(camera_for_gate(2), 0);
  EXPECT_EQ(camera_for_gate(1), -1);  // after the number out of range
  ASSERT_EQ(decal_count(), 1);
  EXPECT_FLOAT_EQ(track_decal(0)->size2, 3);

  // Freeing clears every list and the gate table, not just the terrain.
  free_track();
  EXPECT_EQ(track_terrain(), nullptr);
  EXPECT_EQ(current_track_dir(), nullptr);
  EXPECT_EQ(statue_count(), 0);
  EXPECT_EQ(billboard_count(), 0);
  EXPECT_EQ(camera_count(), 0);
  EXPECT_EQ(timing_gates()->gate_count, 0);
}

TEST(TrackLoad, HashCoversExactlyTheDefiningFiles) {
  TrackFiles files("track-hash");
  std::string base = load_and_hash(files);
  // The same digest over the named files in their order, the shapes last.
  std::string all = files.read("terrain.hf") + files.read("tilemap") + files.read("tileinfo") +
                    files.read("timing_gates") + files.read("statues") + read_text_file(files.root + "gate.shp") +
                    read_text_file(files.root + "rock.shp");
  uint8_t digest[20];
  ripemd160(all.data(), all.size(), digest);
  EXPECT_EQ(base, hex(digest));

  // Appends a space, rehashes, then restores the original bytes, so each later check compares
  // against the same base.
  auto changes = [&](const std::string &name, bool in_track, bool expect_change) {
    std::string where = in_track ? files.path + "/" + name : files.root + name;
    std::string before = read_text_file(where);
    write_text_file(where, before + " ");
    std::string after = load_and_hash(files);
    write_text_file(where, before);
    EXPECT_EQ(after != base, expect_change) << name;
  };
  changes("terrain.hf", true, true);
  changes("tileinfo", true, true);
  changes("tilemap", true, true);
  changes("timing_gates", true, true);
  changes("statues", true, true);
  changes("rock.shp", false, true);
  changes("gate.shp", false, true);
  changes("lighting", true, false);
  changes("billboards", true, false);
  changes("flaggers", true, false);
  changes("cameras", true, false);
  changes("decals", true, false);
  changes("rock.hm", false, false);
  // An image and a texture list count once they exist.
  files.put("terrain.png", "pixels");
  EXPECT_NE(load_and_hash(files), base);
  files.remove("terrain.png");
  files.put("texturelist", "grass.png\n");
  EXPECT_NE(load_and_hash(files), base);
  files.remove("texturelist");
  EXPECT_EQ(load_and_hash(files), base);
}

TEST(TrackLoad, ReloadOnlyWhenAsked) {
  TrackFiles files("track-reload");
  ASSERT_EQ(track_ensure_loaded(files.dir.c_str(), 0, 0), 1);
  Terrain *first = track_terrain();
  // A height only memory holds, used to tell a kept track from a reread one.
  terrain_set_height(first, 3, 3, 99);
  // Offline, the same directory keeps the loaded track (and its ruts).
  ASSERT_EQ(track_ensure_loaded(files.dir.c_str(), 0, 0), 1);
  EXPECT_FLOAT_EQ(terrain_vertex_height(track_terrain(), 3, 3), 99);
  // Online or forced, it is read again from the files.
  ASSERT_EQ(track_ensure_loaded(files.dir.c_str(), 1, 0), 1);
  EXPECT_NEAR(terrain_vertex_height(track_terrain(), 3, 3), 5, 1e-3);
  terrain_set_height(track_terrain(), 3, 3, 99);
  ASSERT_EQ(track_ensure_loaded(files.dir.c_str(), 0, 1), 1);
  EXPECT_NEAR(terrain_vertex_height(track_terrain(), 3, 3), 5, 1e-3);
  // An unknown directory fails and leaves no track loaded, even after a good one.
  EXPECT_EQ(track_ensure_loaded("tracks/none", 0, 0), 0);
  EXPECT_EQ(current_track_dir(), nullptr);
}

TEST(TrackLoad, MissingAndBadFilesRefuseTheTrack) {
  TrackFiles files("track-fail");
  ASSERT_EQ(load_track(files.dir.c_str()), 1);

  files.remove("tilemap");
  message_clear();
  EXPECT_EQ(load_track(files.dir.c_str()), 0);
  EXPECT_EQ(newest_message(), "Can't open '" + files.path + "/tilemap'");
  EXPECT_EQ(current_track_dir(), nullptr);
  EXPECT_EQ(track_terrain(), nullptr);
  EXPECT_EQ(statue_count(), 0);
  // A single-byte tilemap is accepted: tile 1 first, then tile 0 everywhere else.
  files.put("tilemap", "\x01");  // short: the rest is tile 0
  EXPECT_EQ(load_track(files.dir.c_str()), 1);

  // Without tileinfo the loader opens texturelist instead; its entry's last field becomes tile 0's
  // name.
  files.remove("tileinfo");
  EXPECT_EQ(load_track(files.dir.c_str()), 0);
  EXPECT_EQ(newest_message(), "Can't open '" + files.path + "/texturelist'");
  files.put("texturelist", "0.7 5 15 mud.png\n");
  ASSERT_EQ(load_track(files.dir.c_str()), 1);
  EXPECT_STREQ(track_terrain()->tiles[0].tile_name, "mud.png");

  // Exponent 3 with no samples after the colon fails while reading heights, not at the header.
  files.put("terrain.hf", "3 2.0 0 1\n:");
  EXPECT_EQ(load_track(files.dir.c_str()), 0);
  EXPECT_EQ(newest_message(), "Error reading heights");
  files.remove("terrain.hf");
  EXPECT_EQ(load_track(files.dir.c_str()), 0);
  EXPECT_EQ(newest_message(), "Can't open '" + files.path + "/terrain.hf'");
  EXPECT_EQ(load_track(nullptr), 0);
}

// The shading is required and must fit the grid; the shadows may be left
// out but must fit when given. A refused track leaves no track loaded and
// the next good one loads.
TEST(TrackLoad, ShadingAndShadowsMustFitTheGrid) {
  TrackFiles files("track-shading");
  files.put("shadingx2.ppm", flat_shading_ppm(65));
  message_clear();
  EXPECT_EQ(load_track(files.dir.c_str()), 0);
  EXPECT_EQ(newest_message(), "Bad shading dimensions (65x65)");
  EXPECT_EQ(track_terrain(), nullptr);

  // Without shadingx2.ppm the loader falls back to shading.ppm, and names it in the error.
  files.remove("shadingx2.ppm");
  EXPECT_EQ(load_track(files.dir.c_str()), 0);
  EXPECT_EQ(newest_message(), "Can't open '" + files.path + "/shading.ppm'");
  files.put("shading.ppm", "P6 129 129 255\n" + std::string(129 * 129 * 3, static_cast<char>(201)));
  files.put("shadows.pgm", "P5 129 128 255\n" + std::string(129 * 128, static_cast<char>(255)));
  EXPECT_EQ(load_track(files.dir.c_str()), 0);
  EXPECT_EQ(newest_message(), "Bad shadow dimensions (129x128)");
  files.put("shadows.pgm", "P5 129 129 255\n" + std::string(129 * 129, static_cast<char>(17)));
  ASSERT_EQ(load_track(files.dir.c_str()), 1);

  // Without GL the layers are only checked; read into a terrain of the
  // track's size, the full-intensity file comes in halved.
  Terrain *t = terrain_create(6, 2.0f, 0, 1);
  DataFile *f = dfile_open((files.path + "/shading.ppm").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(terrain_read_shading(t, f, 1), 1);
  dfile_close(f);
  f = dfile_open((files.path + "/shadows.pgm").c_str(), "rb");
  ASSERT_EQ(terrain_read_shadows(t, f), 1);
  dfile_close(f);
  ASSERT_NE(terrain_shading_layer(t), nullptr);
  // Every shading byte was 201; halving with integer division gives 100.
  EXPECT_EQ(terrain_shading_layer(t)[0], 100);
  EXPECT_EQ(terrain_shading_layer(t)[129 * 129 * 3 - 1], 100);
  EXPECT_EQ(terrain_shadow_layer(t)[129 * 129 - 1], 17);
  terrain_free(t);
}

// Scans a fixed list of paths instead of the disk, then checks the sort of the resulting display
// names.
TEST(TrackList, ScanSortsByDisplayName) {
  std::string root = make_temp_dir("track-list") + "/";
  track_set_root(root.c_str());
  write_text_file(root + "t/b/desc", "zebra");
  write_text_file(root + "t/c/desc", "Same");
  write_text_file(root + "t/d/desc", "same");
  write_text_file(root + "t/e/desc", std::string("Apple\0ignored", 13));
  const char *names[] = {"t/a/terrain.hf.gz", "t/b/terrain.hf",  "t/b/terrain.hf.gz", "t/c/terrain.hf",
                         "t/x/tilemap",       "t/d/terrain.hf.scram", "t/e/terrain.hf.gz.scram",
                         "terrain.hf",        "t/f/terrain.hfx", nullptr};
  // Directories t/a, t/b (two height files, counted once), t/c, t/d (.scram) and t/e (.gz.scram)
  // count. The tilemap, the root-level terrain.hf and the ".hfx" name do not, giving 5.
  ASSERT_EQ(scan_tracks_from(names), 5);
  // Lower-case order; equal names keep their scan order; a directory
  // without "desc" is its own display name.
  EXPECT_STREQ(track_name(0), "Apple");
  EXPECT_STREQ(track_name(1), "Same");
  EXPECT_STREQ(track_dir(1), "t/c");
  EXPECT_STREQ(track_dir(2), "t/d");
  EXPECT_STREQ(track_name(3), "t/a");
  EXPECT_STREQ(track_name(4), "zebra");
  EXPECT_EQ(track_dir(5), nullptr);
  EXPECT_STREQ(track_display_name("t/b"), "zebra");
  EXPECT_STREQ(track_display_name("t/unknown"), "t/unknown");
  track_set_root("@");
}

TEST(TrackInfo, SummaryFileNextToTheDirectory) {
  TrackFiles files("track-info");
  const char *names[] = {"tracks/alpha/terrain.hf", nullptr};
  scan_tracks_from(names);
  std::string hash = load_and_hash(files);
  message_clear();
  save_track_info();
  // The summary sits beside the track directory, named after it with ".trackinfo". The temporary
  // ".tmp" file must be gone once the save completes.
  std::string info = read_text_file(files.root + "tracks/alpha.trackinfo");
  EXPECT_EQ(info, "dir=tracks/alpha\nlongname=Alpha Valley\nfirstlap=3\nnormallap=3\ngatecount=1\nhash=" + hash +
                      "\n");
  EXPECT_FALSE(file_exists(files.root + "tracks/alpha.trackinfo.tmp"));
  EXPECT_EQ(newest_message(), "Track info saved to " + files.root + "tracks/alpha.trackinfo");
}

TEST(TrackObjects, LightingFlaresAndLimits) {
  std::string dir = make_temp_dir("lighting");
  std::string text = "near_plane 2\nfar_plane 9e9\nsun_vector [0 0 0]\ndynamic_lighting 3\nsky_n  north.png  \n";
  for (int k = 0; k < 10; k++) text += "flare_element [1 2] [1 1 1] 0.5 f" + std::to_string(k) + ".png\n";
  text += "flare_element [1 2] [1 1] 0.5 bad.png\nflare_vector [0 1 0]\nflare_point [1 2 3]\n";
  write_text_file(dir + "/lighting", text);
  load_lighting((dir + "/lighting").c_str());
  const Lighting *l = track_lighting();
  // Out-of-range values come back limited: near 2 as 0.875, far 9e9 as 1048576, and
  // dynamic_lighting 3 as 1. A zero sun vector becomes equal unit components, and the sky path
  // loses its surrounding spaces.
  EXPECT_FLOAT_EQ(l->near_plane, 0.875f);
  EXPECT_FLOAT_EQ(l->far_plane, 1048576.0f);
  EXPECT_NEAR(l->sun_vector[0], 1 / std::sqrt(3.0f), 1e-6);
  EXPECT_EQ(l->dynamic_lighting, 1);
  EXPECT_STREQ(l->sky[0], "north.png");
  // Ten elements are given but the first flare keeps eight. The line with a two-component colour
  // adds none, and the point flare ends with no elements.
  ASSERT_EQ(l->flare_count, 2);
  EXPECT_TRUE(l->flares[0].is_direction);
  EXPECT_EQ(l->flares[0].element_count, 8);
  EXPECT_STREQ(l->flares[0].elements[7].texture_path, "f7.png");
  EXPECT_FALSE(l->flares[1].is_direction);
  EXPECT_EQ(l->flares[1].element_count, 0);
  free_track_objects();
  // Freeing the objects returns far_plane to 5000.
  EXPECT_FLOAT_EQ(track_lighting()->far_plane, 5000);
}
