#include "track/track_events.h"

#include "base/alloc.h"
#include "track/terrain.h"

namespace {

// The installed table; lives for the process (or until replaced).
const TrackEvents *installed = nullptr;

}  // namespace

void track_events_install(const TrackEvents *events) { installed = events; }

int track_event_terrain_loaded(Terrain *terrain) {
  if (installed && installed->terrain_loaded) return installed->terrain_loaded(terrain);
  // Nothing draws this ground: its lighting was only checked.
  tracked_free(terrain->shading);
  tracked_free(terrain->shadows);
  terrain->shading = terrain->shadows = nullptr;
  return 1;
}

void track_event_terrain_freed(Terrain *terrain) {
  if (installed && installed->terrain_freed) installed->terrain_freed(terrain);
}

void track_event_ground_changed(Terrain *terrain, int col0, int row0, int col1, int row1) {
  if (installed && installed->ground_changed) installed->ground_changed(terrain, col0, row0, col1, row1);
}
