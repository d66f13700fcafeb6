/*
 * Compares the first line of a local version file with the first non-empty line an HTTP client
 * prints, then asks the user and opens the archive's address. CheckForUpdate does this in a fixed
 * order and ends early when no remote version came or the answer is No. A missing local version
 * does not end it; any remote version then counts as newer. Both version texts go through Line, so
 * they are cut and trimmed alike before they are compared.
 */
#include "control-program/shell/update_check.h"

#include <algorithm>
#include <cstdio>

#include "control-program/shell/app_folders.h"
#include "control-program/shell/natural_compare.h"
#include "control-program/shell/processes.h"
#include "control-program/shell/platform_word.h"
#include "platform/fs.h"

namespace {

std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\v' ||
                          s.back() == '\f'))
        s.pop_back();
    return s;
}

// The version texts are compared as zero-terminated texts: a NUL byte ends
// them as it would in the comparison.
std::string Line(const std::string& bytes, size_t at, size_t& next) {
    // For "1.2\r\n3" from 0, end is 4 and next is 5, and the "\r" is trimmed to give "1.2". next
    // passes the whole line even when kVersionLineLimit cuts it, so the rest of a long line is not
    // taken for another line.
    size_t end = bytes.find('\n', at);
    next = end == std::string::npos ? bytes.size() : end + 1;
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, std::min(end - at, kVersionLineLimit));
    const size_t nul = line.find('\0');
    if (nul != std::string::npos) line.resize(nul);
    return TrimRight(line);
}

}  // namespace

std::string PickLocalVersion(const std::string& fileBytes) {
    size_t next = 0;
    return Line(fileBytes, 0, next);
}

std::string PickRemoteVersion(const std::string& output) {
    const std::string kept = output.substr(0, kUpdateOutputLimit);
    // Line moves next beyond at while at is inside the text, so the loop ends even when each line
    // is blank.
    for (size_t at = 0, next = 0; at < kept.size(); at = next) {
        std::string line = Line(kept, at, next);
        if (!line.empty()) return line;
    }
    return {};
}

std::string ReadLocalVersion(const std::string& path) {
    int64_t size = 0;
    int error = 0;
    const int file = plat::FileOpenReadRegular(path.c_str(), &size, &error);
    if (file == plat::kNoFile) return {};
    std::string head(260, '\0');
    const int64_t n = plat::FileReadAll(file, head.data(), head.size());
    plat::FileClose(file);
    // A failed read leaves head empty, which then gives an empty version, the same result as a
    // file that cannot be opened.
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return PickLocalVersion(head);
}

std::string ResolveHttpClient(const std::string& curlCmd) {
    if (curlCmd.empty()) return "curl";
    if (curlCmd[0] == '/') return curlCmd;
    const std::string beside = ProgramFolderPath() + "/" + curlCmd;
    if (plat::PathExecutable(beside.c_str())) return beside;
    return FileNamePart(curlCmd);
}

std::vector<std::string> OpenerCommand(const std::string& text) {
    if (IsLinuxPlatform()) return {"xdg-open", text};
    if (IsMacPlatform()) return {"open", text};
    if (IsWindowsPlatform()) return {"cmd", "/c", "start", "", text};
    // An empty vector means there is no opener here; callers test for it before running anything.
    return {};
}

void OpenWithSystem(const std::string& text) {
    const std::vector<std::string> argv = OpenerCommand(text);
    if (!argv.empty()) RunHidden(argv);
}

void CheckForUpdate(UpdateCheckHost& host, const StartupSettings& s) {
    std::printf("%s called\n", "CheckForUpdate");
    std::printf("check local version: %s\n", s.varnockLocalVerFile.c_str());
    const std::string local = ReadLocalVersion(s.varnockLocalVerFile);
    if (!local.empty()) std::printf("Local Version: %s\n", local.c_str());

    const std::vector<std::string> argv = {ResolveHttpClient(s.curlCmd), s.varnockVerUrl};
    std::printf("getting remote ver: %s %s\n", argv[0].c_str(), argv[1].c_str());
    std::string output;
    // A client that could not run and one that printed only blank lines both leave remote empty
    // and end in the same message.
    const std::string remote = host.RunAndCollect(argv, output) ? PickRemoteVersion(output) : std::string();
    if (remote.empty()) {
        host.ShowMessage("Can't get the latest build version");
        return;
    }
    // An equal or older remote version only changes the question; a Yes to either one opens the
    // archive.
    const bool newer = local.empty() || NaturalCompare(remote.c_str(), local.c_str()) > 0;
    const std::string question = newer ? "The latest version is " + remote + ".\n Do you want to update?"
                                       : "Already latest version.\n Do you want to download again?";
    if (!host.AskYesNo(question)) return;
    std::printf("yes\n");
    host.Open(OpenerCommand(s.varnockZipUrl));
}

std::string QuickStartGuideAddress(const StartupSettings& s) {
    return s.quickStartGuideUrl.empty() ? QV_TOLLMERE_GUIDE_URL : s.quickStartGuideUrl;
}

void OpenQuickStartGuide(const StartupSettings& s) { OpenWithSystem(QuickStartGuideAddress(s)); }
