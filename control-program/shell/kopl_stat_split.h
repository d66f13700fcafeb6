#pragma once
// The transport statistics answers: the interface count of
// "get::stats_int_num" and the "name=value;..." pieces of one interface.
#include <string>
#include <vector>

#include "control-program/shell/page_data.h"

// The encoder has at most this many interface rows; a larger count is cut.
inline constexpr int kMaxStatInterfaces = 32;

// Splits at the delimiter and trims white space from each piece; with
// dropEmpty, empty pieces are left out.
std::vector<std::string> SplitAndTrim(const std::string& text, char delimiter, bool dropEmpty);
// The count of an answer of length bytes (0 when length < 1 or no number),
// within 0..32.
int StatInterfaceCount(const char* answer, int length);
// One interface's items: every piece with a name and a value.
KOPLStat SplitStatInterface(const std::string& answer);
