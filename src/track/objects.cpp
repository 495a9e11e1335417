// Track object files:
//   "lighting"   lines of "keyword value" (sun, ambient, sky, flares, fog, clip planes)
//   "billboards" repeated "[x y z] width height texture"; a texture written
//                "#rrggbb#path" is that image tinted
//   "statues"    repeated "[x y z] angle model texture shape" ("null" = none)
//   "decals"     repeated "[x z] angle size1 size2 texture"
//   "flaggers"   the start flagger, the lap-board flagger, then gate flaggers
//   "cameras"    lines: "addcamera x y z", "fov f", "autofovsize f", "gate n ..."
#include "track/objects.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "assets/file.h"
#include "assets/model.h"
#include "assets/texture.h"
#include "base/log.h"
#include "track/gates.h"
#include "track/scan_local.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// Buffer size for one word or path read from an object file; the %1023s conversions below stay one
// byte under it so the terminator fits.
constexpr int name_size = 1024;
// read_all stops at 16 MiB (1 << 24) and notes that only the start of a larger file was read.
constexpr int max_object_file_bytes = 1 << 24;
// Shape files are small; a count above this is taken as corrupt.
constexpr int max_shape_spheres = 4096;

// Everything below lives from one track load to the next.
Lighting lighting;
// Each object array is grown through grow_array before a new record is written at its total, so
// the total counts the records in use and the capacity is the room reserved.
Billboard *billboards;
int billboard_total, billboard_capacity;
Statue *statues;
int statue_total, statue_capacity;
Decal *decals;
int decal_total, decal_capacity;
StartFlagger the_start_flagger;
LapBoardFlagger the_lap_board_flagger;
GateFlagger *gate_flaggers;
int gate_flagger_total, gate_flagger_capacity;
TrackCamera *cameras;
int camera_total, camera_capacity;
int file_billboards_from = -1, file_statues_from = -1;  // -1 until the file is read
// Maps a checkpoint number to the camera index given by a "gate" line, -1 for none; cameras_read
// and load_cameras fill it with -1 first.
int gate_cameras[camera_gate_table_size];
// Until this is set by reading or failing to open the cameras file, camera_for_gate answers -1 for
// every checkpoint; free_track_objects clears it again.
int gate_cameras_ready;

using track_scan::next_line;
using track_scan::skip_space;
using track_scan::window;

// Pictures and models load with the track (the loader holds them while the
// track stays). Without the drawing side's uploads (the headless race, the
// server) there is nothing to draw them with: handles stay 0 and only the
// paths are kept.
unsigned texture_placeholder(const char *path) { return path ? texture_read(path) : 0; }

// "@flaggers/starter_board.png" -> "@flaggers/starter_board30.png" when
// that file exists; null otherwise (or when the name has no extension).
const char *board_30_name(const char *first) {
  // Traced: "a/b.png" gives dot at ".png", so the name becomes "a/b30.png"; "a.d/b" has its last
  // dot before the last slash and yields null.
  if (!first) return nullptr;
  const char *dot = strrchr(first, '.');
  const char *slash = strrchr(first, '/');
  if (!dot || (slash && dot < slash)) return nullptr;
  char name[1100];
  // %.*s copies only the characters before the dot, then "30", then the extension; a name that
  // would not fit in the buffer yields null rather than a cut-off path.
  if (snprintf(name, sizeof name, "%.*s30%s", static_cast<int>(dot - first), first, dot) >= static_cast<int>(sizeof name))
    return nullptr;
  // The file is opened only to test that it exists, then closed at once.
  DataFile *f = dfile_open(name, "rb");
  if (!f) return nullptr;
  dfile_close(f);
  // Interned because name is a local buffer that ends with this call.
  return intern_string(name);
}
// Models load only when textures can be uploaded; otherwise the handle is 0 and only the path is
// kept.
unsigned model_placeholder(const char *path) { return path && texture_can_upload() ? model_read(path) : 0; }

