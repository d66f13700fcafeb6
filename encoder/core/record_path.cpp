/*
 * Opens a file for writing a record while keeping the settings profile, its backup, the log and
 * files that are not records from being overwritten. The path is checked first as text and as a
 * resolved place, then the opened file is checked by identity and, if it already existed, by its
 * header. Only after these checks is an existing file emptied and turned into a stream, so a
 * refused file keeps its contents. Refusals made by the checks go through Refuse, which also
 * removes a file that this call created.
 */
#include "encoder/core/record_path.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace {

// Compares whole parts between slashes, so "a/../b" is caught while "a..b" passes.
bool HasParentPart(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

// The folder resolved (links, "." and the working folder) and the last part
// as given: the same text for two names of one place, whether or not a
// file stands there yet. Empty when the folder cannot be resolved.
std::string PlaceOf(const char* path) {
    std::string_view p(path);
    const size_t slash = p.rfind('/');
    // "a.rec" gives the folder ".", "/a.rec" gives "/", and "x/a.rec" gives "x".
    std::string folder = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(p.substr(0, slash));
    std::string resolved;
    if (!plat::ResolvePath(folder.c_str(), resolved)) return {};
    const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    // The root folder already ends in a slash; adding another would make "//a.rec", which would
    // not match "/a.rec".
    if (resolved.back() != '/') resolved += '/';
    return resolved + std::string(name);
}

// An unresolved place is empty and matches nothing, so two failed lookups do not count as the same
// place.
bool SamePlace(const std::string& place, const char* other) {
    return other && *other && !place.empty() && place == PlaceOf(other);
}

bool SameFile(const plat::FileIdentity& id, const char* other) {
    plat::FileIdentity o;
    return other && *other && plat::GetFileIdentity(other, o) && o == id;
}

// id is null before the file is opened, when only names can be compared. The name check also
// covers a profile or backup that does not exist yet and so has no identity. The log is known only
// by its descriptor, so it takes part only once there is an id.
bool IsEncoderFile(const std::string& place, const plat::FileIdentity* id, const RecordProtectedFiles& files) {
    if (SamePlace(place, files.profile) || SamePlace(place, files.backup)) return true;
    if (!id) return false;
    if (SameFile(*id, files.profile) || SameFile(*id, files.backup)) return true;
    plat::FileIdentity log;
    return files.logFile >= 0 && plat::GetOpenFileIdentity(files.logFile, log) && log == *id;
}

// A file shorter than the header fails the length test, so an existing empty file is not taken for
// a record.
bool BeginsWithRecordHeader(int file) {
    unsigned char head[sizeof kRecordMagic];
    return plat::FileReadAll(file, head, sizeof head) == static_cast<int64_t>(sizeof head) &&
           std::memcmp(head, kRecordMagic, sizeof head) == 0;
}

// created must be true only when this call made the file, because the path is then deleted.
std::FILE* Refuse(int file, bool created, const char* path, RecordPathVerdict why, RecordPathVerdict* verdict) {
    plat::FileClose(file);
    if (created) plat::RemoveFile(path);
    if (verdict) *verdict = why;
    return nullptr;
}

}  // namespace

std::FILE* OpenRecordPath(const char* path, const RecordProtectedFiles& files, RecordPathVerdict* verdict,
                          int* error) {
    // Stays 0 when a rule refuses the path, so a caller can tell that from a system error.
    if (error) *error = 0;
    if (!path || !*path) {
        if (error) *error = ENOENT;
        if (verdict) *verdict = RecordPathVerdict::kCannotOpen;
        return nullptr;
    }
    if (HasParentPart(path)) return Refuse(plat::kNoFile, false, path, RecordPathVerdict::kParentPart, verdict);
    const std::string place = PlaceOf(path);
    // Checked before opening, since the open below would otherwise create a missing profile or
    // backup.
    if (IsEncoderFile(place, nullptr, files))
        return Refuse(plat::kNoFile, false, path, RecordPathVerdict::kEncoderFile, verdict);

    bool created = false;
    int e = 0;
    const int file = plat::FileOpenOrCreateRegular(path, &created, &e);
    if (file == plat::kNoFile) {
        if (error) *error = e;
        if (verdict) *verdict = RecordPathVerdict::kCannotOpen;
        return nullptr;
    }
    // What was opened is what is checked: a link or a second name of the
    // profile or the log is the same file as they are.
    plat::FileIdentity id;
    // If the identity cannot be read, the file cannot be shown to differ from the protected ones,
    // so it is refused as well.
    if (!plat::GetOpenFileIdentity(file, id) || IsEncoderFile(place, &id, files))
        return Refuse(file, created, path, RecordPathVerdict::kEncoderFile, verdict);
    if (!created && !BeginsWithRecordHeader(file))
        return Refuse(file, false, path, RecordPathVerdict::kNotARecord, verdict);
    // The header check moved the file position and truncating does not move it back; without the
    // seek, writing would start past the beginning.
    if (!created && (!plat::FileTruncate(file, 0) || !plat::FileSeek(file, 0))) {
        // errno is saved before Refuse, because closing the file may change it.
        if (error) *error = errno;
        return Refuse(file, false, path, RecordPathVerdict::kCannotOpen, verdict);
    }
    std::FILE* stream = plat::FileToStream(file, "wb");
    if (!stream) {
        if (error) *error = errno;
        if (created) plat::RemoveFile(path);
        if (verdict) *verdict = RecordPathVerdict::kCannotOpen;
        return nullptr;
    }
    if (verdict) *verdict = RecordPathVerdict::kOpened;
    return stream;
}

const char* RecordPathVerdictText(RecordPathVerdict verdict) {
    switch (verdict) {
        case RecordPathVerdict::kOpened: return "opened";
        case RecordPathVerdict::kParentPart: return "a \"..\" part is not allowed";
        case RecordPathVerdict::kEncoderFile: return "it is the settings profile, its backup or the log file";
        case RecordPathVerdict::kNotARecord: return "an existing file that is not a record is never replaced";
        case RecordPathVerdict::kCannotOpen: return "cannot be opened";
    }
    // Reached only for a value outside the listed verdicts.
    return "cannot be opened";
}
