// The measures of a picture, and the readers of netpbm's PPM and PAM files that the tests'
// captures and the icon tools give.
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

// Orders by red, then green, then blue, so two colours are equivalent in this order exactly when
// operator== holds.
bool Rgb::operator<(const Rgb& other) const {
  return std::tie(r, g, b) < std::tie(other.r, other.g, other.b);
}

bool Rgb::operator==(const Rgb& other) const {
  return r == other.r && g == other.g && b == other.b;
}

// Sorting through reverse iterators puts the largest counts first. With counts of 50, 30 and 20
// and a coverage of 100, the commonest two give 0.8; fewer colours than count are simply all
// summed, and no coverage gives 0.
double PictureStats::shareOfCommonest(int count) const {
  std::vector<long> counts;
  for (const auto& entry : histogram) {
    counts.push_back(entry.second);
  }
  std::sort(counts.rbegin(), counts.rend());
  long sum = 0;
  for (int i = 0; i < count && i < static_cast<int>(counts.size()); ++i) {
    sum += counts[i];
  }
  return coverage > 0 ? static_cast<double>(sum) / coverage : 0.0;
}

std::vector<Rgb> PictureStats::bands(double share) const {
  std::vector<Rgb> result;
  for (const auto& entry : histogram) {
    // The share is of the drawn pixels, not of the whole picture: with a coverage of 1000 and a
    // share of 0.02, a colour needs at least 20 pixels.
    if (entry.second >= share * coverage) {
      result.push_back(entry.first);
    }
  }
  return result;
}

// Counts every pixel that is not black as drawn. The centre is the middle of the box around those
// pixels, while meanX averages their columns, so the two differ for a lopsided shape.
PictureStats measure(const Picture& picture) {
  PictureStats stats;
  // The limits start beyond the opposite sides, so the first drawn pixel sets all four.
  int minX = picture.width, minY = picture.height, maxX = -1, maxY = -1;
  double sumX = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgb& pixel = picture.at(x, y);
      if (pixel.isBlack()) {
        continue;
      }
      ++stats.coverage;
      ++stats.histogram[pixel];
      sumX += x;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  if (stats.coverage > 0) {
    // Columns 100 to 499 give 299.5. Without a drawn pixel the limits mean nothing, hence the
    // check.
    stats.centreX = (minX + maxX) / 2.0;
    stats.centreY = (minY + maxY) / 2.0;
    stats.meanX = sumX / stats.coverage;
  }
  const int w = picture.width - 1, h = picture.height - 1;
  stats.cornersBlack = picture.at(0, 0).isBlack() && picture.at(w, 0).isBlack() &&
                       picture.at(0, h).isBlack() && picture.at(w, h).isBlack();
  return stats;
}

// Averages the positions of the pixels of exactly this colour. A colour that does not occur gives
// 0, 0, which is also a real position; expectToonPicture passes only colours taken from the
// picture's own histogram.
void centroidOf(const Picture& picture, const Rgb& colour, double& x, double& y) {
  double sumX = 0, sumY = 0;
  long count = 0;
  for (int py = 0; py < picture.height; ++py) {
    for (int px = 0; px < picture.width; ++px) {
      if (picture.at(px, py) == colour) {
        sumX += px;
        sumY += py;
        ++count;
      }
    }
  }
  x = count > 0 ? sumX / count : 0;
  y = count > 0 ? sumY / count : 0;
}

namespace {

// The next number in a PPM header, past white space and comment lines.
bool readHeaderNumber(std::istream& in, int& number) {
  // Loops because several comment lines may follow one another, with white space between them. At
  // the end of the input peek does not give '#', and the extraction below then fails.
  for (;;) {
    in >> std::ws;
    if (in.peek() != '#') {
      break;
    }
    std::string comment;
    std::getline(in, comment);
  }
  return static_cast<bool>(in >> number);
}

}  // namespace

