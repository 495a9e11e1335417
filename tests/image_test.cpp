// Pixel work without a GL context: the picture readers, the level chain,
// the preparation before upload, the PNG writers and the skin lists.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "assets/file.h"
#include "assets/image.h"
#include "assets/texture.h"
#include "base/log.h"
#include "test_util.h"

namespace {

// Directory shared by every test that calls put; it is made on the first call and reused
// afterwards, so each test picks file names that no other test uses.
std::string scratch;

// Writes bytes under name in the scratch directory and returns the full path for a reader to open.
std::string put(const std::string &name, const std::string &bytes) {
  if (scratch.empty()) scratch = make_temp_dir("image");
  std::string path = scratch + "/" + name;
  write_text_file(path, bytes);
  return path;
}

// Reads a file with one of the readers; the error text lands in `error`.
int read_with(int (*reader)(DataFile *, Picture *, char *), const std::string &path, Picture *out, std::string *error) {
  // Returns -1 when the file can't be opened, so a caller can tell that apart from the reader's
  // own 0 for a rejected file.
  DataFile *file = dfile_open(path.c_str(), "rb");
  if (!file) return -1;
  // The buffer starts empty, so error receives an empty string whenever the reader writes no
  // message.
  char text[image_error_size] = "";
  int ok = reader(file, out, text);
  dfile_close(file);
  if (error) *error = text;
  return ok;
}

// Works like read_with but for png_read, which also hands back text gathered from the file; that
// text is copied into info and then released with tracked_free, so the caller is left owning
// nothing.
int read_png(const std::string &path, Picture *out, std::string *info = nullptr) {
  DataFile *file = dfile_open(path.c_str(), "rb");
  if (!file) return -1;
  char error[image_error_size] = "";
  char *text = nullptr;
  int ok = png_read(file, out, &text, error);
  dfile_close(file);
  if (info) *info = text ? text : "";
  tracked_free(text);
  return ok;
}

// The predictive format's encoder, written from the format's description.
std::string hpred_encode(const std::vector<uint8_t> &pixels, int w, int h, int channels, const std::string &header_extra) {
  // Magic H7 marks four channels and H6 three; header_extra goes between the magic and the width,
  // and a comment line sits between width and height, so the reader must skip comments in two
  // places.
  std::string out = channels == 4 ? "H7" : "H6";
  out += header_extra + " " + std::to_string(w) + "\n# a comment before the height\n" + std::to_string(h) + "\n";
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      for (int c = 0; c < channels; c++) {
        auto at = [&](int px, int py) { return static_cast<int>(pixels[(static_cast<size_t>(py) * w + px) * channels + c]); };
        int prediction;
        // Each sample stores its difference from a prediction: zero for the very first sample, the
        // left neighbour along the top row, the one above down the left column, and elsewhere left
        // + above - corner clamped to 0..255.
        if (y == 0) {
          prediction = x == 0 ? 0 : at(x - 1, 0);
        } else if (x == 0) {
          prediction = at(0, y - 1);
        } else {
          prediction = std::min(255, std::max(0, at(x - 1, y) + at(x, y - 1) - at(x - 1, y - 1)));
        }
        // The residual wraps modulo 256 through the uint8_t cast, e.g. a sample of 3 predicted as
        // 250 is stored as 9.
        out += static_cast<char>(static_cast<uint8_t>(at(x, y) - prediction));
      }
    }
  }
  return out;
}

// Points at level k inside the picture's single buffer and reports that level's size through w and
// h.
uint8_t *level(const Picture &p, int k, int *w, int *h) {
  return p.pixels + chain_level_offset(p.width, p.height, p.channels, k, w, h);
}

// Takes a plain function pointer, so only lambdas without captures can be passed; the level chain
// is built before the picture is returned.
Picture make_picture(int w, int h, int channels, uint8_t (*value)(int x, int y, int c)) {
  Picture p = picture_alloc(w, h, channels);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int c = 0; c < channels; c++) p.pixels[(static_cast<size_t>(y) * w + x) * channels + c] = value(x, y, c);
  build_levels(p.pixels, w, h, channels, 0);
  return p;
}

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { hovl_reset_for_tests(); }
  void TearDown() override { hovl_reset_for_tests(); }
};

