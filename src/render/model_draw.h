// Drawing the models of assets/model.h: their meshes in the driver's buffer
// objects or display lists (made as each model loads, through the uploads
// table), drawn with the current GL state, and a reflection layer drawn in
// a pass of its own.
#pragma once
#include "assets/model.h"

// --novertexarrays draws immediate mode (set before models load).
void model_draw_set_vertex_arrays(int vertex_arrays);
// The uploads table's model entries (render/gl_uploads.cpp installs them).
void model_draw_prepare(Model *model);
void model_draw_release(Model *model);

// The reflection pass's meshes are drawn at this strength (1 by default):
// the scene fades the shine of bikes going away.
void model_set_reflection_strength(float strength);
// The reflection setting is on and the file has reflection meshes.
int model_has_reflection(unsigned id);

// Draws the chain of the variant for that eye distance in the current GL
// state (the caller sets transforms, lights, textures and the program).
// A pose applies to meshes skinned with exactly its bone count.
void model_draw(unsigned id, const float eye_to_model[3], const ModelPose *pose);
// The reflection pass: the reflection meshes only, in their colour times
// their strength; without programs their environment coordinates come from
// the eye, the model's position and orientation (row-major, world = R local).
void model_draw_reflection(unsigned id, const float eye[3], const float position[3], const float orientation[9],
                           const ModelPose *pose);
// Environment-map coordinates of one vertex (position K and normal N in the
// model's frame, E the eye-to-model vector in that frame, R as above).
void reflection_coords(const float E[3], const float K[3], const float N[3], const float R[9], float out[2]);
