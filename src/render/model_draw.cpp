/*
 * Draws loaded models' meshes through fixed-function GL or the bound program, choosing per mesh
 * among a display list, a vertex buffer, client arrays and immediate mode. As each model loads,
 * model_draw_prepare puts its meshes into buffer objects or compiles display lists, and
 * model_draw_release frees them. model_draw walks the chain of the variant for the eye distance
 * and stops at the first reflection mesh. model_draw_reflection draws only the reflection meshes,
 * computing their environment coordinates on the processor when no program is bound. The Drawing
 * options are shared by the whole process and read both when models are prepared and when they are
 * drawn.
 */
#include "render/model_draw.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "config/config.h"
#include "render/gl_caps.h"
#include "render/render_stats.h"
#include "track/objects.h"

namespace {

// Drawing options; live for the process.
struct Drawing {
  // Zero draws in immediate mode; it also keeps prepare from using buffer objects.
  int vertex_arrays;
  // Multiplies each reflection mesh's colour in model_draw_reflection.
  float shine;  // the reflection strength
};

Drawing drawing = {1, 1.0f};

float length3(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Where a mesh's arrays are read from: client memory, or offsets into its
// bound vertex buffer.
struct ArraySource {
  // In buffer mode these hold byte offsets into the bound buffer, not addresses.
  const float *positions, *normals, *texcoords, *tangents, *weights, *bones;
};

ArraySource client_arrays(const Mesh *m, const float *texcoords, bool skin_arrays) {
  // Skinned on the GPU, the program starts from the rest pose (the drawing
  // arrays may hold a pose the processor made).
  if (skin_arrays) return {m->rest_positions, m->rest_normals, texcoords, m->rest_tangents, m->weights, m->bone_indices};
  return {m->positions, m->normals, texcoords, m->tangents, m->weights, m->bone_indices};
}

// The offsets of the arrays in a mesh's vertex buffer, in floats.
struct BufferLayout {
  // Offsets for n = 100 vertices: normals 300, texcoords 600, tangents 800, weights 1100, bones
  // 1500, total 1900; unskinned, total is 1100.
  size_t positions, normals, texcoords, tangents, weights, bones, total;
};

BufferLayout buffer_layout(const Mesh *m) {
  size_t n = static_cast<size_t>(m->vertex_count);
  BufferLayout b;
  b.positions = 0;
  b.normals = 3 * n;
  b.texcoords = 6 * n;
  b.tangents = 8 * n;
  b.weights = 11 * n;
  // Unskinned, bones shares the weights offset at the end of the data; neither is read, since
  // set_arrays enables them only for GPU skinning.
  b.bones = m->bone_count > 0 ? 15 * n : b.weights;
  b.total = m->bone_count > 0 ? 19 * n : 11 * n;
  return b;
}

ArraySource buffer_arrays(const Mesh *m) {
  BufferLayout b = buffer_layout(m);
  // Bound to a buffer, GL reads the pointers as byte offsets into it.
  auto at = [](size_t floats) { return reinterpret_cast<const float *>(floats * sizeof(float)); };
  return {at(b.positions), at(b.normals), at(b.texcoords), at(b.tangents), at(b.weights), at(b.bones)};
}

// Must be paired with clear_arrays. Sets 1 to 3 are enabled only when a program is bound, and the
// client active unit is left at 0.
void set_arrays(const ArraySource &a, bool skin_arrays) {
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, a.positions);
  glNormalPointer(GL_FLOAT, 0, a.normals);
  const GlExt &e = gl_ext();
  bool multi = gl_caps().multitexture && e.ClientActiveTextureARB;
  if (multi) e.ClientActiveTextureARB(GL_TEXTURE0_ARB);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, 0, a.texcoords);
  if (multi && current_program() != 0) {
    // The programs read the tangent from set 1 and, skinned, the weights
    // and bone indices from sets 2 and 3.
    e.ClientActiveTextureARB(GL_TEXTURE1_ARB);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(3, GL_FLOAT, 0, a.tangents);
    if (skin_arrays) {
      e.ClientActiveTextureARB(GL_TEXTURE2_ARB);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(4, GL_FLOAT, 0, a.weights);
      e.ClientActiveTextureARB(GL_TEXTURE3_ARB);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(4, GL_FLOAT, 0, a.bones);
    }
    e.ClientActiveTextureARB(GL_TEXTURE0_ARB);
  }
}