// A statue's normal or specular map ("_norm" or "_spec"): beside its texture
// ("x-repeat.png" -> "x_norm-repeat", "x.png" -> "x_norm"), as ".seq", ".png"
// or ".ppm"; failing that, beside its model.
unsigned statue_map(const char *texture, const char *model, const char *kind) {
  char stem[name_size + 16], tail[32] = "", name[name_size + 48];
  snprintf(stem, sizeof stem, "%s", texture);
  char *dot = strrchr(stem, '.');
  char *slash = strrchr(stem, '/');
  // The extension is cut only when its dot comes after the last slash, so a dot in a folder name
  // is left alone.
  if (dot && (!slash || dot > slash)) *dot = 0;
  size_t n = strlen(stem);
  // A "-repeat" suffix moves after the kind, so "x-repeat.png" with "_norm" tries
  // "x_norm-repeat.seq" first.
  if (n >= 7 && strcmp(stem + n - 7, "-repeat") == 0) {
    stem[n - 7] = 0;
    snprintf(tail, sizeof tail, "-repeat");
  }
  // Tried in this order; the first name that texture_read loads wins.
  static const char *const extensions[] = {".seq", ".png", ".ppm"};
  for (const char *ext : extensions) {
    snprintf(name, sizeof name, "%s%s%s%s", stem, kind, tail, ext);
    if (unsigned t = texture_read(name)) return t;
  }
  // The fallback beside the model keeps no "-repeat" tail: "m.obj" with "_spec" tries
  // "m_spec.seq", "m_spec.png", "m_spec.ppm".
  if (!model) return 0;
  snprintf(stem, sizeof stem, "%s", model);
  dot = strrchr(stem, '.');
  slash = strrchr(stem, '/');
  if (dot && (!slash || dot > slash)) *dot = 0;
  for (const char *ext : extensions) {
    snprintf(name, sizeof name, "%s%s%s", stem, kind, ext);
    if (unsigned t = texture_read(name)) return t;
  }
  return 0;
}

// With no terrain the ground is 0, so file heights become absolute.
float ground_at(float x, float z) {
  const Terrain *t = track_terrain();
  return t ? terrain_height(t, x, z) : 0;
}

// The literal word "null" means no file and becomes a null pointer; any other word is interned.
const char *name_or_none(const char *name) { return strcmp(name, "null") == 0 ? nullptr : intern_string(name); }

int next_word(const char **p, char *word) { return track_scan::next_token(p, word, name_size); }

// Returns the whole text, or its first 16 MiB with a note; callers release it with tracked_free.
char *read_all(DataFile *file, const char *label) {
  int truncated = 0;
  char *text = track_scan::read_text(file, max_object_file_bytes, &truncated);
  if (truncated) {
    char message[128];
    snprintf(message, sizeof message, "%s warning: file too large, only its start is read", label);
    print_note(message);
  }
  return text;
}

// Until the collision-shape cache exists here, a statue's shape is checked
// by reading it the way the cache will: a count, then seven numbers per sphere.
int shape_file_loads(const char *path) {
  // Returns 1 only when the count is 0 to 4096 and 7 × count more numbers parse; a count of 2
  // needs 14 floats, a count of 0 needs none.
  DataFile *file = dfile_open(path, "rb");
  if (!file) return 0;
  int count = 0, ok = dfile_scanf(file, "%d", &count) == 1 && count >= 0 && count <= max_shape_spheres;
  for (int k = 0; ok && k < count * 7; k++) {
    float v;
    ok = dfile_scanf(file, "%f", &v) == 1;
  }
  dfile_close(file);
  return ok;
}

void normalise3(float v[3], float fx, float fy, float fz) {
  float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero, NaN or infinite length swaps in the fallback, which must itself be nonzero; the
  // fallback (1, 1, 1) becomes about (0.577, 0.577, 0.577).
  if (!(length > 0) || !std::isfinite(length)) {
    v[0] = fx;
    v[1] = fy;
    v[2] = fz;
    length = std::sqrt(fx * fx + fy * fy + fz * fz);
  }
  v[0] /= length;
  v[1] /= length;
  v[2] /= length;
}

