#pragma once
// The control program's XML preference files: a TinyXML document with a
// remembered path, loaded (or made) and saved.
#include <tinyxml.h>

#include <string>
#include <vector>

// Parses the file into the document. Refuses, before TinyXML sees them, a
// file that is not a regular file, one over kXmlFileLimit bytes and one
// nested deeper than kXmlDepthLimit (TinyXML parses by recursion and would
// run out of stack). Line ends are made "\n" as TinyXML's own load does.
constexpr size_t kXmlFileLimit = 32u << 20;
constexpr int kXmlDepthLimit = 500;
bool ParseXmlFile(const std::string& path, TiXmlDocument& document);
bool ParseXmlText(const std::string& text, TiXmlDocument& document);
// Writes beside the file and renames over it, so a failed write keeps the
// old file whole.
bool SaveXmlFile(const TiXmlDocument& document, const std::string& path);
// A file that exists but does not parse is copied to "<path>.damaged"
// before anything replaces it; the line says where.
void KeepDamagedFile(const std::string& path);

class BaseXmlConf {
public:
    BaseXmlConf() = default;
    virtual ~BaseXmlConf() = default;
    // true when the file loaded (or, with create, a new one was made).
    virtual bool Load(const std::string& path, bool create);
    // An empty path saves to the remembered one; false when nothing was
    // written.
    virtual bool Save(const std::string& path);
    bool Save() { return Save(std::string()); }

    TiXmlDocument document;
    std::string path;
    std::string rootName = "conf";
    int verbose = 1;

    // Element operations on the document (xml_elements.cpp).
    static TiXmlElement* NewElement(const char* name, const char* text);
    static TiXmlElement* FindChild(TiXmlNode* node, const char* name, bool create);
    static TiXmlElement* NextSiblingNamed(TiXmlNode* node, const char* name);
    static void SetElementText(TiXmlElement* element, const char* text);
    TiXmlElement* FindTopChild(const char* name, bool create);
    size_t IllegalTagCharAt(const std::string& name) const;
    // The text of key inside section (under the root); fallback when either
    // is missing or the key has no text. A missing section is added empty.
    std::string GetText(const std::string& section, const std::string& key, const std::string& fallback);
    std::string illegalTagChars = " <>&\"'/=!?";
    // The remembered session tags ("DRMEntryHist", oldest first).
    std::vector<std::string> LoadDrmHistory();
    void RemoveDrmHistoryEntry(const std::string& tag);
    void TrimDrmHistory(int count);
    // Remembers a session tag as the newest: every equal entry removed, the
    // tag appended, the history cut to its kDrmHistoryLength newest, the file
    // saved (traced "## saveto: <path> ..." on the error stream). An empty
    // tag changes nothing. false when nothing was saved.
    static constexpr int kDrmHistoryLength = 5;
    bool RememberDrmHistoryEntry(const std::string& tag);

protected:
    enum Outcome { kLoaded, kFailed, kMakeNew };
    // Parses the file, printing the outcome; kMakeNew when create asks for
    // a new document (a damaged file kept first).
    Outcome Parse(const std::string& file, bool create);
    void CreateNew(const char* standalone);
};

class PersistentPref : public BaseXmlConf {
public:
    bool Load(const std::string& path, bool create) override;
};

// The main preference file of this run.
PersistentPref& MainPreferences();
