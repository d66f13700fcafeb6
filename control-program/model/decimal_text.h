#pragma once
// Reading numbers out of answer texts the way "%d" and "%lf" read them
// (leading blanks skipped, reading stops at the first character that cannot
// continue the number), without their undefined overflow and without the
// process locale: GTK sets the locale, and a German one reads "0.5" as 0.
#include <string>
#include <string_view>

// A decimal integer that fits 32 bits; false for no digits or overflow.
bool ReadDecimalInt(std::string_view text, int& out);
// A decimal integer held to the 32-bit range (a longer run of digits gives
// INT_MAX or INT_MIN); false for no digits.
bool ReadDecimalIntSaturated(std::string_view text, int& out);
// A finite real in the C locale's form; false for no number, an overflow or
// a non-finite value.
bool ReadDecimalReal(std::string_view text, double& out);
// value with four decimals ("%.4f" in the C locale).
std::string RealText4(double value);