void lighting_line(const char *keyword, const char *value, LensFlare *building) {
  float v[4];
  char name[name_size];
  // Writes the target only when all three numbers parse, so a bad line keeps the earlier or
  // default value.
  auto vector3 = [&](float out[3]) {
    if (sscanf(value, " [ %f %f %f ] ", &v[0], &v[1], &v[2]) == 3) memcpy(out, v, sizeof(float) * 3);
  };
  static const char *const sky_keys[sky_faces] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
  for (int k = 0; k < sky_faces; k++) {
    if (strcmp(keyword, sky_keys[k]) == 0) {
      // Only the path is kept here; lighting_finish loads the picture after all lines, so the last
      // line for a face wins.
      lighting.sky[k] = intern_string(value);
      return;
    }
  }
  if (strcmp(keyword, "sun_vector") == 0) {
    vector3(lighting.sun_vector);
  } else if (strcmp(keyword, "sun_color") == 0) {
    vector3(lighting.sun_color);
  } else if (strcmp(keyword, "ambient") == 0) {
    vector3(lighting.ambient);
  } else if (strcmp(keyword, "global_ambient") == 0) {
    vector3(lighting.global_ambient);
  } else if (strcmp(keyword, "sky_env") == 0) {
    lighting.sky_env = intern_string(value);
  } else if (strcmp(keyword, "flare_element") == 0) {
    FlareElement e;
    memset(&e, 0, sizeof e);
    // Elements past max_flare_elements, or lines without all seven fields, are dropped without a
    // note; they gather in building until a flare_point or flare_vector line.
    if (building->element_count < max_flare_elements &&
        sscanf(value, " [ %f %f ] [ %f %f %f ] %f %1023s", &e.a, &e.b, &e.colour[0], &e.colour[1], &e.colour[2],
               &e.size, name) == 7) {
      e.texture_path = intern_string(name);
      e.texture = texture_placeholder(name);
      building->elements[building->element_count++] = e;
    }
  } else if (strcmp(keyword, "flare_point") == 0 || strcmp(keyword, "flare_vector") == 0) {
    if (sscanf(value, " [ %f %f %f ] ", &v[0], &v[1], &v[2]) == 3) {
      // Character 6 is 'v' in "flare_vector" and 'p' in "flare_point", so this tells a direction
      // from a world point.
      building->is_direction = keyword[6] == 'v';
      memcpy(building->position, v, sizeof(float) * 3);
      // Past max_flares the flare is noted and discarded, but building is still cleared below.
      if (lighting.flare_count < max_flares) {
        lighting.flares[lighting.flare_count++] = *building;
      } else {
        print_note("lighting warning: too many lens flares");
      }
      // Cleared so the next flare starts with no elements; elements listed after the last point or
      // vector line are never stored.
      memset(building, 0, sizeof *building);
    }
  } else if (strcmp(keyword, "fog") == 0) {
    // Fog needs all four numbers; otherwise colour and density stay as they were.
    if (sscanf(value, " [ %f %f %f ] %f ", &v[0], &v[1], &v[2], &v[3]) == 4) {
      memcpy(lighting.fog_color, v, sizeof(float) * 3);
      lighting.fog_density = v[3];
    }
  } else if (strcmp(keyword, "dynamic_lighting") == 0) {
    int on = 0;
    // Any positive integer turns dynamic lighting on; zero or negative turns it off.
    if (sscanf(value, "%d", &on) == 1) lighting.dynamic_lighting = on > 0;
  } else if (strcmp(keyword, "near_plane") == 0) {
    // On a parse failure the plane keeps its value; lighting_finish clamps both planes afterwards.
    sscanf(value, "%f", &lighting.near_plane);
  } else if (strcmp(keyword, "far_plane") == 0) {
    sscanf(value, "%f", &lighting.far_plane);
  } else {
    char text[1000];
    // The keyword is cut to 950 characters so the message fits its buffer.
    snprintf(text, sizeof text, "Error reading lighting: Unknown identifier '%.950s'\n", keyword);
    print_note(text);
  }
}

