#pragma once
// Collects what the code under test writes to standard output and the
// error stream (the control program's diagnostics go there), for the
// lifetime of the object; the streams are restored after.
#include <string>

class StreamCapture {
public:
    StreamCapture();
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    // What was written so far (both streams flushed first).
    std::string Out();
    std::string Err();

private:
    std::string Read(const std::string& path);
    int savedOut_ = -1, savedErr_ = -1;
    std::string outPath_, errPath_;
};
