/*
 * Loads, checks, creates and writes XML preference files through TinyXML. Both Load methods act on
 * the outcome of Parse: loaded, failed, or make a new document, in which case CreateNew fills the
 * tree and it is written at once. They differ in the path: BaseXmlConf remembers it before trying,
 * PersistentPref only after success. The document is cleared before each parse, so a failed load
 * does not keep the earlier tree.
 */
#include "control-program/shell/xml_conf.h"

#include <algorithm>
#include <cstdio>

#include "platform/fs.h"

namespace {

// The deepest element nesting of the text, counted without a parse: "<x"
// opens, "</" and "/>" close. Comments and other markup may count a little
// high, which only makes the limit hold earlier.
int NestingDepth(const std::string& text) {
    // For "<a><b/></a>" the depth goes 1, 2, 1, 0 and the result is 2.
    int depth = 0, deepest = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '<') {
            const char next = text[i + 1];
            if (next == '/') --depth;
            else if (next != '!' && next != '?') deepest = std::max(deepest, ++depth);
        } else if (text[i] == '/' && text[i + 1] == '>') {
            --depth;
        }
    }
    return deepest;
}

bool ReadTextFile(const std::string& path, std::string& text) {
    int64_t size = 0;
    int error = 0;
    const int file = plat::FileOpenReadRegular(path.c_str(), &size, &error);
    if (file == plat::kNoFile) return false;
    // The size is checked before the resize, so an oversized file costs no memory.
    bool ok = size >= 0 && static_cast<uint64_t>(size) <= kXmlFileLimit;
    if (ok) {
        text.resize(static_cast<size_t>(size));
        // A file that yields fewer bytes than its stated size counts as unreadable, so half a
        // document is not parsed.
        ok = plat::FileReadAll(file, text.data(), text.size()) == size;
    }
    plat::FileClose(file);
    return ok;
}

}  // namespace

bool ParseXmlText(const std::string& raw, TiXmlDocument& document) {
    document.Clear();
    if (NestingDepth(raw) > kXmlDepthLimit) {
        // TinyXML has not run at this point, so the error is set by hand; callers that print
        // ErrorDesc then have something to show.
        document.SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr, TIXML_ENCODING_UTF8);
        return false;
    }
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            // "a\r\nb\rc" becomes "a\nb\nc": a pair gives one line end, and a lone "\r" gives one
            // too.
            text.push_back('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            text.push_back(raw[i]);
        }
    }
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !document.Error();
}

bool ParseXmlFile(const std::string& path, TiXmlDocument& document) {
    std::string text;
    if (!ReadTextFile(path, text)) {
        document.Clear();
        document.SetError(TiXmlBase::TIXML_ERROR_OPENING_FILE, nullptr, nullptr, TIXML_ENCODING_UTF8);
        return false;
    }
    return ParseXmlText(text, document);
}

bool SaveXmlFile(const TiXmlDocument& document, const std::string& path) {
    TiXmlPrinter printer;
    document.Accept(&printer);
    return plat::WriteFileReplacing(path.c_str(), printer.CStr(), printer.Size());
}

void KeepDamagedFile(const std::string& path) {
    std::string bytes;
    if (!plat::PathExists(path.c_str()) || !ReadTextFile(path, bytes)) return;
    const std::string kept = path + ".damaged";
    if (plat::WriteFileReplacing(kept.c_str(), bytes.data(), bytes.size()))
        std::fprintf(stderr, "#damaged file kept as: %s\n", kept.c_str());
    else
        std::fprintf(stderr, "#ERR: cannot keep the damaged file as: %s\n", kept.c_str());
}

BaseXmlConf::Outcome BaseXmlConf::Parse(const std::string& file, bool create) {
    if (ParseXmlFile(file, document)) {
        if (verbose) std::fprintf(stderr, "--loaded--: %s\n", file.c_str());
        return kLoaded;
    }
    if (!create) {
        std::fprintf(stderr, "#ERR: Failed to load: %s\n", file.c_str());
        // TinyXML counts its rows and columns from 1 already.
        std::fprintf(stderr, "%d:%d %s\n", document.ErrorRow(), document.ErrorCol(), document.ErrorDesc());
        return kFailed;
    }
    // The copy has to be made here, because the caller's next step writes the new document over
    // this same path. When no file exists, nothing is copied.
    KeepDamagedFile(file);
    std::fprintf(stderr, "#create new...\n");
    return kMakeNew;
}

bool BaseXmlConf::Load(const std::string& newPath, bool create) {
    // Remembered even if the load then fails, so a later Save() goes to this path. An empty
    // argument loads the remembered file again.
    if (!newPath.empty()) path = newPath;
    if (path.empty()) return false;
    switch (Parse(path, create)) {
        case kLoaded: return true;
        case kFailed: return false;
        case kMakeNew: break;
    }
    CreateNew("yes");
    return Save(path);
}

void BaseXmlConf::CreateNew(const char* standalone) {
    document.Clear();
    // LinkEndChild hands the node to the document, which deletes it. The declaration is linked
    // first because it must stand at the head of the written file.
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", standalone));
    auto* root = new TiXmlElement(rootName.c_str());
    root->SetAttribute("platform", "win");
    document.LinkEndChild(root);
}

bool BaseXmlConf::Save(const std::string& newPath) {
    // The new path stays remembered even when the write fails.
    if (!newPath.empty()) path = newPath;
    if (path.empty()) return false;
    if (!SaveXmlFile(document, path)) {
        std::fprintf(stderr, "#ERR: cannot save: %s\n", path.c_str());
        return false;
    }
    if (verbose) std::fprintf(stderr, "saved: %s\n", path.c_str());
    return true;
}

// The path is remembered only once the file loaded or was made.
bool PersistentPref::Load(const std::string& given, bool create) {
    switch (Parse(given, create)) {
        case kLoaded: path = given; return true;
        case kFailed: return false;
        case kMakeNew: break;
    }
    CreateNew("");
    // If this fails, path keeps its earlier value while document already holds the new tree.
    if (!SaveXmlFile(document, given)) {
        std::fprintf(stderr, "#ERR: cannot save: %s\n", given.c_str());
        return false;
    }
    path = given;
    if (verbose) std::fprintf(stderr, "saved: %s\n", given.c_str());
    return true;
}

PersistentPref& MainPreferences() {
    // Made at first use, with no path: Save() returns false until a load or a save with a path has
    // set one.
    static PersistentPref pref;
    return pref;
}