void lighting_finish() {
  normalise3(lighting.sun_vector, 1, 1, 1);
  float &near_plane = lighting.near_plane, &far_plane = lighting.far_plane;
  // NaN fails the comparison and becomes the 1/1024 floor too; the near plane ends within [1/1024,
  // 0.875].
  if (!(near_plane > 1.0f / 1024)) near_plane = 1.0f / 1024;
  if (near_plane > 0.875f) near_plane = 0.875f;
  // The far plane is raised to at least the near plane and capped at 2^20; near 0 and far 0 both
  // end at 0.0009765625.
  if (!(far_plane > near_plane)) far_plane = near_plane;
  if (far_plane > 1048576.0f) far_plane = 1048576.0f;
  for (int k = 0; k < sky_faces; k++) lighting.sky_textures[k] = texture_placeholder(lighting.sky[k]);
  lighting.env_texture = texture_placeholder(lighting.sky_env);
}

// Scans a bounded copy of the text from p; true only when exactly the expected conversions succeed
// and the trailing %n stored a positive offset, which callers add to p. Callers reset used to 0
// before each call so an old offset cannot pass.
int scan_count(const char *p, const char *format, int expected, int *used, ...) {
  char copy[name_size * 2];
  window(p, copy, sizeof copy);
  va_list args;
  va_start(args, used);
  int got = vsscanf(copy, format, args);
  va_end(args);
  return got == expected && *used > 0;
}

// Name for a billboard texture "#rrggbb#path": sets the colour and returns the path.
const char *billboard_colour(const char *name, uint8_t colour[4]) {
  // "#ff8000#tree.png" sets colour to 255, 128, 0 and returns "tree.png"; alpha is left as the
  // caller set it.
  if (strlen(name) < 8 || name[0] != '#' || name[7] != '#') return name;
  unsigned value = 0;
  for (int k = 1; k <= 6; k++) {
    char c = name[k];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    // Any non-hex character leaves the whole name as the path and the colour untouched.
    if (digit < 0) return name;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  colour[0] = static_cast<uint8_t>(value >> 16);
  colour[1] = static_cast<uint8_t>(value >> 8);
  colour[2] = static_cast<uint8_t>(value);
  return name + 8;
}

// The billboard stands at the ground height plus the file's y; the texture name is stored as
// passed, already interned by read_names.
int add_flagger_billboard(const float position[3], float width, float height, const char *texture) {
  int index = add_billboard(position[0], ground_at(position[0], position[2]) + position[1], position[2], width,
                            height, texture_placeholder(texture));
  billboards[index].texture_path = texture;
  return index;
}

// Returns 0 as soon as a word is missing; names read before that stay set.
int read_names(const char **p, const char **names, int count) {
  char word[name_size];
  for (int k = 0; k < count; k++) {
    if (!next_word(p, word)) return 0;
    names[k] = intern_string(word);
  }
  return 1;
}

}  // namespace

void lighting_defaults(Lighting *l) {
  // Zeroing first leaves no flares, dynamic lighting off and every texture handle 0 until
  // lighting_finish.
  memset(l, 0, sizeof *l);
  float s = 1.0f / std::sqrt(3.0f);
  for (int k = 0; k < 3; k++) {
    l->sun_vector[k] = s;
    l->sun_color[k] = 1;
    l->ambient[k] = 0.5f;
    l->global_ambient[k] = 0.2f;
    l->fog_color[k] = 1;
  }
  l->near_plane = 0.25f;
  l->far_plane = 5000;
  l->fog_density = 0;
  static const char *const defaults[sky_faces] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm",
                                                  "@sky-u.ppm"};
  for (int k = 0; k < sky_faces; k++) l->sky[k] = intern_string(defaults[k]);
  l->sky_env = intern_string("@sky-env.ppm");
}

