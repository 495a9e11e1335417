/*
 * Loads bitmap fonts from pictures whose glyph cells are marked off by marker pixels, turns
 * strings into textured quads in line-height units with colour escape sequences applied, and draws
 * them through GL client arrays. load_fonts reads each picture, font_from_pixels measures every
 * glyph's rectangle and advance, and only the text font is uploaded as a texture. draw_text runs
 * layout_text into the shared layout_buffer and then draw_quads, while text_width walks a string
 * the same way without drawing it. The fonts array is shared state, and ensure_defaults gives it
 * usable widths before any load. overlay_begin and text_frame set up the GL state and the units
 * that drawing expects, and overlay_end restores that state.
 */
#include "ui/text.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/alloc.h"
#include "assets/file.h"
#include "assets/image.h"
#include "assets/texture.h"
#include "base/log.h"
#include "render/gl_caps.h"
#include "render/view.h"

namespace {

// draw_quads refills its static arrays once per batch of this many quads.
constexpr int max_batch = 256;  // quads per draw call
// draw_text draws at most this many glyphs of one string.
constexpr int max_layout = 8192;
constexpr int max_sgr_parameters = 64;

// Lives from load_fonts to free_fonts.
Font fonts[font_count];
// Every public entry calls ensure_defaults, so measuring text before load_fonts runs still works
// on default widths.
bool fonts_defaulted = false;

const char *const font_files[font_count] = {"!@font.png", "!@numbers.png", "!@numbers-condensed.png"};
const char *const text_glyphs =
    "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
const char *const digit_glyphs = "0123456789";

void font_defaults(Font *f) {
  memset(f, 0, sizeof *f);
  // Each glyph defaults to 2/3 of a line, so before loading, "abc" measures 2 units.
  for (float &a : f->advance) a = 2.0f / 3.0f;
}

void ensure_defaults() {
  if (fonts_defaulted) return;
  for (Font &f : fonts) font_defaults(&f);
  fonts_defaulted = true;
}

bool is_marker(const uint8_t *pixels, int width, int x, int y, const uint8_t marker[4]) {
  return memcmp(pixels + (static_cast<size_t>(y) * width + x) * 4, marker, 4) == 0;
}

// Reads a font picture as an RGBA chain; null when it cannot be read.
uint8_t *read_rgba(const char *name, int *width, int *height) {
  // A leading '!' is skipped, and every font_files name has one.
  if (name[0] == '!') name++;
  DataFile *file = dfile_open(name, "rb");
  if (!file) return nullptr;
  Picture p;
  char error[image_error_size];
  int ok = png_read(file, &p, nullptr, error);
  dfile_close(file);
  if (!ok) return nullptr;
  // A picture with four channels is returned as it is. Any other is read as three bytes per pixel
  // and widened with opaque alpha. The caller owns the returned pixels.
  if (p.channels == 4) {
    *width = p.width;
    *height = p.height;
    return p.pixels;
  }
  Picture rgba = picture_alloc(p.width, p.height, 4);
  for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; i++) {
    memcpy(rgba.pixels + i * 4, p.pixels + i * 3, 3);
    rgba.pixels[i * 4 + 3] = 255;
  }
  picture_free(&p);
  *width = rgba.width;
  *height = rgba.height;
  return rgba.pixels;
}

// Indices 0-7 are at level 0.75 and 8-15 at full level. For example, 3 sets bits 1 and 2, giving
// red and green at 0.75 (yellow), and 11 gives the same at 1.0.
void palette(int index, float rgb[3]) {
  float level = index >= 8 ? 1.0f : 0.75f;
  int bits = index & 7;  // black, red, green, yellow, blue, magenta, cyan, white
  rgb[0] = bits & 1 ? level : 0.0f;
  rgb[1] = bits & 2 ? level : 0.0f;
  rgb[2] = bits & 4 ? level : 0.0f;
}

