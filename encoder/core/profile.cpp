#include "encoder/core/profile.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "encoder/core/log.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "platform/fs.h"

#define PROF_LOG(level, ...) LogPrint(level, AppTimeMs(), "PROF", __VA_ARGS__)

namespace {

char* Dup(const char* s) { return s ? strdup(s) : nullptr; }

// Blank, tab, CR, LF and printable punctuation other than - . : _; and
// every byte that is not printable ASCII, which no XML name may hold as a
// byte alone (a key cut to 63 bytes could end inside a UTF-8 sequence).
bool Forbidden(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7F) return true;
    if (c == '-' || c == '.' || c == ':' || c == '_') return false;
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

std::atomic<bool> profileOnce{false};
XmlProfile* globalProfile = nullptr;
ProfileSection* globalSection = nullptr;

}  // namespace

// ---- XmlProfile ------------------------------------------------------------

XmlProfile::XmlProfile(const char* path, const char* section, bool humanReadable)
    : humanReadable_(humanReadable) {
    path_ = Dup(path ? path : "");
    size_t n = std::strlen(path_) + 5;
    backupPath_ = static_cast<char*>(std::malloc(n));
    if (backupPath_) splprintf(backupPath_, n, "%s.bak", path_);
    section_ = Dup(section ? section : "");
}

XmlProfile::~XmlProfile() {
    CloseDocument(true);
    std::free(backupPath_);
    std::free(path_);
    std::free(section_);
}

long XmlProfile::GetString(const char* section, const char* key, const char* def, char* out, size_t size) {
    if (!out || !key) {
        PROF_LOG(5, "XML REQUEST ERROR !!! id or result=NULL!!!");
        return 0;
    }
    plat::LockGuard lock(lock_);
    if (document_) return XmlGetString(section, key, def, out, size, nullptr, document_);
    if (!def) def = "";
    if (size) strlcpy(out, def, size);
    return static_cast<long>(std::strlen(def));
}

int XmlProfile::GetInt(const char* section, const char* key, int def) {
    char d[32], text[32];
    splprintf(d, sizeof d, "%d", def);
    if (GetString(section, key, d, text, sizeof text) == 0) return def;
    // A number too large for 32 bits is no more usable than a word.
    int v = def;
    const char* end = nullptr;
    return TextToInt32(text, &v, &end) > 0 && *end == 0 ? v : def;
}

double XmlProfile::GetDouble(const char* section, const char* key, double def) {
    char d[64], text[32];
    splprintf(d, sizeof d, "%.6f", def);
    if (GetString(section, key, d, text, sizeof text) == 0) return def;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    return text[0] && end && *end == 0 ? v : def;
}

bool XmlProfile::HasKey(const char* section, const char* key) {
    if (!key) {
        PROF_LOG(5, "XML REQUEST ERROR !!! keyName=NULL!!!");
        return false;
    }
    plat::LockGuard lock(lock_);
    return document_ && XmlHasValue(section, key, nullptr, document_);
}

int XmlProfile::SetString(const char* section, const char* key, const char* value) {
    if (!key) return 0;
    plat::LockGuard lock(lock_);
    if (!document_) return 0;
    char clean[64];
    strlcpy(clean, key, sizeof clean);
    char* bad = nullptr;
    for (char* p = clean; *p; ++p)
        if (Forbidden(*p)) {
            if (!bad) bad = p;
        }
    if (bad) {
        PROF_LOG(4, "Forbidden symbol in XML key name - '%c' key name %s", *bad, key);
        for (char* p = bad; *p; ++p)
            if (Forbidden(*p)) *p = '_';
    }
    XmlSetString(section, clean, value, nullptr, document_);
    document_->Store(path_, true, 0);
    return 1;
}

int XmlProfile::Backup() {
    plat::LockGuard lock(lock_);
    if (!document_) return 0;
    int ok = backupPath_ && document_->Store(backupPath_, true, 0);
    if (ok)
        PROF_LOG(3, "BackUp XmlProfile complete");
    else
        PROF_LOG(5, "BackUp XmlProfile FAIL");
    return ok;
}

