/*
 * Points descriptors 1 and 2 at two temporary files and puts them back on destruction. Working on
 * descriptors rather than on stdio catches writes that bypass stdio as well.
 */
#include "tests/support/stream_capture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
std::string TempFile() {
    char name[] = "/tmp/qv-stream-XXXXXX";
    // Fills in the name and creates the file; the constructor opens it again by that name.
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return name;
}
}  // namespace

StreamCapture::StreamCapture() : outPath_(TempFile()), errPath_(TempFile()) {
    // Text buffered before the capture must go to the old streams, not into the files.
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    const int out = open(outPath_.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
}

StreamCapture::~StreamCapture() {
    // Anything still buffered belongs in the files, so it is flushed before the descriptors change
    // back.
    std::fflush(stdout);
    std::fflush(stderr);
    // A failed assertion printed its report into the capture: shown again,
    // with what the code printed, once the streams are back.
    const bool failed = ::testing::Test::HasFailure();
    // Read before the files are unlinked. HasFailure covers the whole current test, so a failure
    // from before the capture also shows the output.
    const std::string out = failed ? Out() : std::string(), err = failed ? Err() : std::string();
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
    if (failed) std::printf("--- captured output:\n%s--- captured errors:\n%s---\n", out.c_str(), err.c_str());
}

std::string StreamCapture::Read(const std::string& path) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Opened separately, so reading does not move the writers' position, and each call returns
    // everything from the start.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string StreamCapture::Out() { return Read(outPath_); }
std::string StreamCapture::Err() { return Read(errPath_); }