// The colour state of the walk over a text.
struct Pen {
  float caller[3];
  int palette_index;  // -1: the caller's colour
  int bold;
  // The shadow pass takes background codes 40-47 and the colour pass takes foreground codes 30-37,
  // so one string can give its shadow and its glyphs different colours.
  bool shadow;
  void colour(float a, float out[4]) const {
    if (palette_index >= 0) {
      palette(palette_index + (bold ? 8 : 0), out);
    } else {
      // Bold without a palette colour lightens each channel by 0.25, capped at 1, so 0.75 becomes
      // 1.0.
      for (int c = 0; c < 3; c++) out[c] = bold ? std::min(caller[c] + 0.25f, 1.0f) : caller[c];
    }
    out[3] = a;
  }
};

// Applies one escape sequence starting at the ESC; returns the position after it.
const char *escape(const char *p, Pen *pen) {
  p++;  // the ESC
  // When no '[' follows, only the ESC is consumed and the next character is drawn as usual.
  if (*p != '[') return p;
  p++;
  int params[max_sgr_parameters];
  int count = 0;
  bool any_digit = false;
  int value = 0;
  // Each ';' ends a parameter, so an empty parameter counts as 0. Values cap at 100000 so they
  // cannot overflow, and parameters beyond 64 are dropped.
  while ((*p >= '0' && *p <= '9') || *p == ';') {
    if (*p == ';') {
      if (count < max_sgr_parameters) params[count++] = value;
      value = 0;
      any_digit = false;
    } else {
      value = std::min(value * 10 + (*p - '0'), 100000);
      any_digit = true;
    }
    p++;
  }
  // A final value is stored only if it has digits or follows a ';', so "ESC[m" has no parameters
  // and resets like 0.
  if (any_digit || count > 0) {
    if (count < max_sgr_parameters) params[count++] = value;
  }
  while (*p && !(*p >= '@' && *p <= '~')) p++;
  if (!*p) return p;
  // Only 'm' changes the pen; other final bytes are consumed without effect. "ESC[1;31m" sets bold
  // and palette 1, which the colour pass draws as palette 9, full red.
  if (*p == 'm') {
    if (count == 0) {
      pen->palette_index = -1;
      pen->bold = 0;
    }
    for (int i = 0; i < count; i++) {
      int v = params[i];
      if (v == 0) {
        pen->palette_index = -1;
        pen->bold = 0;
      } else if (v == 1) {
        pen->bold = 1;
      } else if (v == 22) {
        pen->bold = 0;
      } else if (v >= 30 && v <= 37) {
        if (!pen->shadow) pen->palette_index = v - 30;
      } else if (v >= 40 && v <= 47) {
        if (pen->shadow) pen->palette_index = v - 40;
      }
    }
  }
  return p + 1;
}

// Space and '\t' through '\r' count as blanks.
bool only_blanks(const char *text) {
  for (const char *p = text; *p; p++)
    if (!(*p == ' ' || (*p >= '\t' && *p <= '\r'))) return false;
  return true;
}

// Every draw_text call shares this buffer.
TextQuad layout_buffer[max_layout];

void draw_quads(unsigned texture, const TextQuad *quads, int count) {
  static float vertices[max_batch * 4 * 2], coords[max_batch * 4 * 2], colours[max_batch * 4 * 4];
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glTexCoordPointer(2, GL_FLOAT, 0, coords);
  glColorPointer(4, GL_FLOAT, 0, colours);
  for (int start = 0; start < count; start += max_batch) {
    int n = std::min(max_batch, count - start);
    for (int i = 0; i < n; i++) {
      const TextQuad &q = quads[start + i];
      const float v[8] = {q.x0, q.y0, q.x1, q.y0, q.x1, q.y1, q.x0, q.y1};
      // The picture's rows run downward while y runs upward, so the lower edge y0 takes v1, the
      // bottom of the cell.
      const float t[8] = {q.u0, q.v1, q.u1, q.v1, q.u1, q.v0, q.u0, q.v0};
      memcpy(vertices + i * 8, v, sizeof v);
      memcpy(coords + i * 8, t, sizeof t);
      // All four corners of a quad get the same colour.
      for (int k = 0; k < 4; k++) memcpy(colours + i * 16 + k * 4, q.rgba, sizeof q.rgba);
    }
    glDrawArrays(GL_QUADS, 0, n * 4);
  }
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_TEXTURE_2D);
}

}  // namespace

