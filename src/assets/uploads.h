// Graphics uploads: how decoded pictures and parsed models reach the
// drawing side. The texture and model managers keep names, generations and
// pixels; the game installs this table once its GL context is up, and each
// entry turns their data into the driver's objects. Without a table (the
// server, the tools, tests of the pixel work) nothing is uploaded and every
// texture or model request answers 0: nothing that needs them is drawn.
#pragma once
#include <cstddef>
#include <cstdint>

struct Model;

// texture_create flags beyond the upload_* ones of texture.h: sample the
// mipmaps from their nearest level only.
constexpr int upload_nearest_level = 16;

struct GraphicsUploads {
  // A prepared chain (texture.h's upload flags) as a new texture: its name,
  // or 0; *bytes is what the driver keeps for it.
  unsigned (*texture_create)(const uint8_t *chain, int width, int height, int channels, int flags, size_t *bytes);
  void (*texture_delete)(unsigned tid);
  // A full chain of the texture's size over all its levels (animation frames).
  void (*texture_replace)(unsigned tid, const uint8_t *chain, int width, int height, int channels);
  // A model just parsed: its meshes go into the driver's buffers or lists.
  void (*model_prepare)(Model *model);
  // Before a model is freed: the driver's objects of its meshes go.
  void (*model_release)(Model *model);
  // Whether models are drawn with normal and specular maps (shader
  // programs in use): only then are a statue's maps asked for.
  int (*surface_maps)();
};

// Null removes the table (the window is gone, or tests without GL). The
// table must live as long as it is installed.
void graphics_set_uploads(const GraphicsUploads *uploads);
const GraphicsUploads *graphics_uploads();