TEST_F(ImageTest, PredictiveImagesDecodeEveryPredictionCase) {
  // Values chosen so the left + above - corner prediction clamps both ways.
  std::vector<uint8_t> rgb = {10, 200, 30, 250, 5, 60, 0, 255, 128,
                              240, 0, 90, 255, 255, 1, 7, 9, 250};
  // At x=1, y=1 the red sample has left 240, above 250 and corner 10, so 480 clamps to 255 and the
  // residual is 0; green has 0 + 5 - 200, which clamps to 0, so 255 is stored.
  std::string path = put("a.h6", hpred_encode(rgb, 3, 2, 3, "\n# comment after the magic\n"));
  Picture p;
  ASSERT_EQ(read_with(hpred_read, path, &p, nullptr), 1);
  ASSERT_EQ(p.width, 3);
  ASSERT_EQ(p.height, 2);
  ASSERT_EQ(p.channels, 3);
  EXPECT_EQ(std::vector<uint8_t>(p.pixels, p.pixels + rgb.size()), rgb);
  int w, h;
  uint8_t *l1 = level(p, 1, &w, &h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  // Level 1 of a 3 x 2 picture is 1 x 1 and averages only the left 2 x 2 block, 755 / 4 = 188; the
  // third column is left out.
  EXPECT_EQ(l1[0], (10 + 250 + 240 + 255) / 4) << "2x2 block of the 3x2 picture";
  picture_free(&p);

  std::vector<uint8_t> rgba = {1, 2, 3, 4, 250, 251, 252, 253, 0, 0, 0, 0, 255, 255, 255, 255};
  path = put("b.h7", hpred_encode(rgba, 2, 2, 4, ""));
  ASSERT_EQ(read_with(hpred_read, path, &p, nullptr), 1);
  EXPECT_EQ(p.channels, 4);
  EXPECT_EQ(std::vector<uint8_t>(p.pixels, p.pixels + rgba.size()), rgba);
  picture_free(&p);

  // Cut short, and with a size no GPU takes: no picture, no crash.
  std::string whole = hpred_encode(rgb, 3, 2, 3, "");
  // Dropping the last four bytes leaves the raster short, so the reader must fail and leave
  // p.pixels null.
  path = put("c.h6", whole.substr(0, whole.size() - 4));
  EXPECT_EQ(read_with(hpred_read, path, &p, nullptr), 0);
  EXPECT_EQ(p.pixels, nullptr);
  // A header alone, with no raster behind it, claiming 10^10 texels.
  path = put("d.h6", "H6 100000 100000\n");
  EXPECT_EQ(read_with(hpred_read, path, &p, nullptr), 0);
}

TEST_F(ImageTest, NetpbmCommentsMaximaAndErrors) {
  Picture p;
  std::string error;
  // A text PPM with comments between the numbers and a maximum of 15.
  std::string path = put("a.ppm", "P3\n# made by hand\n2 # width\n1\n15\n15 0 0  # red\n 0 7 15\n");
  // A maximum of 15 rescales each sample by 255 / 15: 15 becomes 255 and 7 becomes 7 * 255 / 15 =
  // 119.
  ASSERT_EQ(read_with(ppm_read, path, &p, &error), 1) << error;
  EXPECT_EQ(p.pixels[0], 255);
  EXPECT_EQ(p.pixels[1], 0);
  EXPECT_EQ(p.pixels[4], 7 * 255 / 15);
  EXPECT_EQ(p.pixels[5], 255);
  picture_free(&p);

  std::string raw = "P6\n# binary\n2 2\n255\n";
  // Twelve binary samples 0, 20, ..., 220 fill the 2 x 2 RGB raster, so the last blue byte is 11 *
  // 20 = 220.
  for (int i = 0; i < 12; i++) raw += static_cast<char>(i * 20);
  path = put("b.ppm", raw);
  ASSERT_EQ(read_with(ppm_read, path, &p, &error), 1);
  EXPECT_EQ(p.pixels[11], 220);
  picture_free(&p);

  // Here the header fields share the magic's line; 500 out of 1000 scales to 127.
  std::string grey = "P2 3 1\n# maximum other than 255\n1000\n0 500 1000\n";
  path = put("a.pgm", grey);
  ASSERT_EQ(read_with(pgm_read, path, &p, &error), 1);
  EXPECT_EQ(p.channels, 1);
  EXPECT_EQ(p.pixels[0], 0);
  EXPECT_EQ(p.pixels[1], 500 * 255 / 1000);
  EXPECT_EQ(p.pixels[2], 255);
  picture_free(&p);

  // Raw samples: one byte each below a maximum of 255 (scaled, and clamped
  // above it), two bytes each, high byte first, above 255.
  std::string narrow = "P5 3 1 100\n";
  // 200 is above the maximum of 100 and ends as 255; 50 scales to 127.
  for (int v : {0, 50, 200}) narrow += static_cast<char>(v);
  ASSERT_EQ(read_with(pgm_read, put("c.pgm", narrow), &p, &error), 1) << error;
  EXPECT_EQ(p.pixels[0], 0);
  EXPECT_EQ(p.pixels[1], 50 * 255 / 100);
  EXPECT_EQ(p.pixels[2], 255);
  picture_free(&p);
  // The explicit length 16 covers the 12-byte header and two two-byte samples.
  ASSERT_EQ(read_with(pgm_read, put("d.pgm", std::string("P5 2 1 1000\n\x01\xf4\x03\xe8", 16)), &p, &error), 1);
  EXPECT_EQ(p.pixels[0], 500 * 255 / 1000);
  EXPECT_EQ(p.pixels[1], 255);
  picture_free(&p);

  // ppm_read does not accept P7, so parsing stops at the magic, before any size is read.
  EXPECT_EQ(read_with(ppm_read, put("c.ppm", "P7 2 2 255\n"), &p, &error), 0);
  EXPECT_EQ(error, "Can't parse PPM header");
  EXPECT_EQ(read_with(ppm_read, put("d.ppm", "P6 -2 2 255\n"), &p, &error), 0);
  EXPECT_EQ(error, "Can't get PPM dimensions");
  EXPECT_EQ(read_with(pgm_read, put("b.pgm", "P5 2 -1 255\n"), &p, &error), 0);
  EXPECT_EQ(error, "Can't get PGM dimensions");
  // 100000 x 100000 x 3 bytes would be 3 * 10^10, far beyond any texture.
  EXPECT_EQ(read_with(ppm_read, put("e.ppm", "P6 100000 100000 255\n"), &p, &error), 0)
      << "refused before anything is allocated";
  // A 4 x 4 RGB raster needs 48 bytes, but only 3 follow the header.
  EXPECT_EQ(read_with(ppm_read, put("f.ppm", "P6 4 4 255\nabc"), &p, &error), 0) << "truncated raster";
  EXPECT_EQ(p.pixels, nullptr);
}

TEST_F(ImageTest, LevelsAverageAndWeightByAlpha) {
  // RGB: the truncated mean of each 2 x 2 block.
  Picture p = picture_alloc(2, 2, 3);
  const uint8_t rgb[12] = {0, 10, 255, 1, 11, 255, 2, 12, 0, 4, 13, 0};
  memcpy(p.pixels, rgb, 12);
  build_levels(p.pixels, 2, 2, 3, 0);
  int w, h;
  uint8_t *l = level(p, 1, &w, &h);
  // Each channel is the integer mean of its four samples: (0 + 1 + 2 + 4) / 4 = 1, (10 + 11 + 12 +
  // 13) / 4 = 11 and (255 + 255 + 0 + 0) / 4 = 127.
  EXPECT_EQ(l[0], 1);
  EXPECT_EQ(l[1], 11);
  EXPECT_EQ(l[2], 127);
  picture_free(&p);

  // RGBA: one opaque red texel among clear blue ones keeps its colour;
  // alpha is the mean, or with the max-alpha rule the maximum.
  p = picture_alloc(2, 2, 4);
  // Colours are weighted by alpha, so only the opaque red texel contributes and red stays 255 with
  // blue 0, while the plain alpha mean is 255 / 4 = 63.
  const uint8_t rgba[16] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0};
  for (int max_alpha = 0; max_alpha < 2; max_alpha++) {
    memcpy(p.pixels, rgba, 16);
    build_levels(p.pixels, 2, 2, 4, max_alpha);
    l = level(p, 1, &w, &h);
    EXPECT_EQ(l[0], 255);
    EXPECT_EQ(l[2], 0);
    EXPECT_EQ(l[3], max_alpha ? 255 : 63);
  }
  // All clear, or all opaque: the plain mean.
  const uint8_t clear[16] = {200, 0, 0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // With every alpha zero the weights sum to nothing, so the unweighted mean is used: 200 / 4 = 50
  // and 100 / 4 = 25.
  memcpy(p.pixels, clear, 16);
  build_levels(p.pixels, 2, 2, 4, 0);
  EXPECT_EQ(level(p, 1, &w, &h)[0], 50);
  EXPECT_EQ(level(p, 1, &w, &h)[2], 25);
  picture_free(&p);

  // A strip: pairs are averaged along its length, down to 1 x 1.
  p = picture_alloc(4, 1, 3);
  const uint8_t strip[12] = {10, 0, 0, 20, 0, 0, 30, 0, 0, 41, 0, 0};
  memcpy(p.pixels, strip, 12);
  build_levels(p.pixels, 4, 1, 3, 0);
  l = level(p, 1, &w, &h);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  // Pairs average with truncation: (10 + 20) / 2 = 15 and (30 + 41) / 2 = 35, then (15 + 35) / 2 =
  // 25 at level 2.
  EXPECT_EQ(l[0], 15);
  EXPECT_EQ(l[3], 35);
  EXPECT_EQ(level(p, 2, &w, &h)[0], 25);
  EXPECT_EQ(p.levels, 3);
  // A 4 x 1 chain holds 4 + 2 + 1 texels of 3 bytes each, 21 bytes in all across its 3 levels.
  EXPECT_EQ(chain_bytes(4, 1, 3), static_cast<size_t>(3 * (4 + 2 + 1)));
  picture_free(&p);
}

TEST_F(ImageTest, CustomLevelsComeFromBelowTheBase) {
  // 256 x 384: the base is the top 256 x 256; level 1 (128 x 128) sits under
  // it at the left, level 2 (64) beside level 1, levels 3.. stacked under it.
  Picture p = picture_alloc(256, 384, 3);
  memset(p.pixels, 0, static_cast<size_t>(256) * 384 * 3);
  struct Region {
    int x, y, size, colour;
  };
  // Each region gets its own red value and only channel 0 is painted, so a level read with the
  // wrong offset or size shows another region's colour or zero.
  const Region regions[] = {{0, 0, 256, 10}, {0, 256, 128, 20}, {128, 256, 64, 30}, {128, 320, 32, 40}, {128, 352, 16, 50},
                            {128, 368, 8, 60}, {128, 376, 4, 70}, {128, 380, 2, 80}, {128, 382, 1, 90}};
  for (const Region &r : regions)
    for (int y = r.y; y < r.y + r.size; y++)
      for (int x = r.x; x < r.x + r.size; x++) p.pixels[(static_cast<size_t>(y) * 256 + x) * 3] = static_cast<uint8_t>(r.colour);
  // On success the picture is cropped to its 256 x 256 base and the regions become levels 0 to 8
  // of its chain.
  ASSERT_EQ(take_custom_levels(&p), 1);
  EXPECT_EQ(p.width, 256);
  EXPECT_EQ(p.height, 256);
  for (int k = 0; k < 9; k++) {
    int w, h;
    uint8_t *l = level(p, k, &w, &h);
    EXPECT_EQ(w, 256 >> k);
    EXPECT_EQ(l[0], regions[k].colour) << "level " << k;
    // Checking the last texel as well as the first shows that each level covers exactly its own
    // square and nothing of a neighbour.
    EXPECT_EQ(l[(static_cast<size_t>(h - 1) * w + (w - 1)) * 3], regions[k].colour) << "level " << k << " far corner";
  }
  picture_free(&p);

  Picture odd = picture_alloc(256, 300, 3);
  // The base height follows the same two-thirds rule that maps 384 rows to 256.
  EXPECT_EQ(take_custom_levels(&odd), 0) << "its base of 200 rows is not a power of two";
  EXPECT_EQ(odd.height, 300) << "left as it was";
  picture_free(&odd);
}

TEST_F(ImageTest, PreparationResamplesReducesAndKeepsDetail) {
  // Red holds the column and green the row, so each resampled texel shows which source texel it
  // came from.
  Picture p = make_picture(100, 60, 3, [](int x, int y, int c) { return static_cast<uint8_t>(c == 0 ? x : y); });
  // Here 100 becomes 64 and 60 becomes 32, and each output texel takes the nearest source texel:
  // column 63 reads source column 63 * 100 / 64 = 98, and row 31 reads row 31 * 60 / 32 = 58.
  EXPECT_EQ(resample_to_power_of_two(&p, 0), 1);
  EXPECT_EQ(p.width, 64);
  EXPECT_EQ(p.height, 32);
  EXPECT_EQ(p.pixels[(static_cast<size_t>(10) * 64 + 63) * 3], 63 * 100 / 64) << "nearest source column";
  EXPECT_EQ(p.pixels[(static_cast<size_t>(31) * 64) * 3 + 1], 31 * 60 / 32) << "nearest source row";
  // A 64 x 32 chain runs 64, 32, 16, 8, 4, 2, 1 along its longer side, seven levels.
  EXPECT_EQ(p.levels, 7);
  picture_free(&p);

  // Upscaled twice from 128 x 128 with the rebuilding filter itself: the two
  // top levels add nothing and go.
  Picture small = make_picture(128, 128, 3, [](int x, int y, int c) {
    return static_cast<uint8_t>(128 + 60 * std::sin(x * 0.2 + c) * std::cos(y * 0.15));
  });
  // big starts as a shallow copy that shares small's buffer, which is why the loop frees big only
  // once it owns a buffer of its own.
  Picture big = small;
  for (int step = 0; step < 2; step++) {
    Picture up = picture_alloc(big.width * 2, big.height * 2, 3);
    int W = up.width, w = big.width;
    auto src = [&](int x, int y, int c) { return static_cast<int>(big.pixels[(static_cast<size_t>(y) * w + x) * 3 + c]); };
    for (int y = 0; y < W; y++)
      for (int x = 0; x < W; x++)
        for (int c = 0; c < 3; c++) {
          // Each output texel mixes its source texel 3:1 with the neighbour on its side, right for
          // odd x and left for even, clamped at the edges; the row mix uses w as its bound because
          // the pictures are square.
          int sx = x / 2, nx = x & 1 ? std::min(sx + 1, w - 1) : std::max(sx - 1, 0);
          int sy = y / 2, ny = y & 1 ? std::min(sy + 1, w - 1) : std::max(sy - 1, 0);
          int a = (3 * src(sx, sy, c) + src(nx, sy, c)) / 4, b = (3 * src(sx, ny, c) + src(nx, ny, c)) / 4;
          up.pixels[(static_cast<size_t>(y) * W + x) * 3 + c] = static_cast<uint8_t>((3 * a + b) / 4);
        }
    // Levels are rebuilt at each step, so the upscaled picture carries a full chain just as
    // make_picture's pictures do.
    build_levels(up.pixels, W, W, 3, 0);
    if (big.pixels != small.pixels) picture_free(&big);
    big = up;
  }
  picture_free(&small);
  EXPECT_EQ(big.width, 512);
  // Both doubled levels are found to add nothing and are removed, leaving 512 >> 2 = 128.
  EXPECT_EQ(reduce_redundancy(&big), 2);
  EXPECT_EQ(big.width, 128);
  picture_free(&big);

  unsigned seed = 12345;
  // A captureless lambda can't name the local seed but may use a static variable, so the generator
  // state is reached through this static pointer.
  static unsigned *s = &seed;
  Picture sharp = make_picture(512, 512, 3, [](int, int, int) {
    *s = *s * 1103515245u + 12345u;
    // Each call advances a linear congruential state and returns its top byte, so the samples are
    // noise with detail at every level.
    return static_cast<uint8_t>(*s >> 24);
  });
  // Noise keeps detail in its top levels, so nothing is removed.
  EXPECT_EQ(reduce_redundancy(&sharp), 0);
  EXPECT_EQ(sharp.width, 512);
  // Detail reduction stops once a side is 128.
  EXPECT_EQ(reduce_detail(&sharp, 4), 2);
  EXPECT_EQ(sharp.width, 128);
  picture_free(&sharp);
}

TEST_F(ImageTest, BorderColourIsTheFullestEdgeBin) {
  // Green edges with a red top-left corner; the corner counts twice, but the
  // green pixels outnumber it.
  Picture p = make_picture(8, 8, 3, [](int x, int y, int c) {
    // The corner lies on both the top and the left edge, which is why it is counted twice.
    if (x == 0 && y == 0) return static_cast<uint8_t>(c == 0 ? 255 : 0);
    if (x > 0 && x < 7 && y > 0 && y < 7) return static_cast<uint8_t>(c == 2 ? 255 : 0);  // blue inside
    return static_cast<uint8_t>(c == 1 ? 200 : 30);
  });
  float rgba[4];
  border_colour(&p, rgba);
  // Each channel is binned into eight steps by value * 7 / 255, and the winning bin is mapped back
  // over 7: 30 falls in bin 0 and 200 in bin 5, giving 0 and 5 / 7; alpha comes back as 0 for this
  // three-channel picture.
  EXPECT_FLOAT_EQ(rgba[0], (30 * 7 / 255) / 7.0f);
  EXPECT_FLOAT_EQ(rgba[1], (200 * 7 / 255) / 7.0f);
  EXPECT_FLOAT_EQ(rgba[2], (30 * 7 / 255) / 7.0f);
  EXPECT_FLOAT_EQ(rgba[3], 0.0f);
  picture_free(&p);
}

// Writes an 8-bit PNG of the given libpng format with the simplified API.
void write_simple_png(const std::string &path, int w, int h, png_uint_32 format, const std::vector<uint8_t> &pixels) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = format;
  // ASSERT_TRUE in a void helper returns only from the helper; the failure is recorded, but the
  // calling test goes on.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
}

