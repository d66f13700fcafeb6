/*
 * Removes the video_3d attributes from settings.xml and its backup and replaces a file when its
 * bytes would change. RunGlimmerfen parses the options, lets initConfig settle the log level,
 * builds the logger and calls doit, which runs updateSettings on the two files in turn. There the
 * cleaned text goes to a temporary file, its checksum is compared with the source's, and
 * replaceSource swaps in a copy when they differ. A Setting carries the paths and open streams
 * through these steps. The temporary stream has to be flushed before the comparison, because the
 * checksums read the files by path.
 */
#include "tools/settings-fixer/cmd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <string_view>
#include <vector>

#include "encoder/net/hashes.h"
#include "control-program/model/data_folder.h"
#include "tools/settings-fixer/settings_lines.h"

namespace {

constexpr const char* kShortDescription = "Update varnock settings.xml";
constexpr const char* kIssueReference = "issue 39";

// The log texts are printf-style, %s and %v each taking the next argument.
std::string Say(std::string_view text, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < text.size(); ++i) {
        // Say("%s: %v", {"a", "b"}) gives "a: b". Once the arguments run out, further placeholders
        // stay in the text as written; inserted arguments are not scanned again.
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'v') &&
            next != args.end()) {
            out.append(*next++);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    // Several texts end in a line feed of their own; the logger ends every
    // line itself, so one more would leave a blank line.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A macro, so that file and line are those of the call. It is variadic because the commas inside a
// braced argument list would split it, and the finished text goes in through "{}" so that braces
// in a path are not taken for format fields.
#define GF_LOG(logger, level, ...) \
    (logger).log(spdlog::source_loc{__FILE__, __LINE__, ""}, (level), "{}", Say(__VA_ARGS__))

// Supplies the level name for the %* flag that setupLogging registers. clone is required by
// spdlog, which copies formatters together with their custom flags.
class UpperLevelFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const char* name = "INFO";
        switch (msg.level) {
            case spdlog::level::trace: name = "TRACE"; break;
            case spdlog::level::debug: name = "DEBUG"; break;
            case spdlog::level::info: name = "INFO"; break;
            case spdlog::level::warn: name = "WARN"; break;
            case spdlog::level::err: name = "ERROR"; break;
            case spdlog::level::critical: name = "FATAL"; break;
            default: break;
        }
        dest.append(name, name + std::strlen(name));
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

spdlog::level::level_enum LevelOf(const std::string& text) {
    if (text == "debug") return spdlog::level::debug;
    if (text == "info") return spdlog::level::info;
    if (text == "warn") return spdlog::level::warn;
    if (text == "error") return spdlog::level::err;
    // Fatal and panic lines both end the program; neither is ever written
    // here, so one threshold above errors serves for both.
    if (text == "fatal" || text == "panic") return spdlog::level::critical;
    // An unknown or empty level falls back to info instead of stopping the run.
    return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> setupLogging(std::ostream& err, const std::string& level) {
    // The true makes the sink flush after each message. The sink keeps a reference to err, so the
    // stream must outlive the logger.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(err, true);
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag is added before set_pattern, which compiles the pattern and looks up custom flags
    // at that moment. %s and %# print the source location passed by GF_LOG.
    formatter->add_flag<UpperLevelFlag>('*').set_pattern("[%*] %s:%# %v");
    sink->set_formatter(std::move(formatter));
    auto log = std::make_shared<spdlog::logger>("glimmerfen", sink);
    log->set_level(LevelOf(level));
    return log;
}

// The file's "log-level" when the file reads as YAML with a text there; an
// unreadable or malformed file counts as no file.
bool ReadConfigFile(const std::string& path, std::string& level, bool& hasLevel) {
    hasLevel = false;
    try {
        const YAML::Node root = YAML::LoadFile(path);
        // An empty document is a valid file without a level, so it still counts as read.
        if (root.IsNull()) return true;
        if (!root.IsMap()) return false;
        // Indexing a const node does not add the key; a missing key gives a node that tests false.
        const YAML::Node value = root["log-level"];
        if (!value) return true;
        if (!value.IsScalar()) return false;
        level = value.as<std::string>();
        hasLevel = true;
        return true;
    } catch (const YAML::Exception&) {
        return false;
    }
}

// Precedence: the option, the environment, the file, the default.
bool initConfig(bool optionGiven, std::string& level, std::ostream& err) {
    const char* home = std::getenv("HOME");
    // HOME is required even when the option already settles the level.
    if (home == nullptr || *home == '\0') {
        err << "$HOME is not defined" << std::endl;
        return false;
    }
    const std::string path = (std::filesystem::path(home) / ".glimmerfen").string();
    std::string fileLevel;
    bool fileHasLevel = false;
    std::error_code ec;
    // The file is read before the option is considered, so its use is reported even when its level
    // is then overridden.
    if (std::filesystem::is_regular_file(path, ec) && ReadConfigFile(path, fileLevel, fileHasLevel))
        err << "Using config file: " << path << std::endl;
    // The parser has already stored the option's value in level, so there is nothing left to copy.
    if (optionGiven) return true;
    // A variable that is set but empty still wins over the file, and LevelOf then turns it into
    // info.
    if (const char* env = std::getenv("LOG-LEVEL")) {
        level = env;
    } else if (fileHasLevel) {
        level = fileLevel;
    }
    return true;
}

std::string ErrnoText(int e) { return std::strerror(e); }

bool createTemporaryFile(spdlog::logger& log, Setting& setting) {
    // mkstemp overwrites the six X characters in place, so name holds the real path afterwards.
    // TempTargetPath keeps the bare prefix until the stream is open, and the error texts show that
    // prefix.
    std::string name = setting.TempTargetPath + "XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        GF_LOG(log, spdlog::level::err, "Error creating temporary file %s: %v\n",
               {setting.TempTargetPath, ErrnoText(errno)});
        return false;
    }
    // From here the stream owns fd, and fclose closes both. If fdopen fails, fd is still ours, so
    // it is closed and the file removed by hand, with errno saved before those calls can change
    // it.
    setting.TempTargetFile = ::fdopen(fd, "w+");
    if (setting.TempTargetFile == nullptr) {
        const int e = errno;
        ::close(fd);
        ::unlink(name.c_str());
        GF_LOG(log, spdlog::level::err, "Error creating temporary file %s: %v\n", {setting.TempTargetPath, ErrnoText(e)});
        return false;
    }
    setting.TempTargetPath = name;
    GF_LOG(log, spdlog::level::debug, "creating tempfile %s", {name});
    return true;
}

