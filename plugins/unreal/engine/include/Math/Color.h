/*
 * A four-float colour, opaque black by default; equality is exact on all components, with no
 * tolerance.
 */
#pragma once

struct FLinearColor {
  float R = 0, G = 0, B = 0, A = 1;
  FLinearColor() = default;
  FLinearColor(float r, float g, float b, float a = 1.0f) : R(r), G(g), B(b), A(a) {}
  friend bool operator==(const FLinearColor& x, const FLinearColor& y) {
    return x.R == y.R && x.G == y.G && x.B == y.B && x.A == y.A;
  }
};
