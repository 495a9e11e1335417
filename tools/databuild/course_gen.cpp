// What bounds the field and marks the course, as statues: a post-and-rail
// fence round the property that stops a rider who runs off (it has a
// collision shape), course tape on stakes along both edges of the track,
// and arrow boards on the outside of the turns, facing the riders who come
// to them. Tape and boards are for the eye only: a rider who runs through
// the tape is off the course, not caught in it.
//
// The fence and the tape follow the ground, so each piece is a model (and
// the fence a shape) of its own, built around its statue's origin with the
// heights of the ground as the game reads them (the statue stands at the
// ground under its origin). The boards are one model turned to each place.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "databuild.h"

namespace databuild {

namespace {

// The fence: this far inside the edge of the height field, in pieces of
// about this length with four bays each.
constexpr float fence_inset = 12.0f;
constexpr float fence_piece = 64.0f;
constexpr int fence_bays = 8;
constexpr float fence_post_top = 3.6f, fence_post_sunk = 1.5f, fence_post_half = 0.15f;
constexpr float rail_centres[2] = {1.0f, 2.4f};  // ft above the ground
constexpr float rail_half_height = 0.25f, rail_half_thickness = 0.06f;
// The shape: a row of balls along each rail, a foot apart, overlapping so
// no wheel slips between them; soft like timber that gives a little.
constexpr float rail_ball_radius = 0.6f, rail_ball_step = 1.0f;
constexpr float fence_friction = 0.4f, fence_stiffness = 4000.0f, fence_damping = 300.0f;

// The tape: stakes this far beyond the track edge, this far apart along the
// lap, grouped into pieces of this much lap; the tape hangs between
// neighbouring stakes.
constexpr float tape_beyond_edge = 2.0f;
constexpr float stake_spacing = 10.0f;
constexpr float tape_piece = 160.0f;
constexpr float stake_top = 2.6f, stake_sunk = 0.5f, stake_half = 0.06f;
constexpr float tape_top = 2.4f, tape_bottom = 2.05f;
constexpr float tape_longest_span = 14.0f;  // farther apart (a gap in the stakes): no tape

// Arrow boards: a turn is where the track bends tighter than this radius
// over at least this much lap; boards stand this far beyond its outside edge.
constexpr float turn_radius = 110.0f;
constexpr float turn_least_length = 20.0f;
constexpr float board_beyond_edge = 6.0f;

// The far version of the fence and tape pieces: the game draws it from
// 2^6.5 (91) ft on.
const char *const far_suffix = "_lod6.5";
const char *const fence_texture = "@fence.png";
const char *const tape_texture = "@course_tape.png";
const char *const board_model = "@arrowboard.hm";
const char *const board_textures[2] = {"@arrowboard_left.png", "@arrowboard_right.png"};

// The texture layouts: the fence's rails on the top half, posts below; the
// tape's stripes on the top half, the stakes below; the board's face on the
// top three quarters, its back and posts below.
constexpr UvRect rail_uv = {0.02f, 0.02f, 0.98f, 0.48f}, post_uv = {0.05f, 0.55f, 0.45f, 0.95f};
constexpr UvRect stripes_uv = {0.0f, 0.05f, 1.0f, 0.45f}, stake_uv = {0.1f, 0.6f, 0.4f, 0.9f};
constexpr UvRect face_uv = {0.0f, 0.0f, 1.0f, 0.75f}, back_uv = {0.1f, 0.8f, 0.9f, 0.95f};

// A statue's own frame: the ground under its origin is its y 0.
struct Origin {
  float x, z, ground;
};

Origin origin_at(const Track *track, float x, float z) { return {x, z, track_height(track, x, z)}; }

Vec3 local(const Track *track, const Origin &o, float x, float z, float above) {
  return {x - o.x, track_height(track, x, z) - o.ground + above, z - o.z};
}

// Which faces of a band are built: the one toward the right of a -> b, the
// other, or both.
enum Faces { faces_right = 1, faces_left = 2, faces_both = 3 };

// A vertical band between two ground points a and b, from `low` to `high`
// above the ground at each, `thickness` apart; no top (too thin to see).
void band(Mesh *m, const Track *track, const Origin &o, float ax, float az, float bx, float bz, float low,
          float high, float thickness, UvRect uv, int faces) {
  float dx = bx - ax, dz = bz - az, length = std::sqrt(dx * dx + dz * dz);
  if (length <= 0) return;
  // (-dz, dx): to the right of a -> b, the side a face with corners in this order turns to.
  float nx = -dz / length * thickness, nz = dx / length * thickness;
  Vec3 a0 = local(track, o, ax, az, low), a1 = local(track, o, ax, az, high);
  Vec3 b0 = local(track, o, bx, bz, low), b1 = local(track, o, bx, bz, high);
  const Vec3 n{nx, 0, nz};
  const Vec3 front[4] = {v_add(a0, n), v_add(b0, n), v_add(b1, n), v_add(a1, n)};
  const Vec3 back[4] = {v_sub(b0, n), v_sub(a0, n), v_sub(a1, n), v_sub(b1, n)};
  const float uv_front[4][2] = {{uv.u0, uv.t1}, {uv.u1, uv.t1}, {uv.u1, uv.t0}, {uv.u0, uv.t0}};
  const float uv_back[4][2] = {{uv.u1, uv.t1}, {uv.u0, uv.t1}, {uv.u0, uv.t0}, {uv.u1, uv.t0}};
  if (faces & faces_right) mesh_face(m, Place{}, front, uv_front, 4);
  if (faces & faces_left) mesh_face(m, Place{}, back, uv_back, 4);
}

// An upright square post standing in the ground at (x, z): its four sides
// (no caps: too small to see).
void post(Mesh *m, const Track *track, const Origin &o, float x, float z, float sunk, float top, float half, UvRect uv) {
  Vec3 base = local(track, o, x, z, 0);
  float y0 = base.y - sunk, y1 = base.y + top;
  const float corner[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
  const float uvs[4][2] = {{uv.u0, uv.t1}, {uv.u1, uv.t1}, {uv.u1, uv.t0}, {uv.u0, uv.t0}};
  for (int k = 0; k < 4; k++) {
    const float *c0 = corner[k], *c1 = corner[(k + 1) % 4];
    // Counter-clockwise round y seen from above: each side faces out.
    const Vec3 side[4] = {{base.x + c1[0], y0, base.z + c1[1]}, {base.x + c0[0], y0, base.z + c0[1]},
                          {base.x + c0[0], y1, base.z + c0[1]}, {base.x + c1[0], y1, base.z + c1[1]}};
    mesh_face(m, Place{}, side, uvs, 4);
  }
}

// A stake: one thin fin across the course, seen from both ways along it.
void stake(Mesh *m, const Track *track, const Origin &o, float x, float z, float across_x, float across_z) {
  float hx = across_x * stake_half, hz = across_z * stake_half;
  band(m, track, o, x - hx, z - hz, x + hx, z + hz, -stake_sunk, stake_top, 0, stake_uv, faces_both);
}

Colour rgb(float r, float g, float b) { return {r, g, b, 1}; }

void add_shape_file(Archive *archive, const std::string &name, const std::vector<Vec3> &centres, float radius,
                    float friction, float stiffness, float damping) {
  Bytes out;
  bytes_printf(&out, "%d\n", static_cast<int>(centres.size()));
  for (const Vec3 &c : centres)
    bytes_printf(&out, "%f %f %f %f %f %f %f\n", c.x, c.y, c.z, radius, friction, stiffness, damping);
  archive_add(archive, name, std::move(out));
}

void statue_line(Bytes *out, float x, float z, float angle, const std::string &model, const char *texture,
                 const std::string &shape) {
  bytes_printf(out, "[%f %f %f] %f %s %s %s\n", x, 0.0f, z, angle, model.c_str(), texture,
               shape.empty() ? "null" : shape.c_str());
}

// --- The fence -------------------------------------------------------------------

void write_fence(const Track *track, Bytes *statues, Archive *archive) {
  const float lo = fence_inset, hi = static_cast<float>(track_verts - 1) * track_spacing - fence_inset;
  const float corners[5][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}, {lo, lo}};
  std::string dir = track->design->dir;
  int piece = 0;
  for (int side = 0; side < 4; side++) {
    float x0 = corners[side][0], z0 = corners[side][1], x1 = corners[side + 1][0], z1 = corners[side + 1][1];
    float length = std::hypot(x1 - x0, z1 - z0);
    int pieces = std::max(1, static_cast<int>(std::lround(length / fence_piece)));
    for (int k = 0; k < pieces; k++, piece++) {
      float t0 = static_cast<float>(k) / pieces, t1 = static_cast<float>(k + 1) / pieces;
      float ax = x0 + (x1 - x0) * t0, az = z0 + (z1 - z0) * t0, bx = x0 + (x1 - x0) * t1, bz = z0 + (z1 - z0) * t1;
      Origin o = origin_at(track, (ax + bx) / 2, (az + bz) / 2);
      // Near: posts and rails seen from both sides. Far (from 91 ft): the
      // rails alone, one face turned to the field (the pieces go round it
      // so that their right-hand side is the inside).
      Model model, far;
      Mesh m, mf;
      m.material = mf.material = 4;
      std::vector<Vec3> balls;
      for (int bay = 0; bay < fence_bays; bay++) {
        float u0 = static_cast<float>(bay) / fence_bays, u1 = static_cast<float>(bay + 1) / fence_bays;
        float px = ax + (bx - ax) * u0, pz = az + (bz - az) * u0, qx = ax + (bx - ax) * u1, qz = az + (bz - az) * u1;
        post(&m, track, o, px, pz, fence_post_sunk, fence_post_top, fence_post_half, post_uv);
        for (float rail : rail_centres) {
          float lo_y = rail - rail_half_height, hi_y = rail + rail_half_height;
          band(&m, track, o, px, pz, qx, qz, lo_y, hi_y, rail_half_thickness, rail_uv, faces_both);
          band(&mf, track, o, px, pz, qx, qz, lo_y, hi_y, rail_half_thickness, rail_uv, faces_right);
        }
      }
      // The post that closes a side; inside a side the next piece's first post does.
      if (k == pieces - 1) post(&m, track, o, bx, bz, fence_post_sunk, fence_post_top, fence_post_half, post_uv);
      float piece_length = std::hypot(bx - ax, bz - az);
      int steps = static_cast<int>(std::ceil(piece_length / rail_ball_step));
      for (int i = 0; i <= steps; i++) {
        float u = static_cast<float>(i) / steps;
        float x = ax + (bx - ax) * u, z = az + (bz - az) * u;
        for (float rail : rail_centres) balls.push_back(local(track, o, x, z, rail));
      }
      model.meshes.push_back(m);
      far.meshes.push_back(mf);
      char name[64];
      snprintf(name, sizeof name, "%s/fence%02d", dir.c_str(), piece);
      archive_add_model(archive, name, model);
      archive_add_model(archive, std::string(name) + far_suffix, far);
      add_shape_file(archive, std::string(name) + ".shp", balls, rail_ball_radius, fence_friction, fence_stiffness,
                     fence_damping);
      statue_line(statues, o.x, o.z, 0, std::string("@") + name + ".hm", fence_texture, std::string("@") + name + ".shp");
    }
  }
}

// --- The tape ---------------------------------------------------------------------

struct Stake {
  float s, x, z;
  bool standing;
};

void write_tape(const Track *track, Bytes *statues, Archive *archive) {
  int count = static_cast<int>(track->length / stake_spacing);
  float step = track->length / static_cast<float>(count);
  std::vector<Stake> sides[2];
  for (int side = 0; side < 2; side++) {
    float sign = side == 0 ? -1.0f : 1.0f;  // left, right of the direction of travel
    for (int i = 0; i < count; i++) {
      float s = static_cast<float>(i) * step;
      const TrackSample *p = sample_at(track, s);
      float lateral = sign * (p->half_width + tape_beyond_edge);
      float x = p->x - p->tz * lateral, z = p->z + p->tx * lateral;
      // None on another part of the track (where it passes close by) or off the field.
      bool inside = x > fence_inset && z > fence_inset && x < static_cast<float>(track_verts - 1) - fence_inset &&
                    z < static_cast<float>(track_verts - 1) - fence_inset;
      sides[side].push_back({s, x, z, inside && edge_distance(track, x, z) >= 1.0f});
    }
  }
  std::string dir = track->design->dir;
  int pieces = std::max(1, static_cast<int>(std::lround(track->length / tape_piece)));
  int per_piece = (count + pieces - 1) / pieces;
  for (int piece = 0; piece < pieces; piece++) {
    int first = piece * per_piece, last = std::min(count, first + per_piece);
    if (first >= last) break;
    const TrackSample *mid = sample_at(track, sides[0][static_cast<size_t>((first + last) / 2)].s);
    Origin o = origin_at(track, mid->x, mid->z);
    // Near: stakes and tape seen from both sides. Far (from 91 ft): the tape
    // alone, one face turned to the track.
    Model model, far;
    Mesh m, mf;
    m.material = mf.material = 8;
    for (int side = 0; side < 2; side++) {
      const std::vector<Stake> &stakes = sides[side];
      for (int i = first; i < last; i++) {
        const Stake &a = stakes[static_cast<size_t>(i)];
        if (!a.standing) continue;
        const TrackSample *p = sample_at(track, a.s);
        stake(&m, track, o, a.x, a.z, -p->tz, p->tx);
        const Stake &b = stakes[static_cast<size_t>((i + 1) % count)];
        if (b.standing && std::hypot(b.x - a.x, b.z - a.z) < tape_longest_span) {
          band(&m, track, o, a.x, a.z, b.x, b.z, tape_bottom, tape_top, 0, stripes_uv, faces_both);
          // Along the lap the track is to the right of the left tape, to the left of the right one.
          band(&mf, track, o, a.x, a.z, b.x, b.z, tape_bottom, tape_top, 0, stripes_uv, side == 0 ? faces_right : faces_left);
        }
      }
    }
    if (m.tris.empty()) continue;
    model.meshes.push_back(m);
    far.meshes.push_back(mf);
    char name[64];
    snprintf(name, sizeof name, "%s/tape%02d", dir.c_str(), piece);
    archive_add_model(archive, name, model);
    archive_add_model(archive, std::string(name) + far_suffix, far);
    statue_line(statues, o.x, o.z, 0, std::string("@") + name + ".hm", tape_texture, "");
  }
}

// --- Arrow boards -------------------------------------------------------------------

void write_boards(const Track *track, Bytes *statues) {
  int n = static_cast<int>(track->line.size());
  float tight = 1.0f / turn_radius;
  // Start where the track is straight, so no turn is cut in two.
  int start = 0;
  while (start < n && std::fabs(track->line[static_cast<size_t>(start)].curvature) > tight) start++;
  for (int k = 0; k < n;) {
    int i = (start + k) % n;
    float c = track->line[static_cast<size_t>(i)].curvature;
    if (std::fabs(c) <= tight) {
      k++;
      continue;
    }
    // One turn: the samples bending the same way tighter than the radius.
    int length = 0, apex = i;
    float deepest = 0;
    while (k + length < n) {
      int j = (start + k + length) % n;
      float cj = track->line[static_cast<size_t>(j)].curvature;
      if (std::fabs(cj) <= tight || (cj > 0) != (c > 0)) break;
      if (std::fabs(cj) > deepest) deepest = std::fabs(cj), apex = j;
      length++;
    }
    k += length;
    if (static_cast<float>(length) * track->step < turn_least_length) continue;
    // Boards where the turn begins and at its apex, each on the outside and
    // facing riders as they come into the turn.
    const TrackSample *entry = &track->line[static_cast<size_t>(i)];
    float angle = std::atan2(-entry->tx, -entry->tz);  // the board's face (+z) toward the riders
    const char *texture = board_textures[c > 0 ? 1 : 0];
    for (int at : {i, apex}) {
      const TrackSample *p = &track->line[static_cast<size_t>(at)];
      float lateral = (c > 0 ? -1.0f : 1.0f) * (p->half_width + board_beyond_edge);
      float x = p->x - p->tz * lateral, z = p->z + p->tx * lateral;
      if (edge_distance(track, x, z) < 3.0f) continue;
      // The model faces +z; turned by a, its +z points along (sin a, cos a).
      statue_line(statues, x, z, angle, board_model, texture, "");
    }
  }
}

// --- Pictures and the board model ----------------------------------------------------

Image fence_picture() {
  Image img = image_new(64, 64, rgb(0.55f, 0.4f, 0.25f));
  // Sawn rails, weathered, on the top half; round-ish posts below.
  for (int k = 0; k < 6; k++)
    paint_rect(&img, 0, 2.0f + 5.0f * static_cast<float>(k), 64, 3.0f + 5.0f * static_cast<float>(k), rgb(0.47f, 0.34f, 0.2f));
  paint_noise(&img, 0, 0, 64, 32, 3.0f, 0.18f, 71u);
  paint_rect(&img, 0, 32, 64, 64, rgb(0.42f, 0.3f, 0.18f));
  for (int k = 0; k < 4; k++) paint_rect(&img, 6.0f + 8.0f * static_cast<float>(k), 32, 8.0f + 8.0f * static_cast<float>(k), 64, rgb(0.35f, 0.25f, 0.15f));
  paint_noise(&img, 0, 32, 64, 64, 4.0f, 0.2f, 72u);
  return img;
}

Image tape_picture() {
  // Signal orange with white edges: red and white stripes blend to pink a
  // little way off, orange stays orange. The stakes white with an orange tip.
  Image img = image_new(64, 64, rgb(1.0f, 0.42f, 0.04f));
  paint_rect(&img, 0, 3, 64, 6, rgb(1, 1, 1));
  paint_rect(&img, 0, 26, 64, 29, rgb(1, 1, 1));
  paint_rect(&img, 0, 32, 64, 64, rgb(0.92f, 0.92f, 0.9f));
  paint_rect(&img, 0, 32, 64, 40, rgb(1.0f, 0.42f, 0.04f));
  return img;
}

Image board_picture(int right) {
  Image img = image_new(128, 64, rgb(0.95f, 0.8f, 0.05f));
  // Three black chevrons pointing into the turn on the face; the back and
  // the posts grey below it.
  for (int k = 0; k < 3; k++) {
    float x = 22.0f + 30.0f * static_cast<float>(k);
    float chevron[12] = {x, 6, x + 14, 6, x + 30, 24, x + 14, 42, x, 42, x + 16, 24};
    if (!right)
      for (int p = 0; p < 6; p++) chevron[2 * p] = 128.0f - chevron[2 * p];
    paint_polygon(&img, chevron, 6, rgb(0.06f, 0.06f, 0.06f));
  }
  paint_rect(&img, 0, 48, 128, 64, rgb(0.45f, 0.45f, 0.45f));
  return img;
}

Model arrow_board_model() {
  Model model;
  Mesh m;
  m.material = 16;
  // A 3.2 ft by 1.4 ft panel facing +z, 2.3 to 3.7 ft up, on two posts.
  const UvRect faces[6] = {back_uv, back_uv, back_uv, back_uv, face_uv, back_uv};
  mesh_box_faces(&m, Place{}, {0, 3.0f, 0}, {1.6f, 0.7f, 0.04f}, faces);
  for (float x : {-1.2f, 1.2f}) mesh_box(&m, Place{}, {x, 1.3f, -0.1f}, {0.06f, 1.8f, 0.06f}, back_uv);
  model.meshes.push_back(m);
  return model;
}

void add_picture(Archive *archive, const char *data_path, const Image &image) {
  Bytes png;
  if (encode_png(image, nullptr, &png)) archive_add(archive, data_path + 1, std::move(png));
}

}  // namespace

void write_course_pictures(Archive *archive) {
  add_picture(archive, fence_texture, fence_picture());
  add_picture(archive, tape_texture, tape_picture());
  add_picture(archive, board_textures[0], board_picture(0));
  add_picture(archive, board_textures[1], board_picture(1));
  archive_add_model(archive, model_base_name(board_model), arrow_board_model());
}

void write_course_statues(const Track *track, Bytes *statues, Archive *archive) {
  write_fence(track, statues, archive);
  write_tape(track, statues, archive);
  write_boards(track, statues);
}

}  // namespace databuild
