/*
 * Implements the GL entries of the uploads table: building a texture from a packed mip chain,
 * rewriting one in place, deleting one, plus the model entries that model_draw supplies.
 * gl_uploads_install reads the driver's major version before it publishes the table, so
 * texture_create can tell whether compressed internal formats may be asked for. The install
 * therefore needs a current context. texture_create returns the texture name and reports through
 * *bytes what its levels take, using the driver's compressed size where it reports one.
 */
#include "render/gl_uploads.h"

#include <GL/gl.h>

#include <cstdlib>

#include "assets/image.h"
#include "assets/texture.h"
#include "assets/uploads.h"
#include "render/gl_caps.h"
#include "render/model_draw.h"

#ifndef GL_COMPRESSED_RGB
#define GL_COMPRESSED_RGB 0x84ED
#define GL_COMPRESSED_RGBA 0x84EE
#endif
#ifndef GL_TEXTURE_COMPRESSED_IMAGE_SIZE
#define GL_TEXTURE_COMPRESSED_IMAGE_SIZE 0x86A0
#endif
#ifndef GL_CLAMP_TO_EDGE
#define GL_CLAMP_TO_EDGE 0x812F
#endif

namespace {

// The driver's major version, read at install; compressed formats need 2.
int gl_major = 1;

unsigned texture_create(const uint8_t *chain, int width, int height, int channels, int flags, size_t *bytes) {
  GLuint tid = 0;
  glGenTextures(1, &tid);
  glBindTexture(GL_TEXTURE_2D, tid);
  // Drains errors left by earlier calls, so the check after the wrap settings sees only errors
  // from those settings.
  while (glGetError() != GL_NO_ERROR) {
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, flags & upload_repeat_h ? GL_REPEAT : GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, flags & upload_repeat_v ? GL_REPEAT : GL_CLAMP);
  // Clamping first asks for GL_CLAMP, then GL_CLAMP_TO_EDGE; if the driver rejects the second,
  // GL_CLAMP stays and clamp_failed is set.
  if (!(flags & upload_repeat_h)) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  if (!(flags & upload_repeat_v)) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  bool clamp_failed = glGetError() != GL_NO_ERROR;
  int single = flags & upload_single_level;
  bool blend = !(flags & upload_nearest_level);
  GLint min_filter = single ? GL_LINEAR : blend ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST;
  // When the clamp call failed, the minifying filter falls back to nearest sampling: a single
  // level gets GL_NEAREST, a chain GL_NEAREST_MIPMAP_NEAREST.
  if (clamp_failed) min_filter = single ? GL_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  float border[4] = {0, 0, 0, 0};
  Picture view = {const_cast<uint8_t *>(chain), width, height, channels, 1};
  // Only 3-channel pictures get a border colour from border_colour; 4-channel ones keep
  // transparent black.
  if (channels == 3) border_colour(&view, border);
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
  // Compression is asked for only when both the flag is set and the driver's major version is 2 or
  // more.
  bool compress = (flags & upload_compress) && gl_major > 1;
  GLint internal = compress ? (channels == 4 ? GL_COMPRESSED_RGBA : GL_COMPRESSED_RGB) : (channels == 4 ? GL_RGBA : GL_RGB);
  GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
  int levels = single ? 1 : chain_level_count(width, height);
  size_t total = 0;
  // The chain's rows are packed: a 2 x 2 RGB level has 6-byte rows.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int level = 0; level < levels; level++) {
    int lw, lh;
    size_t offset = chain_level_offset(width, height, channels, level, &lw, &lh);
    glTexImage2D(GL_TEXTURE_2D, level, internal, lw, lh, 0, format, GL_UNSIGNED_BYTE, chain + offset);
    GLint compressed_size = 0;
    if (compress) glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &compressed_size);
    // Uncompressed, or when the driver reports no size, a level counts as width × height ×
    // channels; a 64 × 64 RGB level 0 adds 12288.
    total += compress && compressed_size > 0 ? static_cast<size_t>(compressed_size) : static_cast<size_t>(lw) * lh * channels;
  }
  // A single-level texture caps sampling at level 0.
  if (single) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  *bytes = total;
  return tid;
}

void texture_delete(unsigned tid) {
  GLuint name = tid;
  glDeleteTextures(1, &name);
}

// Rewrites every level of an existing texture's chain with glTexSubImage2D, so width, height and
// channels must match those it was created with.
void texture_replace(unsigned tid, const uint8_t *chain, int width, int height, int channels) {
  glBindTexture(GL_TEXTURE_2D, tid);
  GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
  int levels = chain_level_count(width, height);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int level = 0; level < levels; level++) {
    int lw, lh;
    size_t offset = chain_level_offset(width, height, channels, level, &lw, &lh);
    glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, lw, lh, format, GL_UNSIGNED_BYTE, chain + offset);
  }
}

const GraphicsUploads gl_table = {texture_create,     texture_delete,     texture_replace,
                                  model_draw_prepare, model_draw_release, programs_available};

}  // namespace

void gl_uploads_install() {
  const char *version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
  // atoi reads the leading digits of the version string, so "2.1 ..." gives 2; with no string the
  // version is taken as 1 and compression stays off.
  gl_major = version ? atoi(version) : 1;
  graphics_set_uploads(&gl_table);
}

// Clears the table; call it while the context still exists.
void gl_uploads_remove() { graphics_set_uploads(nullptr); }
