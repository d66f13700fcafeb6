#pragma once
// The settings profile: one XML file (with a ".bak" backup) that holds every
// setting as an attribute of its section's element under "root". XmlProfile
// owns the file and the parsed document behind its own lock and stores the
// whole file on every write, so other programs always read the latest
// state; ProfileSection is the light accessor the rest of the encoder uses.
#include <cstddef>

#include "platform/sync.h"
#include "encoder/core/xml.h"

class XmlProfile {
public:
    XmlProfile(const char* path, const char* section, bool humanReadable);
    // Closes the document with store (settings file and backup written).
    virtual ~XmlProfile();
    XmlProfile(const XmlProfile&) = delete;
    XmlProfile& operator=(const XmlProfile&) = delete;

    // 1 when the value was set (a none value removes the attribute).
    virtual int SetString(const char* section, const char* key, const char* value);
    // Length of the value found (or of the default).
    virtual long GetString(const char* section, const char* key, const char* def, char* out, size_t size);
    virtual int GetInt(const char* section, const char* key, int def);
    virtual double GetDouble(const char* section, const char* key, double def);
    virtual bool HasKey(const char* section, const char* key);

    const char* Section() const { return section_; }
    const char* Path() const { return path_; }
    const char* BackupPath() const { return backupPath_; }
    bool IsOpen() const { return document_ != nullptr; }

    // Under the lock: close (storing first when asked), check, load, recover
    // from the backup, back up.
    void Open(bool storeFirst);
    // 1 on success.
    int CloseDocument(bool store);
    int Backup();

private:
    // After a bad load: the document to keep (the restored file, the
    // backup's document when the restore's store failed, or the defaults).
    XmlDocument* Restore();
    char* backupPath_ = nullptr;
    char* path_ = nullptr;
    char* section_ = nullptr;
    XmlDocument* document_ = nullptr;
    plat::CriticalSection lock_;
    XmlFormatting formatting_{1, 0, 1};
    bool humanReadable_ = false;
};

class ProfileSection {
public:
    // With no profile, reads give their defaults and writes do nothing.
    ProfileSection(XmlProfile* profile, const char* section, const char* prefix);
    ~ProfileSection();
    ProfileSection(const ProfileSection&) = delete;
    ProfileSection& operator=(const ProfileSection&) = delete;

    int GetInt(const char* key, int def) const;
    double GetDouble(const char* key, double def) const;
    // Copies the value (or the default) truncated to size - 1; returns out.
    char* GetString(const char* key, char* out, const char* def, size_t size) const;
    bool HasKey(const char* key) const;
    void SetInt(const char* key, int value) const;
    // A none value removes the setting.
    void SetString(const char* key, const char* value) const;

    XmlProfile* Profile() const { return profile_; }
    const char* Section() const { return section_; }

private:
    const char* FullKey(const char* key, char (&buffer)[1024]) const;
    char* section_ = nullptr;
    char* prefix_ = nullptr;
    XmlProfile* profile_ = nullptr;
};

// Opens the process's profile once: directory and file name ("settings.xml"
// when none), section, human-readable layout. Returns the global section
// (without a profile when all three texts are none).
ProfileSection* ProfileInit(const char* directory, const char* fileName, const char* section, int humanReadable);
// The global section; none before ProfileInit.
ProfileSection* ProfileGlobal();
void ProfileOpen(XmlProfile* profile, int storeFirst);
int ProfileCloseDocument(XmlProfile* profile, int store);
int ProfileBackup(XmlProfile* profile);
int ProfileBackup();
void ProfileReopen(int storeFirst);
void ProfileClose();
void ProfileEmergencyClose();