void lighting_read(DataFile *file) {
  // Starts from the defaults, so lines only override what they name.
  lighting_defaults(&lighting);
  char *text = read_all(file, "lighting");
  const char *p = text;
  char line[name_size * 2];
  // Flare elements build up across lines in this record until a point or vector line stores it.
  LensFlare building;
  memset(&building, 0, sizeof building);
  while (next_line(&p, line, sizeof line)) {
    // The first word is the keyword; the rest, trimmed at both ends, is the value.
    char *keyword = line;
    while (*keyword == ' ' || *keyword == '\t') keyword++;
    char *value = keyword;
    while (*value && *value != ' ' && *value != '\t') value++;
    if (*value) *value++ = 0;
    while (*value == ' ' || *value == '\t') value++;
    size_t length = strlen(value);
    while (length > 0 && track_scan::is_space(value[length - 1])) value[--length] = 0;
    size_t keyword_length = strlen(keyword);
    while (keyword_length > 0 && track_scan::is_space(keyword[keyword_length - 1])) keyword[--keyword_length] = 0;
    // Blank or whitespace-only lines are skipped.
    if (!*keyword) continue;
    lighting_line(keyword, value, &building);
  }
  tracked_free(text);
  // Run once after every line, so clamping and texture loading see the final values.
  lighting_finish();
}

void load_lighting(const char *path) {
  DataFile *file = dfile_open(path, "rb");
  if (!file) {
    // A missing file still yields the defaults with their sky textures loaded.
    lighting_defaults(&lighting);
    lighting_finish();
    return;
  }
  lighting_read(file);
  dfile_close(file);
}

int add_billboard(float x, float y, float z, float width, float height, unsigned texture) {
  grow_array(billboards, billboard_total, billboard_capacity);
  Billboard *b = &billboards[billboard_total];
  memset(b, 0, sizeof *b);
  b->x = x;
  b->y = y;
  b->z = z;
  b->width = width;
  b->height = height;
  b->texture = texture;
  // New billboards start white, opaque and visible; callers change colour afterwards.
  b->colour[0] = b->colour[1] = b->colour[2] = b->colour[3] = 255;
  b->visible = 1;
  return billboard_total++;
}

void load_billboards(DataFile *file) {
  // Marks where this file's billboards begin, after the pool, flaggers and gates added earlier.
  file_billboards_from = billboard_total;
  char *text = read_all(file, "billboards");
  const char *p = text;
  float x, y, z, w, h;
  char name[name_size];
  int used = 0;
  // Reading stops at the first entry that does not give all six fields; the rest of the file is
  // ignored.
  while (scan_count(p, "[ %f %f %f ] %f %f %1023s %n", 6, &used, &x, &y, &z, &w, &h, name, &used)) {
    p += used;
    used = 0;
    uint8_t colour[4] = {255, 255, 255, 255};
    const char *path = billboard_colour(name, colour);
    int index = add_billboard(x, ground_at(x, z) + y, z, w, h, texture_placeholder(path));
    // The stored path has the "#rrggbb#" prefix removed.
    billboards[index].texture_path = intern_string(path);
    memcpy(billboards[index].colour, colour, 4);
  }
  tracked_free(text);
}

void place_statue(Statue *s, float x, float y, float z, float angle) {
  s->x = x;
  s->y = ground_at(x, z) + y;
  s->z = z;
  // A non-finite angle is treated as 0.
  if (!std::isfinite(angle)) angle = 0;
  s->angle = angle;
  float c = std::cos(angle), n = std::sin(angle);
  // For angle π/2, c is 0 and n is 1, giving rows {0,0,1}, {0,1,0}, {-1,0,0}.
  float rotation[9] = {c, 0, n, 0, 1, 0, -n, 0, c};
  memcpy(s->rotation, rotation, sizeof rotation);
}