int XmlProfile::CloseDocument(bool store) {
    plat::LockGuard lock(lock_);
    if (!document_) return 1;
    int ok = 1;
    if (store) {
        PROF_LOG(3, "Store before close");
        ok = document_->Store(path_, true, 0);
    } else {
        PROF_LOG(4, "NO Store before close");
    }
    Backup();
    delete document_;
    document_ = nullptr;
    if (ok)
        PROF_LOG(3, "Close XmlProfile complete");
    else
        PROF_LOG(5, "Close XmlProfile FAIL");
    return ok;
}

namespace {

// Keeps a settings file that cannot be used and has no good backup as it
// was, under its name with ".bad" appended (one copy, replaced by the next),
// before the next write replaces it.
void KeepBadFile(const char* path) {
    std::string bad = std::string(path) + ".bad";
    if (plat::RenameFile(path, bad.c_str()))
        PROF_LOG(5, "Unusable settings file kept as %s", bad.c_str());
    else
        PROF_LOG(5, "Unusable settings file could not be kept as %s", bad.c_str());
}

}  // namespace

void XmlProfile::Open(bool storeFirst) {
    plat::LockGuard lock(lock_);
    CloseDocument(storeFirst);
    // Looked at without opening it: a directory, FIFO or device under the
    // settings name is nothing the profile may read, replace or remove.
    plat::FileStatus status;
    const bool exists = plat::GetFileStatus(path_, status);
    if (exists && status.kind != plat::kFileRegular) {
        PROF_LOG(5, "Settings path %s is not a regular file, settings not used", path_);
        return;
    }
    int access = FileAccessFlags(path_);
    if (access && !(access & 4)) {
        PROF_LOG(5, "Cant access to %s, write protected", path_);
        return;
    }
    PROF_LOG(3, "Open XML %s", path_);
    XmlDocument* doc = new XmlDocument(path_, kXmlLoadFile);
    // A file that exists but cannot be read (cut short, too large) is as bad
    // as a corrupt one: it must not overwrite a good backup. A missing file
    // is a fresh start (deleting it resets the encoder): its empty document
    // is backed up like a good one.
    const bool unreadable = doc->ReadFailed() && exists;
    if (doc->status == 0 && doc->IsValid() && !unreadable) {
        document_ = doc;
        Backup();
    } else {
        PROF_LOG(5, "Corrupted XML, will rewritten");
        delete doc;
        document_ = Restore();
    }
    if (humanReadable_) document_->SetFormatting(&formatting_);
    PROF_LOG(3, "Profile %s opened", path_);
}

XmlDocument* XmlProfile::Restore() {
    XmlDocument* backup = backupPath_ ? new XmlDocument(backupPath_, kXmlLoadFile) : nullptr;
    if (!backup || backup->status != 0 || !backup->IsValid() || backup->ReadFailed()) {
        delete backup;
        KeepBadFile(path_);
        return new XmlDocument(path_, kXmlLoadFile);
    }
    if (humanReadable_) backup->SetFormatting(&formatting_);
    // The store never shrinks a file, and one too large to load would stay
    // unloadable: it goes, the backup is in memory.
    if (XmlFileSize(path_) > kXmlMaxFileBytes) std::remove(path_);
    if (backup->Store(path_, true, 0)) {
        PROF_LOG(3, "Restored from backup");
        delete backup;
        return new XmlDocument(path_, kXmlLoadFile);
    }
    // The bad file is still there: reloading it would let the next backup
    // overwrite the good one with it. The backup's document stays open.
    PROF_LOG(5, "Restore from backup FAIL, backup kept open");
    return backup;
}

// ---- ProfileSection --------------------------------------------------------

ProfileSection::ProfileSection(XmlProfile* profile, const char* section, const char* prefix) : profile_(profile) {
    if (!profile) return;
    section_ = Dup(section ? section : profile->Section());
    if (prefix && *prefix) prefix_ = Dup(prefix);
}