// Disables sets 1 to 3 even when set_arrays left them off, so one call undoes any set_arrays.
void clear_arrays() {
  const GlExt &e = gl_ext();
  if (gl_caps().multitexture && e.ClientActiveTextureARB) {
    for (GLenum unit : {GL_TEXTURE3_ARB, GL_TEXTURE2_ARB, GL_TEXTURE1_ARB}) {
      e.ClientActiveTextureARB(unit);
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    e.ClientActiveTextureARB(GL_TEXTURE0_ARB);
  }
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

// Walks the index list three entries per triangle; glVertex3fv comes last because it emits the
// vertex with the normal, texcoord and tangent already set.
void draw_immediate(const Mesh *m, const float *texcoords) {
  const GlExt &e = gl_ext();
  bool tangents = gl_caps().multitexture && e.MultiTexCoord3fARB;
  glBegin(GL_TRIANGLES);
  for (int k = 0; k < 3 * m->triangle_count; k++) {
    int v = m->triangles[k];
    glNormal3fv(m->normals + 3 * v);
    glTexCoord2fv(texcoords + 2 * v);
    if (tangents) {
      const float *t = m->tangents + 3 * v;
      e.MultiTexCoord3fARB(GL_TEXTURE1_ARB, t[0], t[1], t[2]);
    }
    glVertex3fv(m->positions + 3 * v);
  }
  glEnd();
}

void draw_mesh_geometry(const Mesh *m, const float *texcoords, bool skin_arrays) {
  if (!skin_arrays && current_program() != 0 && gl_ext().MultiTexCoord4fARB) {
    // No weights: the programs then leave the vertex as it is.
    gl_ext().MultiTexCoord4fARB(GL_TEXTURE2_ARB, 0, 0, 0, 0);
  }
  // A display list replays the texcoords it was compiled with. Lists are made only for meshes with
  // material 0 or more, never for reflection meshes, so the texcoords argument cannot differ.
  if (m->display_list) {
    glCallList(m->display_list);
    return;
  }
  if (!drawing.vertex_arrays) {
    draw_immediate(m, texcoords);
    return;
  }
  // The buffer holds the mesh as loaded: it serves unless this draw brings
  // arrays of its own (a pose made by the processor, reflection coordinates).
  bool from_buffer = m->vertex_buffer && texcoords == m->texcoords && (skin_arrays || m->bone_count == 0);
  if (from_buffer) {
    const GlExt &e = gl_ext();
    e.BindBufferARB(GL_ARRAY_BUFFER_ARB, m->vertex_buffer);
    e.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, m->index_buffer);
    set_arrays(buffer_arrays(m), skin_arrays);
    glDrawElements(GL_TRIANGLES, 3 * m->triangle_count, GL_UNSIGNED_INT, nullptr);
    // Unbinding makes later client-array draws read their pointers as addresses again.
    e.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    e.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
  } else {
    set_arrays(client_arrays(m, texcoords, skin_arrays), skin_arrays);
    glDrawElements(GL_TRIANGLES, 3 * m->triangle_count, GL_UNSIGNED_INT, m->triangles);
  }
  clear_arrays();
}

void upload_buffers(Mesh *m) {
  const GlExt &e = gl_ext();
  BufferLayout b = buffer_layout(m);
  size_t n = static_cast<size_t>(m->vertex_count);
  bool skinned = m->bone_count > 0;
  // A skinned mesh lacking any rest or skinning array gets no buffers and is later drawn from
  // client arrays.
  if (skinned && !(m->rest_positions && m->rest_normals && m->rest_tangents && m->weights && m->bone_indices)) return;
  GLuint names[2] = {0, 0};
  e.GenBuffersARB(2, names);
  if (!names[0] || !names[1]) return;
  e.BindBufferARB(GL_ARRAY_BUFFER_ARB, names[0]);
  // The store is allocated whole and uninitialised, then filled range by range at the BufferLayout
  // offsets.
  e.BufferDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(b.total * sizeof(float)), nullptr,
                  GL_STATIC_DRAW_ARB);
  auto put = [&](size_t offset, const float *data, size_t count) {
    e.BufferSubDataARB(GL_ARRAY_BUFFER_ARB, static_cast<GLintptrARB>(offset * sizeof(float)),
                       static_cast<GLsizeiptrARB>(count * sizeof(float)), data);
  };
  put(b.positions, skinned ? m->rest_positions : m->positions, 3 * n);
  put(b.normals, skinned ? m->rest_normals : m->normals, 3 * n);
  put(b.texcoords, m->texcoords, 2 * n);
  put(b.tangents, skinned ? m->rest_tangents : m->tangents, 3 * n);
  if (skinned) {
    put(b.weights, m->weights, 4 * n);
    put(b.bones, m->bone_indices, 4 * n);
  }
  e.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
  e.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, names[1]);
  // Three 32-bit indices per triangle, drawn later as GL_UNSIGNED_INT.
  e.BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, static_cast<GLsizeiptrARB>(3 * sizeof(int32_t) * m->triangle_count),
                  m->triangles, GL_STATIC_DRAW_ARB);
  e.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
  m->vertex_buffer = names[0];
  m->index_buffer = names[1];
}

