#pragma once
// The line reader and cleaner: lines of at most kMaxLine bytes, a carriage
// return before the line feed dropped, every video_3d attribute removed.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kMaxLine = 64 * 1024;

class LineReader {
public:
    explicit LineReader(std::FILE* in);
    // 1 and the line (without its end), 0 at the end, -1 and error on a
    // read error or a line too long.
    int Next(std::string_view& line, std::string& error);

private:
    std::FILE* in_;
    std::vector<char> buf_;
    size_t start_ = 0;
    size_t end_ = 0;
    bool eof_ = false;
};

// Removes every match of the attribute pattern from line.
void CleanLine(std::string_view line, std::string& out);

// Reads in, writes each cleaned line and one line feed to out. False and
// error on a read or write error.
bool processLines(std::FILE* in, std::FILE* out, std::string& error);
