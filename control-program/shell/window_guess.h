#pragma once
// The transport's congestion windows guessed from the link: the
// bandwidth-delay product in packets per interface, and the total for all
// interfaces.
#include <cstdint>

struct WindowGuess {
    int perInterface = 0;  // packets
    int64_t total = 0;     // perInterface x interfaces
    // The total as the dialog shows it: at most 2147483647.
    int ShownTotal() const;
};

// interfaces, packetBytes, kbps and rttMs as the dialog's spin controls give
// them (1..1000, 1..20000, 1..1000000, 1..8000); values below 1 count as 1.
WindowGuess GuessWindows(int interfaces, int packetBytes, int kbps, int rttMs);