// Hashes the file in pieces of up to 1 MiB and writes the digest as 64 lowercase hex digits. On
// failure error names the path and hex is left unchanged.
bool calculateSHA256(const std::string& path, std::string& hex, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = path + ": " + ErrnoText(errno);
        return false;
    }
    Sha256Context c;
    Sha256Init(&c);
    std::vector<char> buf(1 << 20);
    size_t got;
    errno = 0;
    while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) Sha256Update(&c, buf.data(), got);
    // fread returns 0 both at the end and on an error, so ferror decides; errno is saved before
    // fclose can change it.
    const bool failed = std::ferror(f) != 0;
    const int e = errno;
    std::fclose(f);
    if (failed) {
        error = path + ": " + ErrnoText(e ? e : EIO);
        return false;
    }
    Sha256Final(&c);
    uint8_t digest[32];
    Sha256Digest(&c, digest);
    static const char kHex[] = "0123456789abcdef";
    hex.clear();
    for (uint8_t b : digest) {
        // The high half comes first: the byte 0x3c gives '3' from 0x3c >> 4 and 'c' from 0x3c &
        // 15.
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return true;
}

bool compareSums(const std::string& a, const std::string& b) { return a == b; }

// 1 equal, 0 different, -1 error.
int compareChecksums(const Setting& setting, std::string& error) {
    // Both sums are taken from the files on disk, so bytes still buffered in TempTargetFile would
    // be missed.
    std::string temp, source;
    if (!calculateSHA256(setting.TempTargetPath, temp, error)) return -1;
    if (!calculateSHA256(setting.SourcePath, source, error)) return -1;
    return compareSums(temp, source) ? 1 : 0;
}

// A rename from the temporary folder fails across file systems and would
// give the source the temporary file's owner-only mode; a copy beside the
// source, with the source's mode and owner, renamed over it replaces the
// file in one step on any file system.
bool replaceSource(const Setting& setting, std::string& error) {
    struct stat st {};
    if (::stat(setting.SourcePath.c_str(), &st) != 0) {
        error = ErrnoText(errno);
        return false;
    }
    const std::string folder = std::filesystem::path(setting.SourcePath).parent_path().string();
    std::string name = folder + "/glimmerfen_XXXXXX";
    const int out = ::mkstemp(name.data());
    if (out < 0) {
        error = ErrnoText(errno);
        return false;
    }
    // Serves the failures while out is still open. After the close further down, the error paths
    // unlink by themselves, because closing the descriptor twice could hit an unrelated file.
    auto fail = [&](int e) {
        ::close(out);
        ::unlink(name.c_str());
        error = ErrnoText(e ? e : EIO);
        return false;
    };
    const int in = ::open(setting.TempTargetPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(errno);
    std::vector<char> buf(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buf.data(), buf.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(in);
            return fail(e);
        }
        if (got == 0) break;
        // write may take less than asked: of 1000 bytes, a first call that takes 600 leaves 400
        // for the next round. An interrupted call is simply repeated.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buf.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                const int e = errno;
                ::close(in);
                return fail(e);
            }
            done += put;
        }
    }
    ::close(in);
    // The mask drops the file type bits, so 0100644 becomes 0644. mkstemp had created the copy
    // with owner-only access.
    if (::fchmod(out, st.st_mode & 07777) != 0) return fail(errno);
    // Only a privileged run may give the file away; otherwise it stays ours.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)::fchown(out, st.st_uid, st.st_gid);
    // The contents are forced to disk before the rename, so that after a crash the settings name
    // should not point at an incompletely written file.
    if (::fsync(out) != 0) return fail(errno);
    if (::close(out) != 0) {
        const int e = errno;
        ::unlink(name.c_str());
        error = ErrnoText(e);
        return false;
    }
    if (::rename(name.c_str(), setting.SourcePath.c_str()) != 0) {
        const int e = errno;
        ::unlink(name.c_str());
        error = ErrnoText(e);
        return false;
    }
    return true;
}

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

