/*
 * Checks XML text in two independent ways. ReadWithExpat parses it in memory, with Start and End
 * keeping the path of open elements in an ExpatState and filling the caller's map; XmllintAccepts
 * runs the command-line tool on a file and judges by its exit status.
 */
#include "tests/support/standard_xml.h"

#include <expat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

// Without a zero byte find gives npos, and substr then returns the whole text.
std::string XmlDocumentPart(const std::string& fileBytes) { return fileBytes.substr(0, fileBytes.find('\0')); }

namespace {

struct ExpatState {
    StandardXmlAttributes* out;
    // One full path per open element, the innermost last; End pops what Start pushed.
    std::vector<std::string> path;
};

void Start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* s = static_cast<ExpatState*>(data);
    s->path.push_back(s->path.empty() ? std::string(name) : s->path.back() + "/" + name);
    // The lookup creates the entry, so an element without attributes appears too. Siblings of one
    // name share a path and therefore an entry, where a later value replaces an earlier one.
    auto& element = (*s->out)[s->path.back()];
    // Expat passes names and values in turn, ended by a null name.
    for (const XML_Char** a = attributes; a[0]; a += 2) element[a[0]] = a[1];
}

void End(void* data, const XML_Char*) { static_cast<ExpatState*>(data)->path.pop_back(); }

}  // namespace

bool ReadWithExpat(const std::string& text, StandardXmlAttributes& attributes, std::string* error) {
    attributes.clear();
    ExpatState state{&attributes, {}};
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, Start, End);
    // The last argument marks this as the final piece, so an element left open is an error.
    // Attributes read before an error stay in the map.
    const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    if (!ok && error)
        *error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                 std::to_string(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    return ok;
}

bool XmllintAccepts(const std::string& path, std::string* output, bool* available) {
    const std::string command = "xmllint --noout '" + path + "' 2>&1";
    std::FILE* p = popen(command.c_str(), "r");
    std::string text;
    if (p) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    }
    // The output was read to its end first, so the tool cannot block on a full pipe or be cut off
    // while writing.
    const int status = p ? pclose(p) : -1;
    // The shell answers 127 when it cannot find the program.
    const bool found = status != -1 && !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    if (available) *available = found;
    if (output) *output = text;
    return found && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