// Where the renderer has buffer objects every mesh goes into them once, the
// skinned ones in their rest pose; without them the unskinned meshes get
// display lists. Drawn from buffers the driver reads the vertices where they
// lie; on software GL a display list cost a copy per draw and drew slower
// than even client arrays.
void compile_lists(Model *model) {
  // Buffers are used only when the driver has them and vertex arrays are on; each mesh with
  // vertices and triangles gets them.
  if (gl_caps().vertex_buffers && drawing.vertex_arrays) {
    for (Mesh *m = model->meshes; m; m = m->next)
      if (m->triangle_count > 0 && m->vertex_count > 0) upload_buffers(m);
    return;
  }
  for (Mesh *m = model->meshes; m; m = m->next) {
    // Skipped meshes (skinned, material below 0, or empty) get no list and draw from arrays or
    // immediate mode.
    if (m->bone_count > 0 || m->material < 0 || m->triangle_count == 0) continue;
    m->display_list = glGenLists(1);
    if (!m->display_list) continue;
    glNewList(m->display_list, GL_COMPILE);
    draw_immediate(m, m->texcoords);
    glEndList();
  }
}

void set_material_for(const Mesh *m, const Lighting *l) {
  // The unlit path zeroes the global ambient and the material's diffuse and specular, so a lit
  // vertex's colour is light 0's ambient, here the mesh colour, times the material ambient.
  if (m->material == -2) {
    // Unlit: only the ambient term carries the colour.
    const float black[4] = {0, 0, 0, 1};
    float colour[4] = {m->colour[0], m->colour[1], m->colour[2], 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_AMBIENT, colour);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 1);
    (void)l;
  } else {
    float specular[4] = {m->colour[0], m->colour[1], m->colour[2], 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    // Otherwise the mesh colour is the specular colour and material the shininess, clamped to
    // 0.125–128; 200 becomes 128.
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::min(std::max(m->material, 0.125f), 128.0f));
  }
}

// Undoes the unlit changes to the ambients and diffuse; specular and shininess are set again by
// the next mesh's set_material_for.
void restore_after_unlit(const Lighting *l) {
  float global[4] = {l->global_ambient[0], l->global_ambient[1], l->global_ambient[2], 1};
  float ambient[4] = {l->ambient[0], l->ambient[1], l->ambient[2], 1};
  const float white[4] = {1, 1, 1, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
}

}  // namespace

void model_draw_set_vertex_arrays(int vertex_arrays) { drawing.vertex_arrays = vertex_arrays; }
void model_set_reflection_strength(float strength) { drawing.shine = strength; }

void model_draw_prepare(Model *model) { compile_lists(model); }

void model_draw_release(Model *model) {
  for (Mesh *m = model->meshes; m; m = m->next) {
    if (m->display_list) glDeleteLists(m->display_list, 1);
    if (m->vertex_buffer && gl_caps().vertex_buffers) {
      GLuint names[2] = {m->vertex_buffer, m->index_buffer};
      gl_ext().DeleteBuffersARB(2, names);
    }
    // Zeroing the names makes a second release, or a draw after release, take the array paths.
    m->display_list = m->vertex_buffer = m->index_buffer = 0;
  }
}

int model_has_reflection(unsigned id) {
  const Model *m = model_get(id);
  // Needs the model to exist, to carry reflection meshes and the reflections setting to be on.
  return m && m->has_reflection && active_graphics().reflections;
}

