#pragma once
// The decoder network page's named ports, kept in "portlist.xml" in the
// data folder, and where the page finds its pull-preset file.
#include <string>
#include <vector>

class TiXmlDocument;

struct PortEntry {
    std::string name;
    int port = 0;
    int applyId = 0;   // window ids while shown
    int removeId = 0;
};

constexpr int kPortApplyIdBase = 5000;

// A "value" text read by its leading digits (none: 0), clamped to the
// largest int.
int PortValue(const char* text);
// Every "port" child of the root that has both "name" and "value", in
// document order ("## port: name=value" printed per entry); the single
// entry "Default" 1770 when there is none.
std::vector<PortEntry> ReadPortList(const TiXmlDocument& document);
// A new "settings" document of one "port" element per entry, written to
// path (its folder made when missing); false when nothing was written.
bool SavePortList(const std::vector<PortEntry>& entries, const std::string& path);

// The data folder's "portlist.xml" (nothing is made here).
std::string PortListPath();
// "app-data-dir" + "PULL_DEC.xml" when that folder is set, else
// "/var/lib/halvoy/PULL_DEC.xml".
std::string PullPresetPath();
