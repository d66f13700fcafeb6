// Draws the output asset's 128 x 128 icon (a camera lens sending waves, on
// a rounded dark square) and writes it as PNG. Usage: draw_icon OUT.png
#include <lodepng.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 128;
constexpr int kSamples = 4;  // per axis: 16 samples a pixel smooth the edges

struct Rgba {
  double r, g, b, a;
};

// Inside a rounded square of corner radius r with a margin m.
bool InRoundedSquare(double x, double y, double m, double r) {
  double lo = m + r, hi = kSize - m - r;
  double dx = x < lo ? lo - x : (x > hi ? x - hi : 0);
  double dy = y < lo ? lo - y : (y > hi ? y - hi : 0);
  return x >= m && x <= kSize - m && y >= m && y <= kSize - m && dx * dx + dy * dy <= r * r;
}

// The colour of one sample point, or a transparent one outside the icon.
Rgba Sample(double x, double y) {
  if (!InRoundedSquare(x, y, 4, 22)) return {0, 0, 0, 0};
  const Rgba background{0.12, 0.17, 0.23, 1};
  const Rgba lens{0.93, 0.95, 0.97, 1};
  const Rgba pupil{0.12, 0.17, 0.23, 1};
  const Rgba wave{0.98, 0.55, 0.13, 1};
  const double cx = 46, cy = 64;
  double d = std::hypot(x - cx, y - cy);
  if (d <= 9) return pupil;
  if (d <= 22) return lens;
  // Three arcs to the right of the lens, within +-40 degrees.
  double angle = std::atan2(y - cy, x - cx);
  if (std::fabs(angle) <= 0.7) {
    for (double radius : {34.0, 48.0, 62.0}) {
      if (std::fabs(d - radius) <= 4) return wave;
    }
  }
  return background;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  std::vector<unsigned char> pixels(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      Rgba sum{0, 0, 0, 0};
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          Rgba s = Sample(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples);
          sum.r += s.r * s.a;
          sum.g += s.g * s.a;
          sum.b += s.b * s.a;
          sum.a += s.a;
        }
      }
      unsigned char* p = &pixels[(y * kSize + x) * 4];
      double n = kSamples * kSamples;
      double a = sum.a / n;
      p[0] = static_cast<unsigned char>(std::lround(a > 0 ? 255 * sum.r / sum.a : 0));
      p[1] = static_cast<unsigned char>(std::lround(a > 0 ? 255 * sum.g / sum.a : 0));
      p[2] = static_cast<unsigned char>(std::lround(a > 0 ? 255 * sum.b / sum.a : 0));
      p[3] = static_cast<unsigned char>(std::lround(255 * a));
    }
  }
  unsigned error = lodepng::encode(argv[1], pixels, kSize, kSize);
  if (error) {
    std::fprintf(stderr, "draw_icon: cannot write %s: %s\n", argv[1], lodepng_error_text(error));
    return 1;
  }
  return 0;
}
