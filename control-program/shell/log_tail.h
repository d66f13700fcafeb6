#pragma once
// The last lines of the encoder's log file as the log watch delivers them:
// a ring of 1000 slots of at most 299 characters, a longer line filling
// several slots, joined oldest first.
#include <cstdio>
#include <optional>
#include <string>

inline constexpr int kLogRingSlots = 1000;
inline constexpr int kLogSlotBytes = 300;

// The kept slots of the stream, joined. NUL bytes are left out: the page
// shows the text as a C string, which would end at the first one.
std::string ReadLogTail(std::FILE* file);
// None when the file does not exist or cannot be opened.
std::optional<std::string> ReadLogFileTail(const std::string& path);