void updateSettings(spdlog::logger& log, Setting& setting) {
    setting.TempTargetPath = (std::filesystem::path(TempFolder()) / "glimmerfen_").string();
    if (!createTemporaryFile(log, setting)) return;
    // Runs on each return below: closes whatever is still open, then removes the temporary file.
    // It is set up only after createTemporaryFile succeeded, so TempTargetPath is a real file name
    // by then. It refers to setting, which has to outlive it.
    struct Cleanup {
        spdlog::logger& log;
        Setting& s;
        ~Cleanup() {
            if (s.SourceFile != nullptr) std::fclose(s.SourceFile);
            s.SourceFile = nullptr;
            if (s.TempTargetFile != nullptr) std::fclose(s.TempTargetFile);
            s.TempTargetFile = nullptr;
            GF_LOG(log, spdlog::level::debug, "deleting tempfile %s\n", {s.TempTargetPath});
            ::unlink(s.TempTargetPath.c_str());
        }
    } cleanup{log, setting};
    GF_LOG(log, spdlog::level::debug, "Temporary file %s created to update %s\n",
           {setting.TempTargetPath, setting.SourcePath});

    setting.SourceFile = std::fopen(setting.SourcePath.c_str(), "rb");
    if (setting.SourceFile == nullptr) {
        GF_LOG(log, spdlog::level::err, "Failed to open file %s: %v\n", {setting.SourcePath, ErrnoText(errno)});
        return;
    }
    std::string error;
    if (!processLines(setting.SourceFile, setting.TempTargetFile, error)) {
        GF_LOG(log, spdlog::level::err, "Error processing lines: %v\n", {error});
        return;
    }
    // Pushes the buffered tail to the file, so that the checksum and the later copy, which open it
    // by path, see all of it. It also brings out late write errors such as a full disk.
    if (std::fflush(setting.TempTargetFile) != 0) {
        GF_LOG(log, spdlog::level::err, "Error processing lines: %v\n", {ErrnoText(errno)});
        return;
    }
    // processLines ends each line with a bare line feed, so a source with carriage returns before
    // its line feeds, or without a final line feed, counts as different even when it holds no
    // attribute.
    const int same = compareChecksums(setting, error);
    if (same < 0) {
        GF_LOG(log, spdlog::level::debug, "Error comparing checksums: %v", {error});
        return;
    }
    if (same == 1) {
        GF_LOG(log, spdlog::level::info, "%s is already updated", {setting.SourcePath});
        return;
    }
    std::fclose(setting.SourceFile);
    // Null tells Cleanup that the stream is already closed; a second fclose would be undefined
    // behaviour.
    setting.SourceFile = nullptr;
    std::fclose(setting.TempTargetFile);
    setting.TempTargetFile = nullptr;
    if (!replaceSource(setting, error)) {
        GF_LOG(log, spdlog::level::err, "Failed to replace the original file: %v\n", {error});
        return;
    }
    GF_LOG(log, spdlog::level::info, "%s updated", {setting.SourcePath});
}

void doit(spdlog::logger& log, const std::string& dataFolder) {
    std::vector<Setting> settings;
    for (const char* name : {"settings.xml.bak", "settings.xml"}) {
        Setting s;
        std::error_code ec;
        const std::filesystem::path path = std::filesystem::path(dataFolder) / name;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        // If no absolute path can be formed, the path as given is used.
        s.SourcePath = (ec ? path : absolute).string();
        settings.push_back(s);
    }
    // updateSettings reports through the log alone, so a failure with the backup does not keep
    // settings.xml from being handled.
    for (Setting& s : settings) updateSettings(log, s);
}

int RunGlimmerfen(int argc, const char* const* argv, const std::string& dataFolder, std::ostream& out,
                  std::ostream& err) {
    CLI::App app{std::string(kShortDescription) + " for " + kIssueReference, "glimmerfen"};
    // Set before the option is added, because capture_default_str shows the current value in the
    // help text.
    std::string level = "info";
    app.add_option("--log-level", level, "Log level (debug, info, warn, error, fatal, panic)")->capture_default_str();
    std::vector<std::string> ignored;
    // Positional arguments are accepted and have no effect; without this option the parser would
    // reject them.
    app.add_option("args", ignored, "ignored");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A help request also arrives as a ParseError. exit prints it to out and returns 0, while
        // the various codes of real errors become 1.
        return app.exit(e, out, err) == 0 ? 0 : 1;
    }
    // Has to come before setupLogging, which needs the final level; its own messages therefore go
    // straight to err.
    if (!initConfig(app.count("--log-level") > 0, level, err)) return 1;
    auto log = setupLogging(err, level);
    doit(*log, dataFolder);
    return 0;
}

int Execute(int argc, const char* const* argv) {
    return RunGlimmerfen(argc, argv, ControlDataFolder(), std::cout, std::cerr);
}