// Reads pictures that follow one another in one stream, until the input ends or something other
// than a complete P6 picture with a maximum of 255 comes. The pictures read before that are still
// returned.
std::vector<Picture> readPpms(std::istream& in) {
  std::vector<Picture> pictures;
  for (;;) {
    std::string magic;
    Picture picture;
    int maximum = 0;
    if (!(in >> magic) || magic != "P6" || !readHeaderNumber(in, picture.width) ||
        !readHeaderNumber(in, picture.height) || !readHeaderNumber(in, maximum) || maximum != 255 ||
        picture.width <= 0 || picture.height <= 0) {
      return pictures;
    }
    in.get();  // the one white space character before the pixels
    // Three bytes a pixel; the cast comes first so that the whole product is worked out in size_t
    // rather than int.
    std::vector<char> bytes(static_cast<std::size_t>(picture.width) * picture.height * 3);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
      return pictures;
    }
    picture.pixels.resize(bytes.size() / 3);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
      picture.pixels[i] =
          Rgb{static_cast<std::uint8_t>(bytes[3 * i]), static_cast<std::uint8_t>(bytes[3 * i + 1]),
              static_cast<std::uint8_t>(bytes[3 * i + 2])};
    }
    pictures.push_back(std::move(picture));
  }
}

// Pairs the pixels by index up to the end of the shorter picture, so the count tells of places in
// the picture only where both have the same width and height.
long differingPixels(const Picture& a, const Picture& b) {
  long count = 0;
  for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    if (!(a.pixels[i] == b.pixels[i])) {
      ++count;
    }
  }
  return count;
}

void expectToonPicture(const Picture& picture, const std::string& what) {
  const PictureStats stats = measure(picture);
  EXPECT_TRUE(stats.cornersBlack) << what;
  const double total = static_cast<double>(picture.width) * picture.height;
  // For a picture of 600 by 600 the drawn pixels must number more than 18000 and fewer than
  // 180000, and the box's centre must lie within 60 pixels of 300 both ways.
  EXPECT_GT(stats.coverage, 0.05 * total) << what;
  EXPECT_LT(stats.coverage, 0.5 * total) << what;
  EXPECT_NEAR(stats.centreX, picture.width / 2.0, 0.1 * picture.width) << what;
  EXPECT_NEAR(stats.centreY, picture.height / 2.0, 0.1 * picture.height) << what;

  // Flat bands: a handful of exact colours make nearly the whole teapot.
  const std::vector<Rgb> bands = stats.bands(0.02);
  EXPECT_GE(bands.size(), 3u) << what;
  EXPECT_GE(stats.shareOfCommonest(6), 0.9) << what;
  for (const Rgb& band : bands) {
    // The gap between the strongest and the weakest channel: 200, 180, 170 gives 30 and passes,
    // 90, 80, 75 gives 15 and counts as grey.
    const int spread = std::max({band.r, band.g, band.b}) - std::min({band.r, band.g, band.b});
    EXPECT_GT(spread, 20) << what << ": a band is grey";
  }
  // On an empty list max_element and min_element return the end, which must not be dereferenced.
  ASSERT_FALSE(bands.empty());

  // The light comes from the right (eye x = 1): the brightest band sits right of the
  // teapot's centre and the darkest left of it.
  auto byLuminance = [](const Rgb& a, const Rgb& b) { return a.luminance() < b.luminance(); };
  const Rgb brightest = *std::max_element(bands.begin(), bands.end(), byLuminance);
  const Rgb darkest = *std::min_element(bands.begin(), bands.end(), byLuminance);
  double brightX = 0, brightY = 0, darkX = 0, darkY = 0;
  centroidOf(picture, brightest, brightX, brightY);
  centroidOf(picture, darkest, darkX, darkY);
  // Set against meanX, not centreX, since the band's own position is a mean over pixels too.
  EXPECT_GT(brightX, stats.meanX) << what;
  EXPECT_LT(darkX, stats.meanX) << what;
}

// Takes the header as pairs of key and value between the magic and ENDHDR. Whatever is not 8-bit
// RGBA, or is cut short, returns before the picture is filled in.
RgbaPicture readRgbaPam(const std::string& bytes) {
  RgbaPicture picture;
  const std::size_t end = bytes.find("ENDHDR\n");
  if (bytes.rfind("P7\n", 0) != 0 || end == std::string::npos) return picture;
  std::istringstream header(bytes.substr(3, end - 3));
  std::string key, value, tupleType;
  int depth = 0, maximum = 0, width = 0, height = 0;
  while (header >> key >> value) {
    if (key == "WIDTH") width = std::stoi(value);
    if (key == "HEIGHT") height = std::stoi(value);
    if (key == "DEPTH") depth = std::stoi(value);
    if (key == "MAXVAL") maximum = std::stoi(value);
    if (key == "TUPLTYPE") tupleType = value;
  }
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  // 7 is the length of "ENDHDR\n"; the pixels begin right after it.
  const std::size_t start = end + 7;
  if (tupleType != "RGB_ALPHA" || depth != 4 || maximum != 255 || width <= 0 || height <= 0 ||
      bytes.size() < start + size) {
    return picture;
  }
  picture.width = width;
  picture.height = height;
  picture.rgba.assign(bytes.begin() + start, bytes.begin() + start + size);
  return picture;
}

