/*
 * A pair of doubles, zero by default, compared exactly.
 */
#pragma once

struct FVector2D {
  double X = 0;
  double Y = 0;
  FVector2D() = default;
  FVector2D(double x, double y) : X(x), Y(y) {}
  friend bool operator==(const FVector2D& a, const FVector2D& b) { return a.X == b.X && a.Y == b.Y; }
};