int add_statue(float x, float y, float z, float angle, const char *model, const char *texture, const char *shape) {
  grow_array(statues, statue_total, statue_capacity);
  Statue *s = &statues[statue_total];
  memset(s, 0, sizeof *s);
  s->model_path = model;
  s->texture_path = texture;
  s->shape_path = shape;
  s->model = model ? model_placeholder(model) : 0;
  // A texture loads only for a statue that has a model.
  s->texture = model && texture ? texture_placeholder(texture) : 0;
  if (s->model && s->texture && texture_surface_maps()) {
    // Normal mapping draws through the programs; without them there is no use for the maps.
    s->normal_map = statue_map(texture, model, "_norm");
    s->specular_map = statue_map(texture, model, "_spec");
  }
  // A fourth number of 3.25 or more is a power of two kept with the
  // statue, not an angle.
  if (angle >= 3.25f) {
    // A fourth number of 5 gives power 32 and angle 0; values from 100 up all give 2^100.
    s->power = std::exp2(angle < 100 ? angle : 100);
    angle = 0;
  }
  place_statue(s, x, y, z, angle);
  // -1 marks no contact yet.
  s->last_contact_tic = -1;
  if (shape) {
    // The shape file is checked here; a failure leaves has_shape 0 and prints a warning.
    s->has_shape = shape_file_loads(shape);
    if (!s->has_shape) {
      char text[1000];
      snprintf(text, sizeof text, "Warning: missing shape file %.900s", shape);
      print_note(text);
    }
  }
  return statue_total++;
}

void load_statues(DataFile *file) {
  // Marks where this file's statues begin.
  file_statues_from = statue_total;
  char *text = read_all(file, "statues");
  const char *p = text;
  float x, y, z, angle;
  char model[name_size], texture[name_size], shape[name_size];
  int used = 0;
  // Needs all seven fields per entry; the first entry that fails ends the file.
  while (scan_count(p, " [ %f %f %f ] %f %1023s %1023s %1023s %n", 7, &used, &x, &y, &z, &angle, model, texture,
                    shape, &used)) {
    p += used;
    used = 0;
    add_statue(x, y, z, angle, name_or_none(model), name_or_none(texture), name_or_none(shape));
  }
  tracked_free(text);
}

void load_decals(Terrain *, DataFile *file) {
  char *text = read_all(file, "decals");
  const char *p = text;
  Decal d;
  char name[name_size];
  int used = 0;
  // One record is reused: each entry overwrites every field it fills before being copied into the
  // array.
  memset(&d, 0, sizeof d);
  while (scan_count(p, "[ %f %f ] %f %f %f %1023s %n", 6, &used, &d.x, &d.z, &d.angle, &d.size1, &d.size2, name,
                    &used)) {
    p += used;
    used = 0;
    grow_array(decals, decal_total, decal_capacity);
    d.sin_angle = std::sin(d.angle);
    d.cos_angle = std::cos(d.angle);
    d.texture_path = intern_string(name);
    d.texture = texture_placeholder(name);
    decals[decal_total++] = d;
  }
  tracked_free(text);
}

