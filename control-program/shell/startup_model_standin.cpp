#include "control-program/shell/startup_model_standin.h"

#include <cstdio>

int gPlatformFlags = kPlatformLinux;
int ChosenEncoderGeneration = 3;
int BackgroundServiceLauncher = 0;
std::atomic<bool> programStopping{false};

namespace {
std::string gNames[3] = {"Varnock-QVEL3-BM", "Varnock-QVEL5-BM", "Varnock-QVEL3-BM"};
}

std::string EscapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ':' || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapeFieldValue(const std::string& text) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

void UseDecoderNames() {
    for (auto& n : gNames) n = "Decoder-vemo";
}
std::string CurrentEncoderName() { return gNames[2]; }
void SelectEncoderServiceName(int appMode) {
    if (ChosenEncoderGeneration == 3) gNames[2] = gNames[0];
    else if (ChosenEncoderGeneration == 5) gNames[2] = gNames[1];
    else if (ChosenEncoderGeneration == -1 && IsLinuxPlatform() && appMode == 1) ChosenEncoderGeneration = 3, gNames[2] = gNames[0];
    else if (IsMacPlatform()) ChosenEncoderGeneration = 3, gNames[2] = gNames[0];
    else gNames[2] = gNames[0];
}
