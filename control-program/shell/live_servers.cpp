/*
 * Builds the shared relay list at start-up and then starts the pre-start program.
 * LoadLiveServersAndPreStart fills the list with the built-in rows first and, if the setting asks
 * for it, lets LoadLiveServerFile replace them. The file takes over only once a "decoder" element
 * has been found, so an unreadable or empty file leaves the built-in rows in place. Rows from both
 * sources enter through AddLiveServer.
 */
#include "control-program/shell/live_servers.h"

#include <cstdio>
#include <cstdlib>

#include "control-program/shell/processes.h"
#include "control-program/shell/prints.h"
#include "control-program/shell/xml_conf.h"

namespace {

// Documentation addresses and reserved names: the real relays are a matter
// of the installation's live-server file.
struct BuiltIn {
    const char* hostname;
    const char* ip;
    const char* name;
    const char* sessID;
};
// The order here is the order in the list, and so decides the positions that list searches return.
constexpr BuiltIn kBuiltIn[] = {
    {"relay-p.tollmere.invalid", "192.0.2.10", "Primary / Relay P", "P"},
    {"relay-a.tollmere.invalid", "192.0.2.11", "Europe / Relay A", "A"},
    {"relay-b.tollmere.invalid", "192.0.2.12", "Europe / Relay B", "B"},
    {"relay-c.tollmere.invalid", "192.0.2.13", "North America / Relay C", "C"},
    {"relay-e.tollmere.invalid", "192.0.2.14", "North America / Relay E", "E"},
    {"relay-f.tollmere.invalid", "192.0.2.15", "South America / Relay F", "F"},
    {"relay-j.tollmere.invalid", "192.0.2.16", "Asia / Relay J", "J"},
    {"relay-g.tollmere.invalid", "192.0.2.17", "Asia / Relay G", "G"},
    {"relay-h.tollmere.invalid", "192.0.2.18", "Oceania / Relay H", "H"},
    {"relay-i.tollmere.invalid", "192.0.2.19", "Middle East / Relay I", "I"},
};

std::string AttributeText(const TiXmlElement* e, const char* name) {
    // Attribute gives null for a missing attribute, and a std::string must not be built from null.
    const char* v = e->Attribute(name);
    return v ? v : "";
}

// Leading decimal digits as a number (none gives 0), saturated to 32 bits.
void ReadNumber(const TiXmlElement* e, const char* name, int& field) {
    const char* v = e->Attribute(name);
    // A missing attribute keeps the default of LiveServer, such as port 1770; one that is present
    // but holds no digits sets the field to 0.
    if (!v) return;
    long n = std::strtol(v, nullptr, 10);
    field = n > 2147483647L ? 2147483647 : n < -2147483647L - 1 ? -2147483647 - 1 : static_cast<int>(n);
}

}  // namespace

LiveServerList& LiveServers() {
    // Constructed on the first call; later calls hand out the same list, so a change through the
    // reference is seen by all callers.
    static LiveServerList list;
    return list;
}

LiveServer& AddLiveServer(const std::string& hostname, const std::string& name, const std::string& sessID,
                          const std::string& ip) {
    LiveServer s;
    s.hostname = hostname, s.name = name, s.sessID = sessID, s.ip = ip;
    LiveServers().push_back(s);
    // The reference points into the vector and holds only until the next row is added or the list
    // is cleared.
    return LiveServers().back();
}

void AddBuiltInLiveServers() {
    for (const BuiltIn& b : kBuiltIn) AddLiveServer(b.hostname, b.name, b.sessID, b.ip);
}

void LoadLiveServerFile(const std::string& path) {
    BaseXmlConf file;
    file.Load(path, false);
    const TiXmlElement* root = file.document.RootElement();
    // Only reported here: e then becomes null, and the check below ends the load for this case
    // too.
    if (!root) {
        std::fprintf(stderr, "no root? %d:%d %s\n", file.document.ErrorRow(), file.document.ErrorCol(),
                     file.document.ErrorDesc());
    }
    const TiXmlElement* e = root ? root->FirstChildElement("decoder") : nullptr;
    if (!e) {
        std::printf("## No decoder presents?\n");
        Level1Printf("## No decoder presents?\n");
        return;
    }
    // Cleared after the check for a first element, not before it, so that a failed load does not
    // cost the rows already there.
    LiveServers().clear();
    for (; e; e = e->NextSiblingElement("decoder")) {
        const std::string hostname = AttributeText(e, "hostname"), sessID = AttributeText(e, "sessID"),
                          ip = AttributeText(e, "ip");
        const TiXmlElement* nameElement = e->FirstChildElement("name3");
        // GetText gives null for an element without text, hence the second null check.
        const char* nameText = nameElement ? nameElement->GetText() : nullptr;
        const std::string name = nameText ? nameText : "";
        std::printf("add LiveServer: (%s,%s,%s,%s)\n", hostname.c_str(), name.c_str(), sessID.c_str(), ip.c_str());
        // The numbers are filled in through s before the next turn adds a row, which may move the
        // vector's storage.
        LiveServer& s = AddLiveServer(hostname, name, sessID, ip);
        ReadNumber(e, "port", s.port);
        ReadNumber(e, "ttl", s.ttl);
        ReadNumber(e, "packetSize", s.packetSize);
        ReadNumber(e, "stuff", s.stuff);
    }
}

void LoadLiveServersAndPreStart(const StartupSettings& settings) {
    // Starting from an empty list keeps a repeated call from adding the built-in rows twice.
    LiveServers().clear();
    AddBuiltInLiveServers();
    if (settings.readExternalLiveServerXml) {
        std::printf("# loading external live_server file..\n");
        LoadLiveServerFile(settings.liveServerFile);
    }
    Level3Printf("LS#: %d\n", static_cast<int>(LiveServers().size()));
    RunPreStartProgram(settings);
}
