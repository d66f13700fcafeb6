/*
 * Copies a settings file line by line while cutting out video_3d attributes. processLines drives
 * the loop: LineReader finds each line in its own buffer, CleanLine copies it and removes matches,
 * and the result is written with a single line feed. The output is left in the stream's buffer, so
 * the caller has to flush it.
 */
#include "tools/settings-fixer/settings_lines.h"

#include <re2/re2.h>

#include <cerrno>
#include <cstring>

namespace {

// Latin-1 so that every byte is one character: a settings file may hold
// bytes that are not UTF-8, and the pattern only looks at ASCII.
const RE2& AttributePattern() {
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        // The optional blank at the end goes too, so <a video_3d="x" b="1"> becomes <a b="1">. The
        // value needs at least one character to match.
        return RE2("video_3d *= *\"[^\"]+\" ?", options);
    }();
    return pattern;
}

}  // namespace

LineReader::LineReader(std::FILE* in) : in_(in), buf_(1 << 20) {}

int LineReader::Next(std::string_view& line, std::string& error) {
    for (;;) {
        // The returned line points into buf_, so it is valid only until the next call, which may
        // move or overwrite the bytes.
        const char* begin = buf_.data() + start_;
        const size_t have = end_ - start_;
        if (const void* nl = std::memchr(begin, '\n', have)) {
            size_t length = static_cast<const char*>(nl) - begin;
            // The length still includes a carriage return here: 65535 bytes pass, 65536 do not.
            if (length >= kMaxLine) {
                error = "line longer than 64 KiB";
                return -1;
            }
            start_ += length + 1;
            if (length > 0 && begin[length - 1] == '\r') --length;
            line = std::string_view(begin, length);
            return 1;
        }
        if (have >= kMaxLine) {
            error = "line longer than 64 KiB";
            return -1;
        }
        if (eof_) {
            if (have == 0) return 0;
            size_t length = have;
            start_ = end_;
            if (begin[length - 1] == '\r') --length;
            line = std::string_view(begin, length);
            return 1;
        }
        // Moving the unread rest, under 64 KiB, to the front leaves most of the 1 MiB free. fread
        // is thus never asked for 0 bytes, and a 0 means end or error.
        if (start_ > 0) {
            std::memmove(buf_.data(), begin, have);
            start_ = 0;
            end_ = have;
        }
        errno = 0;
        const size_t got = std::fread(buf_.data() + end_, 1, buf_.size() - end_, in_);
        end_ += got;
        if (got == 0) {
            if (std::ferror(in_)) {
                error = std::strerror(errno ? errno : EIO);
                return -1;
            }
            eof_ = true;
        }
    }
}

void CleanLine(std::string_view line, std::string& out) {
    out.assign(line.data(), line.size());
    // Most lines hold no attribute; the search is far cheaper than a replace.
    if (line.find("video_3d") == std::string_view::npos) return;
    RE2::GlobalReplace(&out, AttributePattern(), "");
}

bool processLines(std::FILE* in, std::FILE* out, std::string& error) {
    LineReader reader(in);
    std::string_view line;
    std::string cleaned;
    for (;;) {
        const int r = reader.Next(line, error);
        if (r < 0) return false;
        if (r == 0) return true;
        CleanLine(line, cleaned);
        cleaned.push_back('\n');
        errno = 0;
        if (std::fwrite(cleaned.data(), 1, cleaned.size(), out) != cleaned.size()) {
            error = std::strerror(errno ? errno : EIO);
            return false;
        }
    }
}
