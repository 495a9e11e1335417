/*
 * Holds the camera keyframes in one growable array sorted by tic, with the keycam mode flag beside
 * it, and reads and writes them as text lines of nine numbers. add_keyframe is the only way keys
 * enter the array, so the order holds both for the console commands and for read_keyframes.
 * delete_keyframe removes the key nearest a tic, and keyframe_rotation turns a yaw and pitch into
 * the stored four-value rotation.
 */
#include "app/keyframes.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "assets/file.h"
#include "track/objects.h"

namespace {

// Longest keyframe line read; a written one is far shorter.
constexpr int keyframe_line_size = 512;

// The keyframes and the mode live for the process; the keyframes change
// only through the console commands.
CameraKeyframe *keys = nullptr;
int key_count = 0, key_capacity = 0;
int keycam = 0;

void remove_at(int index) {
  memmove(keys + index, keys + index + 1, sizeof *keys * static_cast<size_t>(key_count - index - 1));
  key_count--;
}

bool blank(const char *line) {
  for (; *line; line++)
    if (*line != ' ' && *line != '\t' && *line != '\r' && *line != '\n') return false;
  return true;
}

}  // namespace

int keyframe_count() { return key_count; }
const CameraKeyframe *keyframes() { return keys; }
int keycam_mode() { return keycam; }
// Any nonzero value is stored as 1.
void set_keycam_mode(int on) { keycam = on != 0; }

void keyframe_rotation(float yaw, float pitch, float rotation[4]) {
  float cy = std::cos(yaw / 2), sy = std::sin(yaw / 2), cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
  rotation[0] = cy * sp;
  rotation[1] = sy * cp;
  rotation[2] = -sy * sp;
  // Half-angle product of a yaw rotation about y and a pitch rotation about x, with w last; yaw =
  // pitch = 0 gives (0, 0, 0, 1).
  rotation[3] = cy * cp;
}

void add_keyframe(const CameraKeyframe *key) {
  grow_array(keys, key_count, key_capacity);
  // Inserting after every key with an equal or smaller tic keeps the array sorted, and keeps keys
  // with equal tics in the order they were added.
  int at = 0;
  while (at < key_count && keys[at].tic <= key->tic) at++;
  memmove(keys + at + 1, keys + at, sizeof *keys * static_cast<size_t>(key_count - at));
  keys[at] = *key;
  key_count++;
}

int delete_keyframe(int tic) {
  // With fewer than two keys there is nothing to choose between: the list is emptied and the
  // number removed, 0 or 1, is returned.
  if (key_count < 2) {
    int removed = key_count;
    key_count = 0;
    return removed;
  }
  // i ends at the first key later than tic.
  int i = 0;
  while (i < key_count && keys[i].tic <= tic) i++;
  if (i == key_count) {
    remove_at(key_count - 1);
  } else if (i == 0) {
    remove_at(0);
  } else {
    // Tics are compared as 64-bit numbers: a file may hold any int.
    long long before = static_cast<long long>(tic) - keys[i - 1].tic;
    long long after = static_cast<long long>(keys[i].tic) - tic;
    // The nearer neighbour is removed, the earlier one on a tie: with keys at 10 and 20, tic 14
    // removes 10, tic 16 removes 20 and tic 15 removes 10; a key exactly at tic gives before = 0
    // and is removed.
    remove_at(after < before ? i : i - 1);
  }
  return 1;
}

void clear_keyframes() { key_count = 0; }

int read_keyframes(DataFile *file) {
  clear_keyframes();
  if (!file) return 0;
  char line[keyframe_line_size];
  while (dfile_gets(file, line, sizeof line)) {
    size_t length = strlen(line);
    // A line that fills the buffer without a newline stops the read, instead of being parsed as
    // two pieces.
    if (length == sizeof line - 1 && line[length - 1] != '\n') return 0;  // no real keyframe line is this long
    if (blank(line)) continue;
    CameraKeyframe k;
    float *p = k.position, *r = k.rotation;
    // The fields are position x y z, the four rotation values, the field of view and the tic; a
    // line without all nine stops the read with 0, keeping the keys added so far.
    if (sscanf(line, "%f %f %f %f %f %f %f %f %d", &p[0], &p[1], &p[2], &r[0], &r[1], &r[2], &r[3], &k.fov,
               &k.tic) != 9)
      return 0;
    // A camera at infinity or with no rotation cannot be drawn from.
    bool finite = std::isfinite(k.fov);
    for (int c = 0; c < 3; c++) finite = finite && std::isfinite(p[c]);
    for (int c = 0; c < 4; c++) finite = finite && std::isfinite(r[c]);
    if (!finite) return 0;
    // add_keyframe sorts, so the file's lines may come in any order.
    add_keyframe(&k);
  }
  return 1;
}

int write_keyframes(const char *path) {
  DataFile *file = dfile_open_replace(path);
  if (!file) return 0;
  for (int i = 0; i < key_count; i++) {
    const CameraKeyframe &k = keys[i];
    dfile_printf(file, "%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.2f %d\n", k.position[0], k.position[1], k.position[2],
                 k.rotation[0], k.rotation[1], k.rotation[2], k.rotation[3], k.fov, k.tic);
  }
  // The lines go to a replacement file, and the outcome of dfile_commit_replace is what the caller
  // gets.
  return dfile_commit_replace(file);
}

