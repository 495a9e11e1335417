// Track events: what the track tells the drawing side about its ground. The
// game installs its table at start-up (its terrain renderer); the server and
// the tools install none, and then nothing is made to draw the ground with.
#pragma once

struct Terrain;

struct TrackEvents {
  // A terrain is read (heights, lighting layers, tiles and decals): make
  // what draws it. 0 fails the track load (after a message).
  int (*terrain_loaded)(Terrain *terrain);
  // The terrain is about to be freed.
  void (*terrain_freed)(Terrain *terrain);
  // The heights of vertices col0 ... col1, rows row0 ... row1 changed (ruts,
  // edits): the ground there must be reshaded and redrawn.
  void (*ground_changed)(Terrain *terrain, int col0, int row0, int col1, int row1);
};

// Null removes the table. The table must live as long as it is installed.
void track_events_install(const TrackEvents *events);

// The track's side. Without a table the terrain keeps no lighting layers
// (they were read only to check the files) and the load succeeds.
int track_event_terrain_loaded(Terrain *terrain);
void track_event_terrain_freed(Terrain *terrain);
void track_event_ground_changed(Terrain *terrain, int col0, int row0, int col1, int row1);
