// Pictures read back from the GL or from a window, and the measures the tests take of
// them: where the teapot is, which colours it is drawn in, which side is brightest.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator<(const Rgb& other) const;
  bool operator==(const Rgb& other) const;
  bool isBlack() const { return r == 0 && g == 0 && b == 0; }
  int luminance() const { return 299 * r + 587 * g + 114 * b; }
};

// Rows run from the top of the picture down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  const Rgb& at(int x, int y) const { return pixels[y * width + x]; }
};

struct PictureStats {
  long coverage = 0;                // pixels that are not black: the teapot
  double centreX = 0, centreY = 0;  // centre of the teapot's bounding box
  double meanX = 0;                 // the teapot's pixels' mean x
  std::map<Rgb, long> histogram;    // the teapot's pixels by colour
  bool cornersBlack = false;

  // Share of the teapot's pixels taken by its `count` commonest colours.
  double shareOfCommonest(int count) const;
  // Colours that each take at least `share` of the teapot.
  std::vector<Rgb> bands(double share) const;
};

PictureStats measure(const Picture& picture);

// Centroid of the pixels of exactly this colour.
void centroidOf(const Picture& picture, const Rgb& colour, double& x, double& y);

// The binary PPMs (P6, 8 bits a channel, # comments allowed in the header) that follow one
// another in a stream, as xwdtopnm writes a window's picture and apitrace its snapshots;
// reading stops at the first that is not whole.
std::vector<Picture> readPpms(std::istream& in);

// Pixels that differ between two pictures of the same size.
long differingPixels(const Picture& a, const Picture& b);

// Checks, as test expectations, that a picture shows the toon teapot: centred on black, in
// a few flat coloured bands, the brightest on the side that faces the light (the right).
void expectToonPicture(const Picture& picture, const std::string& what);

// A picture with its alpha (0 transparent, 255 opaque), rows from the top down, 4 bytes a
// pixel: red, green, blue, alpha.
struct RgbaPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  int alpha(int x, int y) const { return rgba[(y * width + x) * 4 + 3]; }
};

// A PAM of tuple type RGB_ALPHA, 8 bits a sample, as pngtopam -alphapam writes it; an empty
// picture when the bytes are not one.
RgbaPicture readRgbaPam(const std::string& bytes);

// The pixels of an icon that are shown (alpha above 0) but lie apart from the teapot's
// silhouette, the largest region of shown pixels joined edge to edge: as "x,y", row by row.
std::vector<std::string> strayIconPixels(const RgbaPicture& icon);

// Checks, as test expectations, that an icon of the program shows the teapot on a
// transparent background: every pixel outside its silhouette fully transparent (none
// apart from it, strayIconPixels), its corners and a good part of it transparent, a good
// part opaque, and no dark fringe, that is its edge pixels about as bright as the teapot's
// inside (an edge smoothed against black is a fifth as bright).
void expectIconClearAroundTheTeapot(const RgbaPicture& icon, const std::string& what);