// Takes the largest connected region of shown pixels as the teapot and lists the pixels of all
// other regions as "x,y". Alpha alone decides what is shown, and pixels that touch only at a
// corner are not connected.
std::vector<std::string> strayIconPixels(const RgbaPicture& icon) {
  const int w = icon.width, h = icon.height;
  // Each shown pixel's region, found by a flood over the pixels that share an edge.
  std::vector<int> region(static_cast<std::size_t>(w) * h, -1);
  std::vector<long> sizes;
  for (int start = 0; start < w * h; ++start) {
    if (icon.rgba[start * 4 + 3] == 0 || region[start] >= 0) continue;
    const int label = static_cast<int>(sizes.size());
    std::vector<int> stack{start};
    // Labelled when pushed, not when popped, so no pixel gets onto the stack twice and size counts
    // each once.
    region[start] = label;
    long size = 0;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      ++size;
      const int x = at % w, y = at / w;
      for (const auto& [nx, ny] : {std::pair{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}}) {
        const int near = ny * w + nx;
        // The column checks keep the flood from wrapping: right of the last column, near would be
        // the first pixel of the next row. They also stand before region is indexed.
        if (nx >= 0 && ny >= 0 && nx < w && ny < h && region[near] < 0 &&
            icon.rgba[near * 4 + 3] != 0) {
          region[near] = label;
          stack.push_back(near);
        }
      }
    }
    sizes.push_back(size);
  }
  // Of equally large regions the one met first, row by row, wins. In a wholly clear icon sizes is
  // empty and this is 0, but no pixel has a region, so nothing is listed.
  const long teapot = std::max_element(sizes.begin(), sizes.end()) - sizes.begin();
  std::vector<std::string> stray;
  for (int at = 0; at < w * h; ++at) {
    if (region[at] >= 0 && region[at] != teapot) {
      stray.push_back(std::to_string(at % w) + "," + std::to_string(at / w));
    }
  }
  return stray;
}

void expectIconClearAroundTheTeapot(const RgbaPicture& icon, const std::string& what) {
  // Stops here for a picture that was not read, as the corners and shares below need pixels.
  ASSERT_GT(icon.width, 0) << what << ": no picture with alpha";
  const std::vector<std::string> stray = strayIconPixels(icon);
  std::string listed;
  for (const std::string& pixel : stray) listed += " " + pixel;
  EXPECT_TRUE(stray.empty()) << what << ": " << stray.size()
                             << " pixels shown apart from the teapot:" << listed;
  const int w = icon.width, h = icon.height;
  for (const auto& [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
    EXPECT_EQ(icon.alpha(x, y), 0) << what << ": corner " << x << "," << y << " is not clear";
  long clear = 0, opaque = 0;
  double edgeLight = 0, insideLight = 0;
  long edges = 0, inside = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int a = icon.alpha(x, y);
      clear += a == 0;
      opaque += a == 255;
      if (a == 0) continue;
      const std::uint8_t* p = &icon.rgba[(y * w + x) * 4];
      const Rgb colour{p[0], p[1], p[2]};
      // A pixel is at the edge when it is partly transparent, lies on the icon's border or has a
      // clear neighbour.
      bool edge = a < 255;
      for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const int nx = x + dx, ny = y + dy;
        edge = edge || nx < 0 || ny < 0 || nx >= w || ny >= h || icon.alpha(nx, ny) == 0;
      }
      (edge ? edgeLight : insideLight) += colour.luminance();
      ++(edge ? edges : inside);
    }
  }
  const double pixels = static_cast<double>(w) * h;
  EXPECT_GT(clear / pixels, 0.3) << what << ": too little of it is transparent";
  EXPECT_GT(opaque / pixels, 0.25) << what << ": too little of it is opaque";
  // Both counts are divisors in the comparison below, so a zero must stop the check here.
  ASSERT_GT(edges, 0) << what;
  ASSERT_GT(inside, 0) << what;
  // Compares mean luminances: an edge of 90 around an inside of 120 gives 0.75 and passes, an edge
  // of 60 gives 0.5 and fails.
  EXPECT_GT((edgeLight / edges) / (insideLight / inside), 0.6)
      << what << ": its edge is dark, smoothed against black";
}