TEST_F(ImageTest, PngGreyWideningAndRoundTrips) {
  std::string dir = make_temp_dir("png");
  // 8-bit grey widens by repeating the byte.
  write_simple_png(dir + "/g8.png", 2, 1, PNG_FORMAT_GRAY, {0x12, 0xff});
  int w = 0, h = 0;
  // 0x12 becomes 0x1212, the byte times 257, so 0xff maps to 0xffff.
  uint16_t *samples = png_read_grey16((dir + "/g8.png").c_str(), &w, &h);
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(samples[0], 0x1212);
  EXPECT_EQ(samples[1], 0xffff);
  tracked_free(samples);
  // Colour becomes grey; equal channels stay what they were.
  write_simple_png(dir + "/rgb.png", 1, 1, PNG_FORMAT_RGB, {0x40, 0x40, 0x40});
  samples = png_read_grey16((dir + "/rgb.png").c_str(), &w, &h);
  ASSERT_NE(samples, nullptr);
  // The tolerance of 0x101 allows one 8-bit step of rounding in the colour-to-grey conversion.
  EXPECT_NEAR(samples[0], 0x4040, 0x101);
  tracked_free(samples);

  // 16-bit grey written and read back exactly, in host order.
  const uint16_t heights[6] = {0, 1, 0x1234, 0x8000, 0xfedc, 0xffff};
  // The samples span both extremes and use both bytes, so a swapped byte order or a lost bit would
  // change at least one value.
  ASSERT_EQ(png_write_grey16((dir + "/h.png").c_str(), heights, 3, 2), 1);
  samples = png_read_grey16((dir + "/h.png").c_str(), &w, &h);
  ASSERT_NE(samples, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(std::vector<uint16_t>(samples, samples + 6), std::vector<uint16_t>(heights, heights + 6));
  tracked_free(samples);

  // RGB from a bottom-first buffer comes out upright.
  std::vector<uint8_t> frame(5 * 3 * 3);
  // Setting sample i to i * 7 makes every row different, so any mix-up in row order fails the
  // compare.
  for (size_t i = 0; i < frame.size(); i++) frame[i] = static_cast<uint8_t>(i * 7);
  std::string shot = dir + "/shot.png";
  ASSERT_EQ(png_write_rgb(shot.c_str(), frame.data(), 5, 3), 1);
  EXPECT_FALSE(file_exists(shot + ".tmp")) << "written under a temporary name and renamed";
  Picture p;
  ASSERT_EQ(read_png(shot, &p), 1);
  ASSERT_EQ(p.width, 5);
  ASSERT_EQ(p.height, 3);
  ASSERT_EQ(p.channels, 3);
  // Row y of the file must equal row 2 - y of the buffer, each row being 5 * 3 = 15 bytes.
  for (int y = 0; y < 3; y++)
    EXPECT_EQ(0, memcmp(p.pixels + y * 15, frame.data() + (2 - y) * 15, 15)) << "row " << y;
  picture_free(&p);

  // An outside reader agrees that the file is a valid PNG: every chunk's CRC
  // checks and the image data inflates to the raster's size.
  std::string check = "python3 -c \"\n"
                      "import struct, zlib, sys\n"
                      "d = open('" + shot + "', 'rb').read()\n"
                      "assert d[:8] == b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n'\n"
                      "i, idat = 8, b''\n"
                      "while i < len(d):\n"
                      "    n, t = struct.unpack('>I4s', d[i:i+8])\n"
                      "    body = d[i+8:i+8+n]\n"
                      "    assert struct.unpack('>I', d[i+8+n:i+12+n])[0] == zlib.crc32(t + body)\n"
                      "    if t == b'IHDR': assert struct.unpack('>IIBB', body[:10]) == (5, 3, 8, 2)\n"
                      "    if t == b'IDAT': idat += body\n"
                      "    i += 12 + n\n"
                      "assert len(zlib.decompress(idat)) == 3 * (1 + 5 * 3)\n"
                      "\"";
  // The script checks the signature, each chunk's CRC over its type and body, IHDR's width 5,
  // height 3, bit depth 8 and colour type 2 for RGB, and that the joined IDAT data inflates to 3
  // rows of one filter byte plus 15 sample bytes. C++ and then the shell each remove one level of
  // the doubled backslashes before Python sees them. system returns 0 only when python3 runs and
  // the script exits cleanly.
  EXPECT_EQ(system(check.c_str()), 0);
}

TEST_F(ImageTest, PngTransparencyTextAndDamage) {
  std::string dir = make_temp_dir("pngt");
  // Grey with alpha becomes RGBA.
  write_simple_png(dir + "/ga.png", 2, 2, PNG_FORMAT_GA, {10, 255, 20, 0, 30, 128, 40, 64});
  Picture p;
  ASSERT_EQ(read_png(dir + "/ga.png", &p), 1);
  EXPECT_EQ(p.channels, 4);
  // Input pixels are a grey byte then an alpha byte; the second pixel, grey 20 with alpha 0,
  // becomes 20, 20, 20, 0 at bytes 4 to 7.
  EXPECT_EQ(p.pixels[4], 20);
  EXPECT_EQ(p.pixels[6], 20);
  EXPECT_EQ(p.pixels[7], 0);
  picture_free(&p);

  // A file cut short, and one whose image data is damaged: no picture.
  std::vector<uint8_t> noise(64 * 64 * 3);
  // Multiplicative hashing gives bytes that barely compress, so the file is large enough that its
  // halfway point and bytes 60 to 89 lie past the signature and header.
  for (size_t i = 0; i < noise.size(); i++) noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  write_simple_png(dir + "/n.png", 64, 64, PNG_FORMAT_RGB, noise);
  std::string bytes = read_text_file(dir + "/n.png");
  write_text_file(dir + "/short.png", bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(read_png(dir + "/short.png", &p), 0);
  EXPECT_EQ(p.pixels, nullptr);
  std::string damaged = bytes;
  for (size_t i = 60; i < 90; i++) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
  write_text_file(dir + "/bad.png", damaged);
  EXPECT_EQ(read_png(dir + "/bad.png", &p), 0);
  write_text_file(dir + "/not.png", "GIF89a this is not a PNG");
  EXPECT_EQ(read_png(dir + "/not.png", &p), 0);

  // A header claiming 100000 x 100000 pixels is refused, not allocated.
  std::string huge = bytes.substr(0, 33);
  // Writes v big-endian at offset at; the first 33 bytes are the 8-byte signature and the 25-byte
  // IHDR chunk, whose width sits at 16 and height at 20.
  auto be32 = [&](size_t at, uint32_t v) {
    for (int k = 0; k < 4; k++) huge[at + k] = static_cast<char>(v >> (24 - 8 * k));
  };
  be32(16, 100000);
  be32(20, 100000);
  // The CRC covers the chunk type and its 13 data bytes, 17 bytes from offset 12, and is stored at
  // 29, so the header stays valid and only its size can get it refused.
  uLong crc = crc32(0, reinterpret_cast<const Bytef *>(huge.data() + 12), 17);
  be32(29, static_cast<uint32_t>(crc));
  write_text_file(dir + "/huge.png", huge + bytes.substr(33));
  EXPECT_EQ(read_png(dir + "/huge.png", &p), 0);

  // A text chunk that claims 1.8 GB in a file of a few hundred bytes is
  // refused before anything is allocated for it.
  std::string claim = bytes.substr(0, 33) + std::string("\x70\x00\x00\x00tEXtComment", 15) + "x";
  // The chunk is spliced in right after IHDR: a big-endian length, the type tEXt and a few bytes
  // of keyword, far short of the length it declares.
  write_text_file(dir + "/claim.png", claim + bytes.substr(33));
  DataFile *file = dfile_open((dir + "/claim.png").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char error[image_error_size] = "";
  // png_read is called directly so that its error text can be checked.
  EXPECT_EQ(png_read(file, &p, nullptr, error), 0);
  dfile_close(file);
  EXPECT_NE(strstr(error, "past the end"), nullptr) << error;
  EXPECT_EQ(p.pixels, nullptr);
}

TEST_F(ImageTest, AnimationStepsAndSkinLists) {
  int sequence[3] = {4, 7, 9};
  Animation a = {};
  a.length = 3;
  a.tics_per_step = 10;
  a.start_tic = 100;
  a.sequence = sequence;
  // The frame is sequence[(tic - start_tic) / tics_per_step]: tic 109 is step 0 and 110 is step 1,
  // and tics before the start give step 0.
  EXPECT_EQ(animation_frame_at(&a, 50), 4) << "before its start: the first entry";
  EXPECT_EQ(animation_frame_at(&a, 109), 4);
  EXPECT_EQ(animation_frame_at(&a, 110), 7);
  EXPECT_EQ(animation_frame_at(&a, 120), 9) << "sequence[2] from start + 20";
  EXPECT_EQ(animation_frame_at(&a, 5000), 9) << "a one-shot animation stops on its last entry";
  a.loop = 1;
  // With loop set the step wraps modulo the length: 130 is step 3, giving entry 0, and 145 is step
  // 4, giving entry 1.
  EXPECT_EQ(animation_frame_at(&a, 130), 4);
  EXPECT_EQ(animation_frame_at(&a, 145), 7);

  const char *names[] = {"rider_body-red.png",   "rider_body-red_norm.png", "rider_body-blue_spec.png",
                         "gear/rider_body-x.png.scram", "rider_body-y_spec.png.scram", "rider_helmet-z.png",
                         "x/rider_body-gz.png.gz", "rider_body-notes.txt", "other-rider_body-q.png", nullptr};
  const char **paths, **labels;
  // Of these names, only those whose base name starts with the prefix and ends in .png, .png.scram
  // or .png.gz count; the _norm and _spec variants, the .txt file and a prefix found inside a base
  // name are skipped.
  int count = texture_choices_from(names, "rider_body-", &paths, &labels);
  // Four entries: a default with no path first, then red, x and gz in the order their names
  // appear.
  ASSERT_EQ(count, 4);
  EXPECT_STREQ(labels[0], "default");
  EXPECT_EQ(paths[0], nullptr);
  EXPECT_STREQ(labels[1], "red");
  EXPECT_STREQ(paths[1], "@rider_body-red.png");
  EXPECT_STREQ(labels[2], "x");
  EXPECT_STREQ(paths[2], "@gear/rider_body-x.png") << "the path drops .scram";
  EXPECT_STREQ(labels[3], "gz");
  // The path keeps .png but drops .gz, as it drops .scram, and every kept path gets a leading @.
  EXPECT_STREQ(paths[3], "@x/rider_body-gz.png");
  tracked_free(paths);
  tracked_free(labels);
}

}  // namespace
