/*
 * Loads triangle models from text files into linked lists of meshes, caches them by name in a
 * process-wide table and hands out numeric ids. model_parse reads a header, then meshes through
 * read_mesh. Each mesh then has its bad triangles pruned, and finish_mesh derives its tangents and
 * rest copies. model_read adds the drawing side's objects through prepare and chains coarser
 * variants sorted by threshold. model_variant walks that chain by distance, and pose_mesh rewrites
 * skinned drawing arrays from their rest copies. model_flush drops models whose generation differs
 * from the texture generation unless they are held.
 */
#include "assets/model.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/alloc.h"
#include "assets/file.h"
#include "assets/texture.h"
#include "assets/uploads.h"
#include "base/log.h"

namespace {

// Lives for the process; models go by generation (model_flush).
struct Models {
  // Pointers rather than Models, so a Model stays at the same address when grow_array moves the
  // table; lookups by name or id scan it linearly.
  Model **items;
  int count, capacity;
  // Starts at 1, so 0 is free to mean "no model" in model_read and model_get.
  unsigned next_id;
  float lod_scale, lod_bias;
  int verbosity;
  int close_up;  // no coarser than the first variant
};

// A scale of 1 and a bias of 0 leave distances as given in model_variant until model_set_options
// changes them.
Models models = {nullptr, 0, 0, 1, 1.0f, 0.0f, 0, 0};

void message(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 1024-byte buffer and cuts longer text, which is why callers bound names with
// precisions such as %.900s.
void message(const char *format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  print_note(text);  // for data authors: the log and the console
}

// Asks for at least one float, so an empty mesh still gets a block of its own for free_mesh to
// release.
float *floats(size_t n) { return static_cast<float *>(alloc_or_die(sizeof(float) * (n ? n : 1))); }

// Frees the optional arrays too (rest copies, weights, bone indices, env_coords); read_mesh zeroes
// the Mesh with calloc, so any array never allocated is null here. Drawing-side objects are not
// touched; model_free releases those through the uploads table before calling this.
void free_mesh(Mesh *m) {
  tracked_free(m->positions);
  tracked_free(m->normals);
  tracked_free(m->tangents);
  tracked_free(m->texcoords);
  tracked_free(m->rest_positions);
  tracked_free(m->rest_normals);
  tracked_free(m->rest_tangents);
  tracked_free(m->weights);
  tracked_free(m->bone_indices);
  tracked_free(m->triangles);
  tracked_free(m->env_coords);
  tracked_free(m);
}

// Keeps up to four positive weights: each new one goes into the slot with
// the smallest stored weight (an empty slot holds 0), so a fifth replaces
// the smallest even when it is smaller still. Returns 1 when that happened
// with all four slots taken.
int add_weight(float slot_weight[4], int slot_bone[4], float w, int bone) {
  // The negated test rejects zero, negative and NaN weights alike, so they never take a slot.
  if (!(w > 0)) return 0;
  int smallest = 0;
  for (int k = 1; k < 4; k++)
    if (slot_weight[k] < slot_weight[smallest]) smallest = k;
  // Example: slots {0.5, 0.3, 0.2, 0.1} and w = 0.05 pick slot 3, store 0.05 there and return 1,
  // because 0.1 was taken.
  int overflow = slot_weight[smallest] > 0;
  slot_weight[smallest] = w;
  slot_bone[smallest] = bone;
  return overflow;
}

// Adds one tangent per triangle to each of its three vertices, then normalises every sum, so a
// shared vertex gets the direction of the summed, unnormalised triangle tangents. Every index must
// address a vertex, which is why remove_bad_triangles runs before finish_mesh.
void compute_tangents(Mesh *m) {
  const float tiny = 1.0f / 1048576.0f;  // 2^-20
  float *t = m->tangents;
  memset(t, 0, sizeof(float) * 3 * static_cast<size_t>(m->vertex_count));
  for (int k = 0; k < m->triangle_count; k++) {
    const int32_t *tri = m->triangles + 3 * k;
    const float *p0 = m->positions + 3 * tri[0], *p1 = m->positions + 3 * tri[1], *p2 = m->positions + 3 * tri[2];
    const float *t0 = m->texcoords + 2 * tri[0], *t1 = m->texcoords + 2 * tri[1], *t2 = m->texcoords + 2 * tri[2];
    float e1[3], e2[3];
    for (int c = 0; c < 3; c++) {
      e1[c] = p1[c] - p0[c];
      e2[c] = p2[c] - p0[c];
    }
    float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1], du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
    // e is the determinant of the texture-space edge matrix; solving e1 = du1 T + dv1 B and e2 =
    // du2 T + dv2 B gives T and B below. Example: du1 = 1, dv1 = 0, du2 = 0, dv2 = 1 gives e = 1,
    // T = e1 and B = e2.
    float e = du1 * dv2 - du2 * dv1;
    float add[3];
    if (std::fabs(e) >= tiny) {
      float T[3], B[3];
      for (int c = 0; c < 3; c++) {
        T[c] = (dv2 * e1[c] - dv1 * e2[c]) / e;
        B[c] = (du1 * e2[c] - du2 * e1[c]) / e;
      }
      float txb[3] = {T[1] * B[2] - T[2] * B[1], T[2] * B[0] - T[0] * B[2], T[0] * B[1] - T[1] * B[0]};
      float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      // A mirrored mapping still gives a tangent on the same side.
      float sign = txb[0] * n[0] + txb[1] * n[1] + txb[2] * n[2] > 0 ? 1.0f : -1.0f;
      for (int c = 0; c < 3; c++) add[c] = sign * T[c];
    } else {
      float l1 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
      float l2 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
      // Takes the longer edge; on a tie e2 is used.
      const float *edge = l2 < l1 ? e1 : e2;
      float l = std::sqrt(std::max(l1, l2));
      // A triangle whose edges are both zero falls back to a tiny +x vector.
      if (l > 0) {
        for (int c = 0; c < 3; c++) add[c] = edge[c] / l * tiny;
      } else {
        add[0] = tiny;
        add[1] = add[2] = 0;
      }
    }
    for (int v = 0; v < 3; v++)
      for (int c = 0; c < 3; c++) t[3 * tri[v] + c] += add[c];
  }
  for (int v = 0; v < m->vertex_count; v++) {
    float *x = t + 3 * v;
    float l = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    // A zero, infinite or NaN length becomes the unit +x vector, so every vertex ends with a unit
    // tangent.
    if (l > 0 && std::isfinite(l)) {
      x[0] /= l;
      x[1] /= l;
      x[2] /= l;
    } else {
      x[0] = 1;
      x[1] = x[2] = 0;
    }
  }
}

// Drops triangles with an index outside the mesh or (nearly) no area;
// returns how many went.
int remove_bad_triangles(Mesh *m) {
  // The bound applies to the squared length of the edge cross product, so a triangle survives when
  // twice its area is at least 2^-40. Doubles keep the products of small float edges from
  // underflowing to zero.
  const double limit = std::ldexp(1.0, -80);
  int kept = 0;
  for (int k = 0; k < m->triangle_count; k++) {
    int32_t *tri = m->triangles + 3 * k;
    bool bad = false;
    // Indices are checked first, because the area test below reads positions through them.
    for (int v = 0; v < 3; v++) bad = bad || tri[v] < 0 || tri[v] >= m->vertex_count;
    if (!bad) {
      const float *p0 = m->positions + 3 * tri[0], *p1 = m->positions + 3 * tri[1], *p2 = m->positions + 3 * tri[2];
      double e1[3], e2[3];
      for (int c = 0; c < 3; c++) {
        e1[c] = static_cast<double>(p1[c]) - p0[c];
        e2[c] = static_cast<double>(p2[c]) - p0[c];
      }
      double x = e1[1] * e2[2] - e1[2] * e2[1], y = e1[2] * e2[0] - e1[0] * e2[2], z = e1[0] * e2[1] - e1[1] * e2[0];
      double area = x * x + y * y + z * z;
      bad = !(area >= limit);  // NaN counts as degenerate too
    }
    if (bad) continue;
    // Compacts in place and keeps the order. memmove is used because source and destination are
    // the same while nothing has been dropped.
    memmove(m->triangles + 3 * kept, tri, 3 * sizeof(int32_t));
    kept++;
  }
  int removed = m->triangle_count - kept;
  m->triangle_count = kept;
  return removed;
}

// One mesh's vertices and triangles; 0 when the file runs out or lies.
Mesh *read_mesh(DataFile *file, int vertices, int triangles, int bones, float material, float q, const float rgb[3],
                const char *name, bool *warned) {
  // Counts outside 0 through the header limits, negatives included, are refused before any
  // allocation.
  if (vertices < 0 || vertices > max_mesh_vertices || triangles < 0 || triangles > max_mesh_triangles) return nullptr;
  Mesh *m = static_cast<Mesh *>(tracked_calloc(1, sizeof(Mesh)));
  m->vertex_count = vertices;
  m->triangle_count = triangles;
  // The per-vertex weight count in the file; the weight and bone arrays exist only when it is
  // above 0.
  m->bone_count = bones;
  m->material = material;
  m->colour[0] = rgb[0];
  m->colour[1] = rgb[1];
  m->colour[2] = rgb[2];
  // Shininess values of 0 or more give an opaque fourth component, while negative materials
  // (reflection, unlit) carry q there.
  m->colour[3] = material >= 0 ? 1.0f : q;
  size_t v = static_cast<size_t>(vertices);
  m->positions = floats(3 * v);
  m->normals = floats(3 * v);
  m->tangents = floats(3 * v);
  m->texcoords = floats(2 * v);
  // Keeps at least one triangle's worth of storage, as floats() does for vertices.
  m->triangles = static_cast<int32_t *>(alloc_or_die(sizeof(int32_t) * 3 * (triangles ? static_cast<size_t>(triangles) : 1)));
  if (bones > 0) {
    m->weights = floats(4 * v);
    m->bone_indices = floats(4 * v);
  }
  for (int i = 0; i < vertices; i++) {
    float *p = m->positions + 3 * i, *n = m->normals + 3 * i, *t = m->texcoords + 2 * i;
    if (dfile_scanf(file, "%f %f %f %f %f %f %f %f", &p[0], &p[1], &p[2], &n[0], &n[1], &n[2], &t[0], &t[1]) != 8) {
      free_mesh(m);
      return nullptr;
    }
    // Flips v; the drawing arrays store 1 - v of the file.
    t[1] = 1 - t[1];
    if (bones > 0) {
      float slot_weight[4] = {0, 0, 0, 0};
      int slot_bone[4] = {0, 0, 0, 0};
      for (int b = 0; b < bones; b++) {
        float w;
        if (dfile_scanf(file, "%f", &w) != 1) {
          free_mesh(m);
          return nullptr;
        }
        if (add_weight(slot_weight, slot_bone, w, b) && !*warned) {
          message("Warning: vertex with more than 4 bone influences in '%.900s'", name);
          *warned = true;
        }
      }
      // Normalises the kept slots. Example: weights 2 and 6 become 0.25 and 0.75, and a vertex
      // with no positive weight gets 0.25 in each slot.
      float sum = slot_weight[0] + slot_weight[1] + slot_weight[2] + slot_weight[3];
      for (int k = 0; k < 4; k++) {
        m->weights[4 * i + k] = sum > 0 ? slot_weight[k] / sum : 0.25f;
        // Bones past what the programs hold cannot be posed; such a weight
        // stays with bone 0 rather than reading past the pose.
        m->bone_indices[4 * i + k] = static_cast<float>(slot_bone[k] < model_max_bones ? slot_bone[k] : 0);
      }
    }
  }
  // Indices are read without range checks; remove_bad_triangles drops those outside the mesh
  // before tangents are computed.
  for (int k = 0; k < triangles; k++) {
    int32_t *tri = m->triangles + 3 * k;
    if (dfile_scanf(file, "%d %d %d", &tri[0], &tri[1], &tri[2]) != 3) {
      free_mesh(m);
      return nullptr;
    }
  }
  return m;
}

// Must run after remove_bad_triangles. The rest copies are taken after the tangents exist, so
// pose_mesh starts from complete rest data, and env_coords is allocated only for reflection meshes
// (material -1).
void finish_mesh(Mesh *m) {
  compute_tangents(m);
  if (m->bone_count > 0) {
    size_t n = 3 * static_cast<size_t>(m->vertex_count) * sizeof(float);
    m->rest_positions = floats(3 * static_cast<size_t>(m->vertex_count));
    m->rest_normals = floats(3 * static_cast<size_t>(m->vertex_count));
    m->rest_tangents = floats(3 * static_cast<size_t>(m->vertex_count));
    memcpy(m->rest_positions, m->positions, n);
    memcpy(m->rest_normals, m->normals, n);
    memcpy(m->rest_tangents, m->tangents, n);
  }
  if (m->material == -1) m->env_coords = floats(2 * static_cast<size_t>(m->vertex_count));
}

// The drawing side makes its buffers or lists once, as the model loads.
void prepare(Model *model) {
  if (const GraphicsUploads *u = graphics_uploads()) u->model_prepare(model);
}

// An exact match is always preferred; only when none exists does a case-insensitive match get
// returned, with a warning.
Model *find_model(const char *name) {
  for (int i = 0; i < models.count; i++)
    if (strcmp(models.items[i]->name, name) == 0) return models.items[i];
  for (int i = 0; i < models.count; i++) {
    if (strcasecmp(models.items[i]->name, name) == 0) {
      message("Warning: case mismatch on '%.900s'", name);
      return models.items[i];
    }
  }
  return nullptr;
}

// Opens and parses one file by name; null when it cannot be opened or holds no mesh.
Model *load_file(const char *name) {
  DataFile *file = dfile_open(name, "rb");
  if (!file) return nullptr;
  Model *model = model_parse(file, name);
  dfile_close(file);
  return model;
}

// Finds "<stem>_lodN" files in the file list and chains them by threshold.
void load_variants(Model *model, const char *name) {
  // Only names starting with '@' look for variants. The extension is cut only from the last path
  // component. Example: "@dir/name.hm" gives the stem "dir/name", so list entries are matched
  // against "dir/name_lod".
  if (name[0] != '@') return;
  char stem[1024];
  snprintf(stem, sizeof stem, "%s", name + 1);
  char *dot = strrchr(stem, '.');
  char *slash = strrchr(stem, '/');
  if (dot && (!slash || dot > slash)) *dot = 0;
  size_t stem_length = strlen(stem);
  for (const char *const *entry = file_list(); *entry; entry++) {
    const char *f = *entry;
    if (strncmp(f, stem, stem_length) != 0 || strncmp(f + stem_length, "_lod", 4) != 0) continue;
    char *end = nullptr;
    double n = strtod(f + stem_length + 4, &end);
    // strtod must consume at least one character after "_lod". Example: "dir/name_lod2.hm" gives n
    // = 2, and an entry with no number there is skipped.
    if (end == f + stem_length + 4 || !std::isfinite(n)) continue;
    char variant_name[1100];
    snprintf(variant_name, sizeof variant_name, "@%s", f);
    size_t l = strlen(variant_name);
    // The name is kept and compared without ".gz", so the duplicate check and the cache see one
    // name for either form.
    if (l > 3 && strcmp(variant_name + l - 3, ".gz") == 0) variant_name[l - 3] = 0;
    bool seen = false;
    // Skips a variant already on this model's chain.
    for (Model *v = model->next_variant; v && !seen; v = v->next_variant) seen = strcmp(v->name, variant_name) == 0;
    if (seen) continue;
    Model *v = load_file(variant_name);
    if (!v) continue;
    // Example: n = 2 gives a threshold of 4, and n = -1 gives 0.5.
    v->threshold = static_cast<float>(std::pow(2.0, n));
    prepare(v);
    Model **at = &model->next_variant;
    while (*at && (*at)->threshold <= v->threshold) at = &(*at)->next_variant;
    v->next_variant = *at;
    *at = v;
  }
}

float length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

// A first character of 'H' selects the versioned multi-mesh format; anything else is read as one
// plain mesh. Returns null, freeing the Model, when no mesh is read.
Model *model_parse(DataFile *file, const char *name) {
  Model *model = static_cast<Model *>(tracked_calloc(1, sizeof(Model)));
  model->name = intern_string(name ? name : "");
  Mesh **tail = &model->meshes;
  int version = 0;
  int removed = 0;
  bool warned = false;
  int c0 = dfile_peekc(file);
  if (c0 == 'H') {
    // Only versions 1 and 2 are accepted.
    if (dfile_scanf(file, "HM%d", &version) != 1 || (version != 1 && version != 2)) {
      tracked_free(model);
      return nullptr;
    }
    int bones = 0;
    if (version == 2) {
      char word[1024];
      // The word after the bone count is read and not used; the bone count must lie in 0 to 4096.
      if (dfile_scanf(file, "%d %1023s", &bones, word) != 2 || bones < 0 || bones > 4096) {
        tracked_free(model);
        return nullptr;
      }
    }
    for (;;) {
      float m, q, rgb[3];
      int v, t;
      // The loop ends at the first mesh header that does not scan, which is how a file normally
      // ends.
      if (dfile_scanf(file, "%f %f %f %f %f %d %d", &m, &q, &rgb[0], &rgb[1], &rgb[2], &v, &t) != 7) break;
      Mesh *mesh = read_mesh(file, v, t, version == 2 ? bones : 0, m, q, rgb, name, &warned);
      if (!mesh) break;  // a partial mesh is dropped with everything after it
      warned = false;    // the warning is given once per mesh
      removed += remove_bad_triangles(mesh);
      finish_mesh(mesh);
      if (mesh->material == -1) model->has_reflection = 1;
      *tail = mesh;
      tail = &mesh->next;
    }
  } else {
    int v, t;
    if (dfile_scanf(file, "%d %d", &v, &t) == 2) {
      const float white[3] = {1, 1, 1};
      // The plain format gives shininess 32, q 0 and white colour.
      Mesh *mesh = read_mesh(file, v, t, 0, 32, 0, white, name, &warned);
      if (mesh) {
        removed += remove_bad_triangles(mesh);
        finish_mesh(mesh);
        model->meshes = mesh;
      }
    }
  }
  if (!model->meshes) {
    tracked_free(model);
    return nullptr;
  }
  model->degenerate_triangles = removed;
  if (removed > 0) message("%d degenerate triangles deleted in %.100s", removed, name);
  // Skinned meshes measure their rest positions, so posing never changes the radius.
  float r2 = 0;
  for (const Mesh *m = model->meshes; m; m = m->next) {
    const float *p = m->rest_positions ? m->rest_positions : m->positions;
    for (int v = 0; v < m->vertex_count; v++, p += 3) r2 = std::max(r2, p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  }
  model->radius = std::sqrt(r2);
  return model;
}

// Frees the whole variant chain starting at model. Each model's drawing objects are released
// before its meshes.
void model_free(Model *model) {
  while (model) {
    Model *next = model->next_variant;
    if (const GraphicsUploads *u = graphics_uploads()) u->model_release(model);
    for (Mesh *m = model->meshes; m;) {
      Mesh *n = m->next;
      free_mesh(m);
      m = n;
    }
    tracked_free(model);
    model = next;
  }
}

void model_set_options(float lod_scale, float lod_bias) {
  models.lod_scale = lod_scale;
  models.lod_bias = lod_bias;
}

void model_set_verbosity(int level) { models.verbosity = level; }

// A cached model takes the current texture generation and the hold flag, so its lifetime follows
// the textures of the same race. A model still at generation 0 keeps 0, and model_flush(0) never
// removes it.
unsigned model_read(const char *name) {
  if (!name || !*name) return 0;
  if (Model *m = find_model(name)) {
    if (m->generation != 0 && m->generation != texture_generation()) m->generation = texture_generation();
    if (texture_holding()) m->held = 1;
    return m->id;
  }
  Model *model = load_file(name);
  if (!model) return 0;
  model->id = models.next_id++;
  model->generation = texture_generation();
  model->held = texture_holding();
  prepare(model);
  load_variants(model, name);
  // Variants are not entered in the table and keep id 0. They are reached only through
  // next_variant, so the base model's radius is widened to cover them.
  for (const Model *v = model->next_variant; v; v = v->next_variant) model->radius = std::max(model->radius, v->radius);
  grow_array(models.items, models.count, models.capacity);
  models.items[models.count++] = model;
  return model->id;
}

Model *model_get(unsigned id) {
  if (!id) return nullptr;
  for (int i = 0; i < models.count; i++)
    if (models.items[i]->id == id) return models.items[i];
  return nullptr;
}

void model_set_close_up(int close_up) { models.close_up = close_up; }

// Example: scale 1, bias 0 and variants at thresholds 4 and 16, at distance 10. The reach is 10,
// the first variant (4 <= 10) is taken, and the next (16 > 10) stops the walk. With close_up set,
// the walk stops after the first step.
const Model *model_variant(const Model *model, float distance) {
  const Model *drawn = model;
  float reach = models.lod_scale * distance;
  // Move on while the next variant's threshold (less the bias) is within reach.
  while (drawn->next_variant && drawn->next_variant->threshold - models.lod_bias <= reach) {
    drawn = drawn->next_variant;
    if (models.close_up) break;
  }
  return drawn;
}

float model_radius(unsigned id) {
  const Model *m = model_get(id);
  return m ? m->radius : 0;
}

// Blends each vertex from its rest copy with up to four weighted bone transforms. Bones outside
// pose->count contribute nothing. Normals and tangents are rotated without translation and
// renormalised, and a zero sum leaves a zero vector.
void pose_mesh(Mesh *m, const ModelPose *pose) {
  if (!m->bone_count || !m->rest_positions) return;
  for (int v = 0; v < m->vertex_count; v++) {
    const float *p = m->rest_positions + 3 * v, *n = m->rest_normals + 3 * v, *t = m->rest_tangents + 3 * v;
    float sp[3] = {0, 0, 0}, sn[3] = {0, 0, 0}, st[3] = {0, 0, 0};
    for (int k = 0; k < 4; k++) {
      float w = m->weights[4 * v + k];
      if (!(w > 0)) continue;
      int b = static_cast<int>(m->bone_indices[4 * v + k]);
      if (b < 0 || b >= pose->count) continue;
      const float *R = pose->rotations[b], *C = pose->centres[b], *T = pose->translations[b];
      float d[3] = {p[0] - C[0], p[1] - C[1], p[2] - C[2]};
      for (int c = 0; c < 3; c++) {
        // The rotation is stored as three axis images, so R[c], R[3 + c] and R[6 + c] are row c of
        // the matrix applied to d.
        sp[c] += w * (R[c] * d[0] + R[3 + c] * d[1] + R[6 + c] * d[2] + T[c]);
        sn[c] += w * (R[c] * n[0] + R[3 + c] * n[1] + R[6 + c] * n[2]);
        st[c] += w * (R[c] * t[0] + R[3 + c] * t[1] + R[6 + c] * t[2]);
      }
    }
    float ln = length3(sn), lt = length3(st);
    for (int c = 0; c < 3; c++) {
      m->positions[3 * v + c] = sp[c];
      m->normals[3 * v + c] = ln > 0 ? sn[c] / ln : 0;
      m->tangents[3 * v + c] = lt > 0 ? st[c] / lt : 0;
    }
  }
}

// Clears the hold on every cached model, so the next model_flush(0) may remove models of older
// generations.
void model_release_held() {
  for (int i = 0; i < models.count; i++) models.items[i]->held = 0;
}

// Walks backwards, so removing an entry with memmove never skips the next one. With all = 0,
// models at generation 0 or at the current texture generation, and held models, stay. With all =
// 1, the table itself is freed too.
void model_flush(int all) {
  for (int i = models.count - 1; i >= 0; i--) {
    Model *m = models.items[i];
    if (!(all || (m->generation != 0 && m->generation != texture_generation() && !m->held))) continue;
    if (models.verbosity) hovl_log("deleting model %.900s\n", m->name);
    model_free(m);
    memmove(&models.items[i], &models.items[i + 1], sizeof(Model *) * static_cast<size_t>(models.count - i - 1));
    models.count--;
  }
  if (all) {
    tracked_free(models.items);
    models.items = nullptr;
    models.count = models.capacity = 0;
  }
}

int model_count() { return models.count; }

// Writes the current drawing arrays, so a skinned mesh appears in its last pose. Only the base
// model's meshes are written, not its variants.
void model_write_pov(unsigned id, DataFile *file) {
  const Model *model = model_get(id);
  if (!model || !file) return;
  bool several = model->meshes && model->meshes->next;
  if (several) dfile_printf(file, "union {\n");
  for (const Mesh *m = model->meshes; m; m = m->next) {
    dfile_printf(file, "mesh2 {\n\tvertex_vectors {\n\t\t%d,\n", m->vertex_count);
    for (int v = 0; v < m->vertex_count; v++) {
      const float *p = m->positions + 3 * v;
      // No comma after the last vector, as the vertex count given first already closes the list.
      dfile_printf(file, "\t\t<%f,%f,%f>%s\n", p[0], p[1], p[2], v + 1 < m->vertex_count ? "," : "");
    }
    dfile_printf(file, "\t}\n\tnormal_vectors {\n\t\t%d,\n", m->vertex_count);
    for (int v = 0; v < m->vertex_count; v++) {
      const float *n = m->normals + 3 * v;
      dfile_printf(file, "\t\t<%f,%f,%f>%s\n", n[0], n[1], n[2], v + 1 < m->vertex_count ? "," : "");
    }
    dfile_printf(file, "\t}\n\tuv_vectors {\n\t\t%d,\n", m->vertex_count);
    for (int v = 0; v < m->vertex_count; v++) {
      const float *t = m->texcoords + 2 * v;
      dfile_printf(file, "\t\t<%f,%f>%s\n", t[0], t[1], v + 1 < m->vertex_count ? "," : "");
    }
    dfile_printf(file, "\t}\n\tface_indices {\n\t\t%d,\n", m->triangle_count);
    for (int k = 0; k < m->triangle_count; k++) {
      const int32_t *t = m->triangles + 3 * k;
      dfile_printf(file, "\t\t<%d,%d,%d>%s\n", t[0], t[1], t[2], k + 1 < m->triangle_count ? "," : "");
    }
    dfile_printf(file, "\t}\n}\n");
  }
  if (several) dfile_printf(file, "}\n");
}
