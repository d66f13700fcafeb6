// Feeds arbitrary bytes to the XML reader, as text and as a file. Settings
// files, pull-stream requests and bandwidth replies from network peers all
// go through it, so no input may crash it, read past the text or nest it off
// the stack. The writer's output of whatever was read must read again, and
// the file store must write it back (UTF-8 and UTF-16) without fault, in a
// form the loader reads again. Settings files run to hundreds of kilobytes: run with
// -max_len=1048576 (scripts/fuzz.sh reads it from xml_parser_fuzz.options).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/core/xml.h"

namespace {

std::string TempPath(const char* suffix) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/xml_parser_fuzz_" + std::to_string(getpid()) + suffix;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void CheckText(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // the reader stops at a zero byte
    XmlDocument doc(text.c_str(), kXmlLoadText);
    if (!doc.GetRoot() || !doc.GetHeader()) __builtin_trap();

    std::string raw, decoded;
    doc.Export(raw, true, 1);
    doc.Export(decoded, false, 1);
    XmlDocument again(raw.c_str(), kXmlLoadText);
    if (!again.GetRoot()) __builtin_trap();

    char out[64];
    XmlGetString("KV_HD_ENCODER", "TargetBitrate", "0", out, sizeof out, nullptr, &doc);
    std::vector<XmlElement*> found;
    doc.GetRoot()->Select("? == \"*\"", &found, 3);
    XmlElement* copy = doc.GetRoot()->Clone(nullptr);
    copy->CompareTo(doc.GetRoot());
    delete copy;
    (void)XmlUnescape(std::string_view(text));
}

// The bytes as a settings file: the loader (size checks, UTF-16 when the
// file starts FF FE, the cut at the first zero byte), a setting written the
// way the profile writes it, the in-place store over the file, and the
// stored file read back; then the same through the UTF-16 store.
void CheckFile(const uint8_t* data, size_t size) {
    const std::string path = TempPath(".xml"), wide = TempPath(".utf16.xml");
    WriteBytes(path, data, size);
    std::string bytes;
    (void)XmlReadFile(path.c_str(), false, &bytes);

    XmlDocument doc(path.c_str(), kXmlLoadFile);
    if (!doc.GetRoot() || !doc.GetHeader()) __builtin_trap();
    XmlSetString("KV_HD_ENCODER", "Fuzz", "1", nullptr, &doc);
    if (doc.Store(path.c_str(), true, 0)) {
        // The lenient reader may read its own output of garbage otherwise
        // than it was held; it must read it.
        XmlDocument back(path.c_str(), kXmlLoadFile);
        if (!back.GetRoot()) __builtin_trap();
        char out[8];
        XmlGetString("KV_HD_ENCODER", "Fuzz", "", out, sizeof out, nullptr, &back);
    }
    if (doc.Store(wide.c_str(), true, 3)) {
        XmlDocument back(wide.c_str(), kXmlLoadFile);
        if (!back.GetRoot()) __builtin_trap();
    }
    std::remove(path.c_str());
    std::remove(wide.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckText(data, size);
    CheckFile(data, size);
    return 0;
}
