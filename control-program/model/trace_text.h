#pragma once
// What a trace prints of a command or an answer: secret values (the cipher
// key, the pull-stream password, the password piece of a live connection)
// as "***". Standard output may be a file ("redirect-stdout-to"); the wire
// is unchanged.
#include <string>

std::string CommandTraceText(const std::string& command);
// The answer to a command, as a trace prints it.
std::string AnswerTraceText(const std::string& command, const std::string& answer);