void flaggers_read(DataFile *file) {
  char *text = read_all(file, "flaggers");
  const char *p = text;
  int used = 0;
  StartFlagger &s = the_start_flagger;
  memset(&s, 0, sizeof s);
  if (scan_count(p, " [ %f %f %f ] [ %f %f %f ] %f %f %f %n", 9, &used, &s.start[0], &s.start[1], &s.start[2],
                 &s.end[0], &s.end[1], &s.end[2], &s.width, &s.height, &s.walk_time, &used) &&
      (p += used, read_names(&p, s.textures, 5))) {
    s.present = 1;
    for (int k = 0; k < 5; k++) s.texture_ids[k] = texture_placeholder(s.textures[k]);
    s.board_30 = board_30_name(s.textures[0]);
    s.board_30_id = texture_placeholder(s.board_30);
    s.billboard = add_flagger_billboard(s.start, s.width, s.height, s.textures[0]);
    LapBoardFlagger &l = the_lap_board_flagger;
    memset(&l, 0, sizeof l);
    // The lap-board flagger is read only after a complete start flagger, and gate flaggers only
    // after a complete lap board.
    used = 0;
    if (scan_count(p, " [ %f %f %f ] %f %f %n", 5, &used, &l.position[0], &l.position[1], &l.position[2], &l.width,
                   &l.height, &used) &&
        (p += used, read_names(&p, l.textures, 4))) {
      l.present = 1;
      for (int k = 0; k < 4; k++) l.texture_ids[k] = texture_placeholder(l.textures[k]);
      l.billboard = add_flagger_billboard(l.position, l.width, l.height, l.textures[0]);
      // With 6 checkpoints last is 5, so 9 becomes 5 and -3 becomes -1; with none, last is -1 and
      // every entry becomes -1.
      int last = timing_gates()->checkpoint_count - 1;
      for (;;) {
        GateFlagger g;
        memset(&g, 0, sizeof g);
        used = 0;
        if (!scan_count(p, " [ %f %f %f ] %f %f %d %d %d %d%n", 9, &used, &g.position[0], &g.position[1],
                        &g.position[2], &g.width, &g.height, &g.checkpoints[0], &g.checkpoints[1], &g.checkpoints[2],
                        &g.checkpoints[3], &used)) {
          break;
        }
        p += used;
        // A gate flagger missing its two pictures ends the list before any billboard is added for
        // it.
        if (!read_names(&p, g.textures, 2)) break;
        for (int &c : g.checkpoints) c = c < -1 ? -1 : (c > last ? last : c);
        for (int k = 0; k < 2; k++) g.texture_ids[k] = texture_placeholder(g.textures[k]);
        g.billboard = add_flagger_billboard(g.position, g.width, g.height, g.textures[0]);
        grow_array(gate_flaggers, gate_flagger_total, gate_flagger_capacity);
        gate_flaggers[gate_flagger_total++] = g;
      }
    }
  }
  tracked_free(text);
}

void load_flaggers(const char *path) {
  DataFile *file = dfile_open(path, "rb");
  // A missing file adds nothing, so the flaggers keep whatever state free_track_objects left.
  if (!file) return;
  flaggers_read(file);
  dfile_close(file);
}

void cameras_read(DataFile *file) {
  // Reset before reading so gates not named in the file have no camera.
  for (int &c : gate_cameras) c = -1;
  gate_cameras_ready = 1;
  char *text = read_all(file, "cameras");
  const char *p = text;
  char line[name_size * 2];
  // fov and autofovsize lines apply to the next addcamera only, then return to 90 and 0.
  float fov = 90, auto_fov_size = 0;
  while (next_line(&p, line, sizeof line)) {
    const char *q = line;
    char keyword[64];
    // Lines with no first word are skipped; unknown keywords are ignored.
    if (!track_scan::next_token(&q, keyword, sizeof keyword)) continue;
    float v[3];
    if (strcmp(keyword, "addcamera") == 0) {
      // A camera needs all three coordinates; y is then taken from the ground.
      if (sscanf(q, "%f %f %f", &v[0], &v[1], &v[2]) != 3) continue;
      grow_array(cameras, camera_total, camera_capacity);
      TrackCamera *c = &cameras[camera_total++];
      memset(c, 0, sizeof *c);
      c->x = v[0];
      c->y = ground_at(v[0], v[2]) + v[1];
      c->z = v[2];
      c->fov = fov;
      c->auto_fov_size = auto_fov_size;
      fov = 90;
      auto_fov_size = 0;
    } else if (strcmp(keyword, "fov") == 0) {
      if (sscanf(q, "%f", &v[0]) == 1) fov = std::fabs(v[0]);
    } else if (strcmp(keyword, "autofovsize") == 0) {
      if (sscanf(q, "%f", &v[0]) == 1) auto_fov_size = std::fabs(v[0]);
    } else if (strcmp(keyword, "gate") == 0) {
      int gate = 0, used = 0;
      // Each number names a gate for the camera added next; "gate 3 4" before the second addcamera
      // maps gates 3 and 4 to camera 1. Reading stops at the first non-number or number outside 0
      // to 255.
      while (sscanf(q, "%d%n", &gate, &used) == 1 && gate >= 0 && gate < camera_gate_table_size) {
        gate_cameras[gate] = camera_total;  // the next camera added
        q += used;
      }
    }
  }
  tracked_free(text);
  if (track_verbosity() >= 1) hovl_log("%d cameras found\n", camera_total);
}

