// The core's side of the tables the game installs: a race on a shipped track
// runs the same with none installed (the server's case) and with recording
// tables, and the tables hear the load, the bikes, the reset and the ground
// changing in the order the game relies on. Links the core only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/texture.h"
#include "base/load_progress.h"
#include "race/race.h"
#include "robot_scene.h"
#include "runner/runner.h"
#include "sound/engine_sound.h"
#include "sound/sound_output.h"
#include "track/terrain.h"
#include "track/track_events.h"

namespace {

// What the recording tables heard; cleared by each test.
struct Heard {
  std::vector<std::string> shown;  // LoadProgress: show, show_reset ("reset:"), show_dots ("dots:")
  int begins = 0, ends = 0;
  std::vector<Terrain *> loaded, freed;
  int shading_at_load = 0;       // the lighting layers were there when the renderer was told
  int ground_changes = 0;
  int changes_outside_grid = 0;  // a range not inside the height field
  std::vector<BikeState *> built;
  std::vector<BikeState *> reset_done;
  int samples = 0;
};
Heard heard;

void show(const char *text) { heard.shown.push_back(text); }
void show_reset(const char *text) { heard.shown.push_back(std::string("reset:") + text); }
void show_dots(const char *text) { heard.shown.push_back(std::string("dots:") + text); }
void tick(const char *) {}
void begin() { heard.begins++; }
void end() { heard.ends++; }
const LoadProgress progress = {show, show_reset, show_dots, tick, begin, end};

int terrain_loaded(Terrain *t) {
  heard.loaded.push_back(t);
  heard.shading_at_load = t->shading != nullptr;
  return 1;
}
void terrain_freed(Terrain *t) { heard.freed.push_back(t); }
void ground_changed(Terrain *t, int c0, int r0, int c1, int r1) {
  heard.ground_changes++;
  int last = t->verts_per_side - 1;
  if (c0 < 0 || r0 < 0 || c1 > last || r1 > last || c0 > c1 || r0 > r1) heard.changes_outside_grid++;
}
const TrackEvents track_events = {terrain_loaded, terrain_freed, ground_changed};

void bike_built(BikeState *bike) { heard.built.push_back(bike); }
void reset_done(BikeState *viewed) { heard.reset_done.push_back(viewed); }
void suspension_sample(const BikeState *) { heard.samples++; }
const RaceEvents race_events = {bike_built, reset_done, suspension_sample};

constexpr int robots = 3;
constexpr int tics = 2200;  // past the gate drop (13 to 15 s): the wheels rut the ground

// A rutting race of three robots from a fixed seed: the state hash after
// `tics`.
uint64_t rutting_race(RobotScene &scene) {
  race_state().tic = 0;
  race_options().erode_rate = 20 * 1024;
  EXPECT_EQ(scene.reset(robots, 1, 0), 1);
  for (int t = 0; t < tics; t++) race_step();
  return bikes_state_hash(state_hash_start, -1);
}

void install_all(bool on) {
  load_progress_install(on ? &progress : nullptr);
  track_events_install(on ? &track_events : nullptr);
  race_events_install(on ? &race_events : nullptr);
}

class CoreEvents : public ::testing::Test {
 protected:
  void SetUp() override { heard = Heard{}; }
  void TearDown() override {
    install_all(false);
    race_options().erode_rate = -1;
    set_suspension_graph(0);
  }
};

TEST_F(CoreEvents, WithoutTablesTheRaceRunsAndKeepsNothingToDraw) {
  RobotScene scene("rabbithill");
  rutting_race(scene);
  Terrain *t = track_terrain();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(race_tic(), tics);
  // The lighting was read to check the files, then dropped: nothing draws.
  EXPECT_EQ(t->shading, nullptr);
  EXPECT_EQ(t->shadows, nullptr);
  EXPECT_EQ(t->render, nullptr);
  // No uploads: no texture is made, however often the track asks.
  EXPECT_EQ(texture_can_upload(), 0);
  EXPECT_EQ(texture_read("@tracks/rabbithill/map.png"), 0u);
  EXPECT_EQ(texture_surface_maps(), 0);
}

TEST_F(CoreEvents, TablesHearTheLoadTheBikesAndTheGroundWithoutChangingTheRace) {
  uint64_t quiet;
  {
    RobotScene scene("rabbithill");
    quiet = rutting_race(scene);
  }
  heard = Heard{};
  install_all(true);
  RobotScene scene("rabbithill");
  uint64_t heard_hash = rutting_race(scene);
  // Drawing never changes the simulation.
  EXPECT_EQ(heard_hash, quiet);

  EXPECT_EQ(heard.begins, 1);
  EXPECT_EQ(heard.ends, 1);
  auto at = [](const std::string &text) {
    for (size_t k = 0; k < heard.shown.size(); k++)
      if (heard.shown[k] == text) return static_cast<int>(k);
    return -1;
  };
  EXPECT_EQ(at("Resetting..."), 0);
  ASSERT_GE(at("Loading terrain"), 0);
  EXPECT_LT(at("Loading terrain"), at("Loading terrain...done"));
  EXPECT_LT(at("Loading terrain...done"), at("reset:Loading bikes"));
  int dots = 0;
  for (const std::string &s : heard.shown) dots += s == "dots:Loading bikes";
  EXPECT_EQ(dots, robots);

  ASSERT_EQ(heard.loaded.size(), 1u);
  EXPECT_EQ(heard.loaded[0], track_terrain());
  EXPECT_EQ(heard.shading_at_load, 1);
  EXPECT_NE(track_terrain()->shading, nullptr);  // kept for the renderer's reshading
  EXPECT_GT(heard.ground_changes, 0);
  EXPECT_EQ(heard.changes_outside_grid, 0);

  ASSERT_EQ(heard.built.size(), static_cast<size_t>(robots));
  for (int i = 0; i < robots; i++) EXPECT_EQ(heard.built[static_cast<size_t>(i)], race_slot(i)->bike);
  ASSERT_EQ(heard.reset_done.size(), 1u);
  EXPECT_EQ(heard.reset_done[0], race_slot(race_state().viewed_slot)->bike);

  // The suspension graph is sampled each tic while it is on, and only then.
  EXPECT_EQ(heard.samples, 0);
  set_suspension_graph(1);
  for (int t = 0; t < 10; t++) race_step();
  set_suspension_graph(0);
  race_step();
  EXPECT_EQ(heard.samples, 10);

  Terrain *loaded = heard.loaded[0];
  free_track();
  ASSERT_EQ(heard.freed.size(), 1u);
  EXPECT_EQ(heard.freed[0], loaded);
}

// A stand-in output that keeps what the voice asked of it.
struct FakeOutput {
  int created = 0, freed = 0, playing = 0, looping = 0, written = 0, position = 0;
};
FakeOutput fake;
int fake_sound_record;  // its address is the one Sound the fake hands out
Sound *fake_create(int, const uint8_t *, int) {
  fake.created++;
  return reinterpret_cast<Sound *>(&fake_sound_record);
}
void fake_free(Sound *) { fake.freed++; }
int fake_play(Sound *) { return fake.playing = 1; }
int fake_set(Sound *, int) { return 1; }
int fake_loop(Sound *, int loop) { return fake.looping = loop; }
int fake_position(Sound *) { return fake.position; }
int fake_write(Sound *, int count, const uint8_t *, int) {
  fake.written += count;
  return 1;
}
const SoundOutput fake_output = {fake_create, fake_free, fake_play, fake_set, fake_set,
                                 fake_set,    fake_loop, fake_position, fake_write};

TEST(CoreSound, VoicesPlayThroughTheInstalledOutputAndStaySilentWithout) {
  EngineSoundInput bike = {};
  bike.rpm = 6000;
  bike.torque = 10;

  sound_output_install(nullptr);
  EngineVoice silent = {};
  engine_voice_create(&silent, "", nullptr);
  EXPECT_EQ(silent.sound, nullptr);
  EXPECT_EQ(engine_voice_update(&bike, &silent, 1.0f), 0);
  engine_voice_free(&silent);

  fake = FakeOutput{};
  sound_output_install(&fake_output);
  EngineVoice voice = {};
  engine_voice_create(&voice, "", nullptr);
  EXPECT_EQ(fake.created, 1);
  EXPECT_EQ(fake.playing, 1);
  EXPECT_EQ(fake.looping, 1);
  fake.position = 4000;  // the output has played on: samples are due
  int made = engine_voice_update(&bike, &voice, 1.0f);
  EXPECT_GT(made, 0);
  EXPECT_EQ(fake.written, made);
  engine_voice_free(&voice);
  EXPECT_EQ(fake.freed, 1);
  EXPECT_EQ(voice.sound, nullptr);
  sound_output_install(nullptr);
}

}  // namespace
