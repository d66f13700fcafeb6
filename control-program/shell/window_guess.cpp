#include "control-program/shell/window_guess.h"

#include <algorithm>
#include <climits>
#include <cmath>

int WindowGuess::ShownTotal() const { return total > INT_MAX ? INT_MAX : static_cast<int>(total); }

WindowGuess GuessWindows(int interfaces, int packetBytes, int kbps, int rttMs) {
    const int n = std::clamp(interfaces, 1, 1000);
    const int p = std::clamp(packetBytes, 1, 20000);
    const int b = std::clamp(kbps, 1, 1000000);
    const int t = std::clamp(rttMs, 1, 8000);
    // Bits per second (B << 10 fits 32 bits for B up to 1000000) times the
    // round trip in seconds, in bytes, over the packet size.
    const int32_t bits = b << 10;
    const long double packets = static_cast<long double>(bits) * t * 0.000125L / p;
    const long double up = std::ceil(packets);
    WindowGuess guess;
    guess.perInterface = up >= static_cast<long double>(INT_MAX) ? INT_MAX : static_cast<int>(up);
    guess.total = static_cast<int64_t>(guess.perInterface) * n;
    return guess;
}