// The index wraps into 0-15.
void text_palette(int index, float rgb[3]) { palette(index & 15, rgb); }

void font_from_pixels(Font *f, uint8_t *pixels, int width, int height, const char *glyphs) {
  font_defaults(f);
  f->pixels = pixels;
  f->width = width;
  f->height = height;
  // Without usable pixels the font keeps its default widths, but it still records the pointer and
  // size.
  if (!pixels || width < 1 || height < 1) return;
  uint8_t marker[4];
  // The top-left pixel defines the marker colour.
  memcpy(marker, pixels, 4);
  // Band tops: row 0 and every row whose left-most pixel is a marker.
  static int band_top[max_image_side + 1];
  int bands = 0;
  for (int y = 0; y < height; y++)
    if (y == 0 || is_marker(pixels, width, 0, y, marker)) band_top[bands++] = y;
  band_top[bands] = height;
  int band = 0, cell_start = 0;
  size_t n = strlen(glyphs);
  for (size_t g = 0; g < n; g++) {
    int top = band_top[band], bottom = band_top[band + 1];
    // The search starts one past cell_start, so the marker at cell_start opens the cell. With
    // markers at x 0, 10 and 18 in a 30-wide band, the cells are 0-10, 10-18 and 18-30.
    int next = cell_start + 1;
    while (next < width && !is_marker(pixels, width, next, top, marker)) next++;
    unsigned char c = static_cast<unsigned char>(glyphs[g]);
    f->rect[c][0] = static_cast<float>(cell_start) / width;
    f->rect[c][1] = static_cast<float>(top) / height;
    f->rect[c][2] = static_cast<float>(next) / width;
    f->rect[c][3] = static_cast<float>(bottom) / height;
    // The advance is cell width over band height, so a 10-wide cell in a 16-tall band advances
    // 0.625 of a line.
    f->advance[c] = static_cast<float>(next - cell_start) / static_cast<float>(bottom - top);
    cell_start = next;
    if (cell_start >= width) {
      // This band's cells are used up: the next band, or the first again.
      cell_start = 0;
      // When glyphs outnumber the cells, measuring wraps to band 0 and reuses the earlier cells.
      band = band + 1 < bands ? band + 1 : 0;
    }
  }
  // The digit lists have no '-', so in those fonts a space keeps the default 2/3.
  f->advance[' '] = f->advance['-'];
  // The markers must never show: every marker of a band's top row, and the
  // row's first pixel, becomes clear white.
  static const uint8_t clear[4] = {255, 255, 255, 0};
  for (int b = 0; b < bands; b++) {
    uint8_t *row = pixels + static_cast<size_t>(band_top[b]) * width * 4;
    for (int x = 0; x < width; x++)
      if (x == 0 || memcmp(row + x * 4, marker, 4) == 0) memcpy(row + x * 4, clear, 4);
  }
  build_levels(pixels, width, height, 4, 0);
}

void load_fonts() {
  ensure_defaults();
  const char *glyph_lists[font_count] = {text_glyphs, digit_glyphs, digit_glyphs};
  for (int i = 0; i < font_count; i++) {
    int w = 0, h = 0;
    uint8_t *pixels = read_rgba(font_files[i], &w, &h);
    if (!pixels) {
      char text[600];
      snprintf(text, sizeof text, "Can't open font '%.512s'", font_files[i] + 1);
      print_note(text);  // without the font nothing could show it anyway
      font_defaults(&fonts[i]);
      continue;
    }
    font_from_pixels(&fonts[i], pixels, w, h, glyph_lists[i]);
    // Only the text font becomes a texture and drops its pixels. The number fonts keep their
    // pixels until free_fonts.
    if (i == font_text) {
      fonts[i].texture = texture_upload(pixels, w, h, 4, 0, nullptr);
      tracked_free(pixels);
      fonts[i].pixels = nullptr;
    }
  }
}

