/*
 * Converts named ports between an XML document and a list, and builds the paths of the port list
 * and the pull presets. A list that is read has at least one entry, since a default takes the
 * place of an empty result. Saving builds a whole new document rather than editing the old one.
 */
#include "control-program/shell/port_list.h"

#include <tinyxml.h>

#include <cctype>
#include <climits>
#include <cstdio>

#include "control-program/shell/app_folders.h"
#include "control-program/shell/startup_settings.h"
#include "control-program/shell/xml_conf.h"

namespace {
constexpr int kDefaultPort = 1770;
}  // namespace

int PortValue(const char* text) {
    // Wider than int, so a step past INT_MAX does not overflow before the test clamps it:
    // "99999999999" stops at its tenth digit, 9999999999, and returns INT_MAX.
    long long n = 0;
    for (const char* p = text; p && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        n = n * 10 + (*p - '0');
        if (n > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(n);
}

std::vector<PortEntry> ReadPortList(const TiXmlDocument& document) {
    std::vector<PortEntry> entries;
    if (const TiXmlElement* root = document.RootElement()) {
        for (const TiXmlElement* e = root->FirstChildElement("port"); e; e = e->NextSiblingElement("port")) {
            const char* name = e->Attribute("name");
            const char* value = e->Attribute("value");
            if (name == nullptr || value == nullptr) continue;
            std::printf("## port: %s=%s\n", name, value);
            entries.push_back(PortEntry{name, PortValue(value)});
        }
    }
    if (entries.empty()) entries.push_back(PortEntry{"Default", kDefaultPort});
    return entries;
}

bool SavePortList(const std::vector<PortEntry>& entries, const std::string& path) {
    TiXmlDocument document;
    // LinkEndChild hands each node to its parent, which deletes it, so nothing made here is
    // deleted by hand.
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
    auto* root = new TiXmlElement("settings");
    document.LinkEndChild(root);
    for (const PortEntry& entry : entries) {
        auto* e = new TiXmlElement("port");
        e->SetAttribute("name", entry.name.c_str());
        e->SetAttribute("value", entry.port);
        root->LinkEndChild(e);
    }
    const size_t slash = path.find_last_of('/');
    // A path without a slash, or with only a leading one as in "/portlist.xml", has no folder to
    // make.
    if (slash != std::string::npos && slash > 0) EnsureFolder(path.substr(0, slash));
    return SaveXmlFile(document, path);
}

std::string PortListPath() {
    const std::string folder = DataFolder();
    // The slash is added only when the folder does not end in one; an empty folder gives
    // "/portlist.xml".
    return folder + (!folder.empty() && folder.back() == '/' ? "" : "/") + "portlist.xml";
}

std::string PullPresetPath() {
    const std::string& folder = Startup().appDataDir;
    if (folder.empty()) return "/var/lib/halvoy/PULL_DEC.xml";
    return folder + (folder.back() == '/' ? "" : "/") + "PULL_DEC.xml";
}
