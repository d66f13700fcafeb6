// Feeds arbitrary bytes to the XML reader. Settings files, pull-stream
// requests and bandwidth replies from network peers all go through it, so
// no input may crash it, read past the text or nest it off the stack. The
// writer's output of whatever was read must read again.
#include <cstdint>
#include <string>
#include <vector>

#include "encoder/core/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    return 0;
}