void free_fonts() {
  ensure_defaults();
  for (Font &f : fonts) {
    if (f.texture) texture_release(f.texture, chain_bytes(f.width, f.height, 4));
    tracked_free(f.pixels);
    // After the reset the texture is 0, so draw_text draws nothing until the next load.
    font_defaults(&f);
  }
}

const Font *font(int index) {
  ensure_defaults();
  // An index out of range gives null.
  return index >= 0 && index < font_count ? &fonts[index] : nullptr;
}

int layout_text(const Font *f, float r, float g, float b, float a, const char *text, int mode, TextQuad *quads,
                int max_quads) {
  // Empty or blank text yields no quads.
  if (!text || !*text || only_blanks(text)) return 0;
  // x advances in line heights, each newline lowers y by 1, and every quad is one unit tall.
  Pen pen = {{r, g, b}, -1, 0, mode == text_mode_shadow};
  float x = 0, y = 0;
  float space = f->advance[' '];
  int count = 0;
  for (const char *p = text; *p;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == static_cast<unsigned char>(text_escape)) {
      p = escape(p, &pen);
      continue;
    }
    p++;
    if (c == ' ') {
      x += space;
    } else if (c == '\r') {
      x = 0;
    } else if (c == '\n') {
      x = 0;
      y -= 1;
    } else if (c == '\t') {
      // Tab stops fall every 8 spaces. With a space of 0.5 the stop is 4, so x 5.2 moves to 8.
      float stop = 8 * space;
      if (stop > 0) x = (static_cast<float>(static_cast<int>(x / stop)) + 1) * stop;
    } else {
      // Glyphs past max_quads, or every glyph when quads is null, are still counted, so the return
      // value is the full glyph count.
      if (count < max_quads && quads) {
        TextQuad &q = quads[count];
        q.x0 = x;
        q.y0 = y;
        q.x1 = x + f->advance[c];
        q.y1 = y + 1;
        q.u0 = f->rect[c][0];
        q.v0 = f->rect[c][1];
        q.u1 = f->rect[c][2];
        q.v1 = f->rect[c][3];
        pen.colour(a, q.rgba);
        q.character = c;
      }
      count++;
      x += f->advance[c];
    }
  }
  return count;
}

// The result is the widest line in text-font units, so "ab\nabcd" measures the second line.
float text_width(const char *text) {
  ensure_defaults();
  const Font *f = &fonts[font_text];
  if (!text) return 0;
  float x = 0, widest = 0;
  float space = f->advance[' '];
  for (const char *p = text; *p;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == static_cast<unsigned char>(text_escape)) {
      // The same walk as drawing: a sequence draws nothing and takes no room.
      Pen pen = {{0, 0, 0}, -1, 0, false};
      p = escape(p, &pen);
      continue;
    }
    p++;
    if (c == '\r' || c == '\n') {
      x = 0;
    } else if (c == '\t') {
      float stop = 8 * space;
      if (stop > 0) x = (static_cast<float>(static_cast<int>(x / stop)) + 1) * stop;
    } else {
      x += c == ' ' ? space : f->advance[c];
    }
    widest = std::max(widest, x);
  }
  return widest;
}

void draw_text(float r, float g, float b, float a, const char *text, int mode) {
  ensure_defaults();
  const Font *f = &fonts[font_text];
  // Nothing is drawn until the text font has a texture.
  if (!f->texture) return;
  int n = layout_text(f, r, g, b, a, text, mode, layout_buffer, max_layout);
  // layout_text returns the full count, so it is clamped to what the buffer holds.
  n = std::min(n, max_layout);
  if (n > 0) draw_quads(f->texture, layout_buffer, n);
}