void load_cameras(const char *path) {
  DataFile *file = dfile_open(path, "rb");
  if (!file) {
    for (int &c : gate_cameras) c = -1;
    gate_cameras_ready = 1;
    return;
  }
  cameras_read(file);
  dfile_close(file);
}

const Lighting *track_lighting() { return &lighting; }
// Before a billboards file is read, this is the count so far.
int first_file_billboard() { return file_billboards_from >= 0 ? file_billboards_from : billboard_total; }
int first_file_statue() { return file_statues_from >= 0 ? file_statues_from : statue_total; }
int billboard_count() { return billboard_total; }
Billboard *track_billboard(int index) { return index >= 0 && index < billboard_total ? &billboards[index] : nullptr; }
int statue_count() { return statue_total; }
Statue *track_statue(int index) { return index >= 0 && index < statue_total ? &statues[index] : nullptr; }
int decal_count() { return decal_total; }
const Decal *track_decal(int index) { return index >= 0 && index < decal_total ? &decals[index] : nullptr; }
const StartFlagger *start_flagger() { return &the_start_flagger; }
const LapBoardFlagger *lap_board_flagger() { return &the_lap_board_flagger; }
int gate_flagger_count() { return gate_flagger_total; }
const GateFlagger *gate_flagger(int index) {
  return index >= 0 && index < gate_flagger_total ? &gate_flaggers[index] : nullptr;
}
int camera_count() { return camera_total; }
TrackCamera *track_camera(int index) { return index >= 0 && index < camera_total ? &cameras[index] : nullptr; }

int camera_for_gate(int index) {
  if (!gate_cameras_ready || index < 0 || index >= camera_gate_table_size) return -1;
  int camera = gate_cameras[index];
  // A gate line after the last addcamera points past the end, so it yields -1.
  return camera < camera_total ? camera : -1;
}

void free_track_objects() {
  // Each statue's pose is freed before the statue array itself.
  for (int k = 0; k < statue_total; k++) tracked_free(statues[k].pose);
  file_billboards_from = file_statues_from = -1;
  tracked_free(billboards);
  tracked_free(statues);
  tracked_free(decals);
  tracked_free(gate_flaggers);
  tracked_free(cameras);
  billboards = nullptr;
  statues = nullptr;
  decals = nullptr;
  gate_flaggers = nullptr;
  cameras = nullptr;
  billboard_total = billboard_capacity = statue_total = statue_capacity = decal_total = decal_capacity = 0;
  gate_flagger_total = gate_flagger_capacity = camera_total = camera_capacity = 0;
  memset(&the_start_flagger, 0, sizeof the_start_flagger);
  memset(&the_lap_board_flagger, 0, sizeof the_lap_board_flagger);
  // camera_for_gate answers -1 until cameras are read again.
  gate_cameras_ready = 0;
  // Only the defaults are restored; texture handles stay 0 until lighting is loaded again.
  lighting_defaults(&lighting);
}
