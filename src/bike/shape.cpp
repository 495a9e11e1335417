/*
 * Loads collision shapes built from spheres out of text files and keeps each one in a process-wide
 * cache keyed by its name. load_shape returns the shared cached shape and calls read_shape only on
 * a miss; read_shape parses and checks every sphere and works out a bounding radius. copy_shape
 * gives a caller a private shape with its own sphere array, and its template_shape points back at
 * the cached original, so a copy's template is valid only until free_shapes empties the cache. The
 * accessors return zero or null for a null shape or an index out of range.
 */
#include "bike/shape.h"

#include <cmath>
#include <cstring>

#include "base/alloc.h"
#include "assets/file.h"
#include "base/log.h"

namespace {

// Loaded shapes, from the first request to free_shapes at program end.
CollisionShape **cache;
// Number of filled slots in cache; each of them holds a non-null shape that read_shape returned.
int cache_count;
// Allocated slots in cache, grown together with the count by grow_array.
int cache_capacity;

// Puts all seven floats of the sphere into one array so that a single loop rejects any NaN or
// infinity.
bool finite_all(const ShapeSphere &s) {
  const float v[7] = {s.centre[0], s.centre[1], s.centre[2], s.radius,
                      s.friction,  s.stiffness, s.damping};
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// Runs the finite check first, so the comparisons below only ever see real numbers.
bool sphere_sane(const ShapeSphere &s) {
  if (!finite_all(s) || s.radius < 0 || s.stiffness < 0 || s.damping < 0 || s.friction < 0) return false;
  // Every centre coordinate and the radius must lie within max_shape_extent; a centre at (0, 0, 2
  // * max_shape_extent) fails even though it is finite.
  for (float c : s.centre)
    if (std::fabs(c) > max_shape_extent) return false;
  return s.radius <= max_shape_extent;
}

// Reads the file into a new shape; null on any failure.
CollisionShape *read_shape(const char *name) {
  DataFile *file = dfile_open(name, "rb");
  if (!file) return nullptr;
  // A zero count is accepted: the shape then has no spheres, a null array and a bounding radius of
  // 0.
  int count = -1;
  if (dfile_scanf(file, "%d", &count) != 1) {
    hovl_log("Shape file %s: no sphere count\n", name);
    dfile_close(file);
    return nullptr;
  }
  if (count < 0 || count > max_shape_spheres) {
    hovl_log("Shape file %s: bad sphere count %d\n", name, count);
    dfile_close(file);
    return nullptr;
  }
  ShapeSphere *spheres = nullptr;
  if (count > 0)
    spheres = static_cast<ShapeSphere *>(alloc_or_die(sizeof(ShapeSphere) * static_cast<size_t>(count)));
  float bound = 0;
  for (int i = 0; i < count; i++) {
    ShapeSphere &s = spheres[i];
    // Each centre coordinate is read with its own call, and the last four fields with one;
    // short-circuiting stops at the first failed read.
    bool ok = dfile_scanf(file, "%f", &s.centre[0]) == 1 && dfile_scanf(file, "%f", &s.centre[1]) == 1 &&
              dfile_scanf(file, "%f", &s.centre[2]) == 1 &&
              dfile_scanf(file, "%f %f %f %f", &s.radius, &s.friction, &s.stiffness, &s.damping) == 4;
    if (!ok) hovl_log("Shape file %s: sphere %d of %d is incomplete\n", name, i + 1, count);
    // Non-finite numbers, negative sizes or absurd distances would poison
    // the contact solver.
    if (ok && !sphere_sane(s)) {
      hovl_log("Shape file %s: sphere %d has bad values\n", name, i + 1);
      ok = false;
    }
    // On any failure the partly filled array is released and nothing is cached, so a later
    // load_shape tries the file again.
    if (!ok) {
      tracked_free(spheres);
      dfile_close(file);
      return nullptr;
    }
    // The bounding radius is the largest distance from the origin to a centre, plus that sphere's
    // radius: a sphere at (3, 4, 0) with radius 1 gives 6.
    float r = std::sqrt(s.centre[0] * s.centre[0] + s.centre[1] * s.centre[1] + s.centre[2] * s.centre[2]) +
              s.radius;
    if (r > bound) bound = r;
  }
  dfile_close(file);
  CollisionShape *shape = static_cast<CollisionShape *>(alloc_or_die(sizeof(CollisionShape)));
  // The cache lookup compares this interned name with strcmp.
  shape->name = intern_string(name);
  shape->sphere_count = count;
  shape->spheres = spheres;
  shape->template_shape = nullptr;
  shape->bounding_radius = bound;
  shape->placed = 0;
  memset(shape->placed_pose, 0, sizeof shape->placed_pose);
  return shape;
}

}  // namespace

const CollisionShape *load_shape(const char *name) {
  if (!name || !name[0]) return nullptr;
  // A linear search by name, so every later request returns the same pointer as the first.
  for (int i = 0; i < cache_count; i++)
    if (strcmp(cache[i]->name, name) == 0) return cache[i];
  CollisionShape *shape = read_shape(name);
  if (!shape) return nullptr;
  // The array grows before the append, so the write below stays inside it.
  grow_array(cache, cache_count, cache_capacity);
  cache[cache_count++] = shape;
  return shape;
}

CollisionShape *copy_shape(const char *name) {
  const CollisionShape *loaded = load_shape(name);
  if (!loaded) return nullptr;
  // The struct copy shares the name pointer and bounding radius with the cached shape; only the
  // sphere array is duplicated.
  CollisionShape *copy = static_cast<CollisionShape *>(alloc_or_die(sizeof(CollisionShape)));
  *copy = *loaded;
  copy->template_shape = loaded;
  copy->placed = 0;
  // Cleared before the conditional copy, so the copy never points at the cached array.
  copy->spheres = nullptr;
  if (loaded->sphere_count > 0) {
    size_t bytes = sizeof(ShapeSphere) * static_cast<size_t>(loaded->sphere_count);
    copy->spheres = static_cast<ShapeSphere *>(alloc_or_die(bytes));
    memcpy(copy->spheres, loaded->spheres, bytes);
  }
  return copy;
}

// For shapes made by copy_shape; cached shapes belong to the cache and are released by
// free_shapes.
void free_shape_instance(CollisionShape *instance) {
  if (!instance) return;
  tracked_free(instance->spheres);
  tracked_free(instance);
}

// Releases every cached shape with its spheres and empties the cache, so a later load_shape reads
// the file again.
void free_shapes() {
  for (int i = 0; i < cache_count; i++) {
    tracked_free(cache[i]->spheres);
    tracked_free(cache[i]);
  }
  tracked_free(cache);
  cache = nullptr;
  cache_count = 0;
  cache_capacity = 0;
}

const char *shape_name(const CollisionShape *shape) { return shape ? shape->name : nullptr; }
float shape_bounding_radius(const CollisionShape *shape) { return shape ? shape->bounding_radius : 0; }

void shape_sphere_centre(const CollisionShape *shape, int i, float centre[3]) {
  bool valid = shape && i >= 0 && i < shape->sphere_count;
  // An index out of range writes zeros instead of leaving the caller's array as it was.
  for (int k = 0; k < 3; k++) centre[k] = valid ? shape->spheres[i].centre[k] : 0;
}

float shape_sphere_radius(const CollisionShape *shape, int i) {
  if (!shape || i < 0 || i >= shape->sphere_count) return 0;
  return shape->spheres[i].radius;
}