ProfileSection::~ProfileSection() {
    std::free(section_);
    std::free(prefix_);
}

const char* ProfileSection::FullKey(const char* key, char (&buffer)[1024]) const {
    if (!key) return nullptr;
    if (!prefix_) return key;
    strlcpy_1024(buffer, prefix_);
    strlcat_1024(buffer, key);
    return buffer;
}

int ProfileSection::GetInt(const char* key, int def) const {
    char b[1024];
    return profile_ ? profile_->GetInt(section_, FullKey(key, b), def) : def;
}

double ProfileSection::GetDouble(const char* key, double def) const {
    char b[1024];
    return profile_ ? profile_->GetDouble(section_, FullKey(key, b), def) : def;
}

char* ProfileSection::GetString(const char* key, char* out, const char* def, size_t size) const {
    if (!out || !size) return out;
    if (!profile_) {
        strlcpy(out, def ? def : "", size);
        return out;
    }
    char b[1024];
    if (!key) strlcpy(out, def ? def : "", size);  // the profile only logs the bad request
    profile_->GetString(section_, FullKey(key, b), def, out, size);
    return out;
}

bool ProfileSection::HasKey(const char* key) const {
    char b[1024];
    return profile_ && profile_->HasKey(section_, FullKey(key, b));
}

void ProfileSection::SetInt(const char* key, int value) const {
    char v[32];
    splprintf(v, sizeof v, "%d", value);
    SetString(key, v);
}

void ProfileSection::SetString(const char* key, const char* value) const {
    if (!profile_) return;
    char b[1024];
    profile_->SetString(section_, FullKey(key, b), value);
}

// ---- module level ------------------------------------------------------------

void ProfileOpen(XmlProfile* profile, int storeFirst) {
    if (profile) profile->Open(storeFirst != 0);
}

int ProfileCloseDocument(XmlProfile* profile, int store) { return profile ? profile->CloseDocument(store != 0) : 0; }

int ProfileBackup(XmlProfile* profile) { return profile ? profile->Backup() : 0; }

int ProfileBackup() { return ProfileBackup(globalProfile); }

ProfileSection* ProfileGlobal() { return globalSection; }

ProfileSection* ProfileInit(const char* directory, const char* fileName, const char* section, int humanReadable) {
    bool expected = false;
    // A second call keeps the profile that is open and hands out its section.
    if (!profileOnce.compare_exchange_strong(expected, true)) return globalSection;
    if (!directory && !fileName && !section) {
        globalSection = new ProfileSection(nullptr, nullptr, nullptr);
        return globalSection;
    }
    AtExit(ProfileEmergencyClose);
    char path[4096];  // cut to 4095 characters, never emptied
    strlcpy(path, directory ? directory : "", sizeof path);
    strlcat(path, fileName ? fileName : "settings.xml", sizeof path);
    PROF_LOG(3, "Init profile from file \"%s\" Section \"%s\" (HR%i)", path, section ? section : "", humanReadable);
    globalProfile = new XmlProfile(path, section ? section : "", humanReadable != 0);
    ProfileOpen(globalProfile, 1);
    globalSection = new ProfileSection(globalProfile, globalProfile->Section(), nullptr);
    return globalSection;
}

void ProfileReopen(int storeFirst) {
    if (globalProfile) ProfileOpen(globalProfile, storeFirst);
}

void ProfileClose() {
    if (!globalSection && !globalProfile) return;
    PROF_LOG(3, "start %s", "ProfileClose");
    profileOnce.store(false);
    XmlProfile* p = globalProfile;
    globalProfile = nullptr;
    delete p;
    delete globalSection;
    globalSection = nullptr;
    PROF_LOG(3, "exit %s", "ProfileClose");
}

void ProfileEmergencyClose() {
    XmlProfile* p = globalProfile;
    if (p && p->IsOpen()) {
        PROF_LOG(5, "ProfileEmergencyClose");
        p->CloseDocument(true);
    }
}