void draw_text_shadowed(float r, float g, float b, float a, const char *text) {
  // The shadow sits 1/16 unit right and down, in black at half alpha, and it is drawn first so the
  // coloured pass covers it.
  glTranslatef(0.0625f, -0.0625f, 0);
  draw_text(0, 0, 0, a * 0.5f, text, text_mode_shadow);
  glTranslatef(-0.0625f, 0.0625f, 0);
  draw_text(r, g, b, a, text, text_mode_colour);
}

void draw_text_shadowed(const char *text) { draw_text_shadowed(0.75f, 0.75f, 0.75f, 1.0f, text); }

void draw_text_centred(float r, float g, float b, float a, float x0, float x1, const char *text) {
  // For x0 2, x1 10 and a width of 4, the shift is 2 + (8 - 4) / 2 = 4.
  float shift = x0 + ((x1 - x0) - text_width(text)) / 2;
  glTranslatef(shift, 0, 0);
  draw_text_shadowed(r, g, b, a, text);
  glTranslatef(-shift, 0, 0);
}

void draw_text_centred_plain(float r, float g, float b, float a, float x0, float x1, const char *text) {
  float shift = x0 + ((x1 - x0) - text_width(text)) / 2;
  glTranslatef(shift, 0, 0);
  draw_text(r, g, b, a, text, text_mode_colour);
  glTranslatef(-shift, 0, 0);
}

void draw_text_right(float r, float g, float b, float a, float x, const char *text) {
  float shift = x - text_width(text);
  glTranslatef(shift, 0, 0);
  draw_text_shadowed(r, g, b, a, text);
  glTranslatef(-shift, 0, 0);
}

void draw_text_fitted(const float c[4], const char *text, float x0, float x1, float top, float h, int align) {
  // The text starts at 3/4 of the row height and shrinks to fit the cell less a 0.25 margin. With
  // h 1 and a text width of 6, the size 0.75 makes 4.5 units; room 3.75 scales the size to 0.625.
  float size = h * 0.75f;
  float room = x1 - x0 - 0.25f;
  float width = text_width(text) * size;
  if (width > room && width > 0) {
    size *= room / width;
    width = room;
  }
  // Left and right alignment inset the text by 0.125.
  float x = align == align_centre ? x0 + (x1 - x0 - width) / 2 : align == align_right ? x1 - 0.125f - width : x0 + 0.125f;
  // y runs upward, so this centres the glyphs vertically within the row below top.
  float y = top - h / 2 - size / 2;
  text_move(x, y);
  text_scale(size);
  draw_text(c[0], c[1], c[2], c[3], text, text_mode_colour);
  // The scale is undone before the move, in reverse order, so the matrix returns to where it was.
  text_scale(1 / size);
  text_move(-x, -y);
}

void draw_box(float r, float g, float b, float a, float x0, float y0, float x1, float y1) {
  glColor4f(r, g, b, a);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
}

void overlay_begin() {
  // Each call must be paired with overlay_end, which pops these attributes, the client state and
  // the matrix.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT |
               GL_LIGHTING_BIT | GL_FOG_BIT | GL_POLYGON_BIT);
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_FOG);
  glDisable(GL_CULL_FACE);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDepthMask(GL_FALSE);
  use_program(0);
}

void overlay_end() {
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopClientAttrib();
  glPopAttrib();
}

void text_frame(float lines) {
  const ViewExtents &v = view_extents();
  // One line is 2 * yext / lines. The origin is placed at the left edge, one line below the top,
  // at z -1.
  float unit = 2 * v.yext / lines;
  glLoadIdentity();
  glTranslatef(-v.xext, v.yext - unit, -1);
  glScalef(unit, unit, 1);
}

float text_frame_width(float lines) {
  const ViewExtents &v = view_extents();
  // For example, 24 lines with xext 4/3 and yext 1 make a frame 32 units wide.
  return v.yext > 0 ? lines * v.xext / v.yext : lines;
}

void text_move(float dx, float dy) { glTranslatef(dx, dy, 0); }
void text_scale(float factor) { glScalef(factor, factor, 1); }
