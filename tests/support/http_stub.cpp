/*
 * Writes a shell script that stands in for the HTTP client and reads back the arguments it logged,
 * with the "args" file in the scratch folder as the link between the two.
 */
#include "tests/support/http_stub.h"

#include <filesystem>
#include <sstream>

#include "platform/fs.h"

std::string WriteHttpStub(const TempDir& dir, const std::string& metadataSnippet, const std::string& otherSnippet) {
    const std::string args = dir.File("args");
    dir.Write("curl", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + args +
                          "'; done\nprintf '==\\n' >> '" + args + "'\ncase \"$*\" in\n  *169.254.169.254*) " +
                          metadataSnippet + " ;;\n  *) " + otherSnippet + " ;;\nesac\n");
    std::filesystem::permissions(dir.File("curl"), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    return dir.File("curl");
}

std::vector<std::vector<std::string>> HttpStubRuns(const TempDir& dir) {
    // Starts with one open run; each "==" closes it and opens the next. The one left open at the
    // end is dropped, so a missing log gives no runs.
    std::vector<std::vector<std::string>> runs(1);
    std::istringstream in(plat::PathExists(dir.File("args").c_str()) ? dir.Read("args") : std::string());
    for (std::string line; std::getline(in, line);) {
        if (line == "==") runs.emplace_back();
        else runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
}
