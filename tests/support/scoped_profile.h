#pragma once
// The process's settings profile in a fresh folder for the lifetime of the
// object ("settings.xml", section "KV_HD_ENCODER"), closed afterwards.
#include <string>

#include "encoder/core/profile.h"
#include "tests/support/temp_dir.h"

class ScopedProfile {
public:
    ScopedProfile() { section_ = ProfileInit((dir_.Path() + "/").c_str(), nullptr, "KV_HD_ENCODER", 0); }
    ~ScopedProfile() { ProfileClose(); }
    ScopedProfile(const ScopedProfile&) = delete;
    ScopedProfile& operator=(const ScopedProfile&) = delete;
    ProfileSection* operator->() const { return section_; }
    ProfileSection* Section() const { return section_; }
    std::string Get(const char* key, const char* def = "<absent>") const {
        char buf[1024];
        return section_->GetString(key, buf, def, sizeof buf);
    }
    std::string FileText() const { return dir_.Read("settings.xml"); }
    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_;
    ProfileSection* section_ = nullptr;
};
