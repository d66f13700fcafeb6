#pragma once
// A fresh settings profile with the machine identity kept on loopback and a
// fake "/sys" (no test reaches a cloud address), and the cipher state of
// the last load reset to mode 0 afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/core/machine_id.h"
#include "encoder/net/stream_cipher.h"
#include "tests/support/loopback_server.h"
#include "tests/support/scoped_profile.h"
#include "tests/support/temp_dir.h"

class CipherTest : public ::testing::Test {
protected:
    void SetUp() override {
        MachineIdSetSysRoot(sys_.Path().c_str());
        profile_->SetString("InstanceMetadataURL", ("http://127.0.0.1:" + std::to_string(UnusedLoopbackPort())).c_str());
        profile_->SetString("SwMinor", "0123456789abcdef0123456789abcdef");
    }
    void TearDown() override {
        profile_->SetInt("EncryptionMode", 0);
        EncryptionLoadSettings(nullptr);
        MachineIdSetSysRoot(nullptr);
    }
    static std::vector<uint8_t> Hex(const std::string& text) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        return out;
    }
    TempDir sys_;
    ScopedProfile profile_;
};
