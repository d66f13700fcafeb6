#pragma once
// The live relay servers the network page offers: ten built-in rows, or the
// "decoder" elements of the live-server file when it is switched on.
#include <string>
#include <vector>

#include "control-program/shell/startup_settings.h"

struct LiveServer {
    std::string ip;
    int port = 1770;
    int ttl = 175;
    int packetSize = 1392;
    int stuff = 1;
    std::string hostname;
    std::string sessID;
    std::string name;
};

using LiveServerList = std::vector<LiveServer>;
LiveServerList& LiveServers();

void AddBuiltInLiveServers();
LiveServer& AddLiveServer(const std::string& hostname, const std::string& name, const std::string& sessID,
                          const std::string& ip);
// Replaces the list by the file's "decoder" elements when it holds one.
void LoadLiveServerFile(const std::string& path);
// Builds the list, prints its size, then runs the pre-start program.
void LoadLiveServersAndPreStart(const StartupSettings& settings);