void model_draw(unsigned id, const float eye_to_model[3], const ModelPose *pose) {
  const Model *model = model_get(id);
  if (!model) return;
  const Model *drawn = model_variant(model, length3(eye_to_model));
  const Lighting *l = track_lighting();
  bool programs = current_program() != 0;
  if (programs) {
    if (pose) {
      set_bones(pose->count, &pose->centres[0][0], &pose->translations[0][0], &pose->rotations[0][0]);
    } else {
      // Without a pose the bones are cleared, so a previous call's pose is not applied.
      set_bones(0, nullptr, nullptr, nullptr);
    }
  }
  for (Mesh *m = drawn->meshes; m; m = m->next) {
    // Meshes after the first material -1 mesh in the chain are left out of this pass.
    if (m->material == -1) break;  // the reflection layer is drawn by its own pass
    set_material_for(m, l);
    // A pose applies only when its bone count equals the mesh's exactly.
    bool skinned = pose && m->bone_count == pose->count;
    // The programs skin from vertex arrays; drawn any other way the
    // processor poses the mesh.
    bool gpu_skin = skinned && programs && drawing.vertex_arrays;
    if (skinned && !gpu_skin) pose_mesh(m, pose);
    render_stats().model_polygons += m->triangle_count;
    draw_mesh_geometry(m, m->texcoords, gpu_skin);
    if (m->material == -2) restore_after_unlit(l);
  }
  if (programs && pose) set_bones(0, nullptr, nullptr, nullptr);
}

void reflection_coords(const float E[3], const float K[3], const float N[3], const float R[9], float out[2]) {
  float I[3] = {E[0] + K[0], E[1] + K[1], E[2] + K[2]};
  float d = I[0] * N[0] + I[1] * N[1] + I[2] * N[2];
  float V[3] = {I[0] - 2 * d * N[0], I[1] - 2 * d * N[1], I[2] - 2 * d * N[2]};
  float W[3] = {R[0] * V[0] + R[1] * V[1] + R[2] * V[2], R[3] * V[0] + R[4] * V[1] + R[5] * V[2],
                R[6] * V[0] + R[7] * V[1] + R[8] * V[2]};
  float lw = length3(W);
  // Also catches a NaN length; such a vertex gets the centre.
  if (!(lw > 0)) {
    out[0] = out[1] = 0.5f;
    return;
  }
  for (float &w : W) w /= lw;
  float a = static_cast<float>(std::acos(std::clamp(W[1], -1.0f, 1.0f)) / (2 * M_PI));
  float h = std::sqrt(W[0] * W[0] + W[2] * W[2]);
  if (h > 0) {
    out[0] = a * W[0] / h + 0.5f;
    out[1] = a * W[2] / h + 0.5f;
  } else {
    // Straight up is the centre; straight down, every point of the outer
    // circle alike: take the one toward +z.
    out[0] = 0.5f;
    out[1] = W[1] > 0 ? 0.5f : 0.5f + a;
  }
}

void model_draw_reflection(unsigned id, const float eye[3], const float position[3], const float orientation[9],
                           const ModelPose *pose) {
  const Model *model = model_get(id);
  if (!model || !model->has_reflection) return;
  float d[3] = {position[0] - eye[0], position[1] - eye[1], position[2] - eye[2]};
  const Model *drawn = model_variant(model, length3(d));
  const float *R = orientation;
  // E is Rᵀd, the world eye-to-model vector expressed in the model's frame, because world = R
  // local.
  float E[3] = {R[0] * d[0] + R[3] * d[1] + R[6] * d[2], R[1] * d[0] + R[4] * d[1] + R[7] * d[2],
                R[2] * d[0] + R[5] * d[1] + R[8] * d[2]};
  bool programs = current_program() != 0;
  if (programs) {
    if (pose) set_bones(pose->count, &pose->centres[0][0], &pose->translations[0][0], &pose->rotations[0][0]);
    else set_bones(0, nullptr, nullptr, nullptr);
  }
  for (Mesh *m = drawn->meshes; m; m = m->next) {
    if (m->material != -1) continue;
    // The colour is scaled by the mesh's alpha times the strength, with alpha itself drawn as 1.
    float q = m->colour[3] * drawing.shine;
    glColor4f(q * m->colour[0], q * m->colour[1], q * m->colour[2], 1);
    bool skinned = pose && m->bone_count == pose->count;
    bool gpu_skin = skinned && programs && drawing.vertex_arrays;
    if (skinned && !gpu_skin) pose_mesh(m, pose);
    // Without programs, each vertex's environment coordinates are written into env_coords and
    // passed as the texcoords. Since they differ from m->texcoords, the draw uses client arrays.
    if (!programs) {
      for (int v = 0; v < m->vertex_count; v++)
        reflection_coords(E, m->positions + 3 * v, m->normals + 3 * v, R, m->env_coords + 2 * v);
    }
    render_stats().model_polygons += m->triangle_count;
    draw_mesh_geometry(m, programs ? m->texcoords : m->env_coords, gpu_skin);
  }
  if (programs && pose) set_bones(0, nullptr, nullptr, nullptr);
}

