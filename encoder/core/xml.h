#pragma once
// The encoder's own small XML library: the object model, the lenient reader
// and the writer of the settings-file layout, the file store that reserves
// its space before it overwrites anything, and path-based value access.
//
// Every element name, attribute name and value and content text is held in
// its escaped ("stored") form, the form it has in XML text; getters hand out
// the decoded form unless asked for the raw one. Comment and CDATA texts are
// held as they are. No locking inside: a caller that shares a document
// between threads holds its own lock.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class XmlElement;
class XmlDocument;

// Deepest element nesting the reader accepts; deeper text is a parse error
// (status 2). Settings and network messages nest a few levels.
constexpr int kXmlMaxDepth = 64;
// Largest file the reader loads; larger ones read as unreadable.
constexpr long kXmlMaxFileBytes = 64L << 20;

std::string XmlEscape(std::string_view source);
std::string XmlUnescape(std::string_view source);
// Text as it stood in XML (read from a file, or handed in raw) made into
// the stored form: what a standard reader reads from it is kept, and what
// would leave a written document ill-formed is mended (a "<", a lone "&"
// or a reference to a character XML cannot hold escaped; bytes that are
// not UTF-8 and control characters as U+FFFD). Literal line ends and tabs
// become what readers make of them: blanks in an attribute value, one LF
// per line end in content.
enum class XmlTextKind { kAttributeValue, kContent };
std::string XmlStoredForm(std::string_view text, XmlTextKind kind);
// Counting and copying forms: the escaped or decoded length; the text is
// written (terminated, cut to size - 1) only when a destination is given.
size_t XmlEscape(const char* source, char* destination, size_t size);
size_t XmlUnescape(const char* source, char* destination, size_t size);

struct XmlFormatting {
    int indent;      // blanks per level (at most 15 used); 0 = one tab per level
    int unused;
    int inlineForm;  // attributes on the tag's line, single content inline
};

// Comment (or processing instruction), content text, CDATA section. position
// = number of the owner's child elements that come before the node.
struct XmlNode {
    XmlElement* owner = nullptr;
    uint32_t position = 0;
    std::string text;
};
struct XmlComment : XmlNode {
    XmlComment* Clone() const { return new XmlComment(*this); }
    void CopyFrom(const XmlComment& o) { *this = o; }
};
struct XmlCData : XmlNode {
    XmlCData* Clone() const { return new XmlCData(*this); }
    void CopyFrom(const XmlCData& o) { *this = o; }
};
struct XmlContent : XmlNode {  // text held in stored form
    std::string GetText(bool raw = false) const;
    void SetText(std::string_view text, bool raw = false);
    XmlContent* Clone() const;
    void CopyFrom(const XmlContent& o) { *this = o; }
};

class XmlAttribute {
public:
    XmlAttribute(XmlElement* owner, std::string_view name, std::string_view value, bool raw);
    std::string GetName(bool raw = false) const;
    std::string GetValue(bool raw = false) const;
    void SetName(std::string_view name, bool raw = false);
    void SetValue(std::string_view value, bool raw = false);
    float GetValueFloat() const;
    unsigned GetValueUInt() const;
    void SetValueFloat(float v);
    void SetValueUInt(unsigned v);
    XmlAttribute* Clone(XmlElement* owner) const;
    void CopyFrom(const XmlAttribute& o);
    XmlElement* Owner() const { return owner_; }
    const std::string& StoredName() const { return name_; }
    const std::string& StoredValue() const { return value_; }

private:
    std::string name_;
    std::string value_;
    XmlElement* owner_;
};

class XmlElement {
public:
    using Compare = int (*)(const void* a, const void* b);

    XmlElement(XmlElement* parent, std::string_view tag);
    ~XmlElement();
    XmlElement(const XmlElement&) = delete;
    XmlElement& operator=(const XmlElement&) = delete;

    void SetTag(std::string_view tag);
    unsigned AddElement(std::string_view tag);
    unsigned InsertElement(unsigned index, XmlElement* element);
    unsigned InsertBorrowed(XmlElement* element, unsigned index);
    unsigned ReleaseBorrowed();
    unsigned MoveElement(unsigned from, unsigned to);
    unsigned RemoveElement(unsigned index);
    unsigned DetachElement(unsigned index, XmlElement** out);
    unsigned AddAttribute(std::string_view name, std::string_view value);
    unsigned RemoveAttribute(unsigned index);
    unsigned AddComment(std::string_view text, uint32_t position);
    unsigned AddCData(std::string_view text, uint32_t position);
    unsigned AddContent(std::string_view text, uint32_t position, bool raw = false);
    unsigned RemoveComment(unsigned index);
    unsigned RemoveContent(unsigned index);
    unsigned RemoveCData(unsigned index);

    XmlElement* FindElement(std::string_view name, bool create = false, const char* newTag = nullptr);
    int IndexOfElement(std::string_view name) const;
    int IndexOfChild(const XmlElement* element) const;
    XmlAttribute* FindAttribute(std::string_view name, bool create = false, const char* value = nullptr);
    int IndexOfAttribute(std::string_view name) const;
    XmlElement* FindElementByPath(std::string_view path);

    std::string GetName(bool raw = false) const;
    void SetName(std::string_view name);
    std::string GetFullName(bool raw = false) const;
    std::string GetIndexPath() const;
    unsigned CountAncestors() const;
    unsigned CountDescendants(int depth) const;
    unsigned CollectDescendants(std::vector<XmlElement*>* out, int depth);
    void SortElements(Compare compare = nullptr);
    void SortAttributes(Compare compare = nullptr);
    XmlElement* Clone(XmlElement* newParent);
    int CompareTo(XmlElement* other);
    void Merge(XmlElement* other, bool overwrite);
    unsigned Select(const char* query, std::vector<XmlElement*>* out, int depth);
    void SetFormatting(const XmlFormatting* formatting);
    void Compact();

    // Moving children out to temporary files ("<index path>.xmltmp" in the
    // current directory) and back.
    int UnloadElement(unsigned index);
    int ReloadElement(unsigned index);
    void ReloadAll();
    void DeleteTemporaryFile(unsigned index);

    // Writes the element with its children in stored form, without header,
    // into the clipboard; the text's length.
    static size_t CopyToClipboard(const XmlElement* element);

    // Writes the element (level 0) between header parts 0 and 1.
    size_t Export(std::string& out, bool withChildren, bool raw, int mode, const class XmlHeader* header) const;

    // Accessors.
    const std::vector<XmlElement*>& Children() const { return children_; }
    const std::vector<XmlAttribute*>& Attributes() const { return attributes_; }
    const std::vector<XmlComment*>& Comments() const { return comments_; }
    const std::vector<XmlContent*>& Contents() const { return contents_; }
    const std::vector<XmlCData*>& CDatas() const { return cdatas_; }
    unsigned ChildCount() const { return static_cast<unsigned>(children_.size()); }
    unsigned AttributeCount() const { return static_cast<unsigned>(attributes_.size()); }
    XmlElement* Child(unsigned i) const { return i < children_.size() ? children_[i] : nullptr; }
    XmlAttribute* Attribute(unsigned i) const { return i < attributes_.size() ? attributes_[i] : nullptr; }
    XmlElement* Parent() const { return parent_; }
    void SetParent(XmlElement* parent) { parent_ = parent; }
    const std::string& StoredName() const { return name_; }
    int Indent() const { return indent_; }
    bool InlineForm() const { return inlineForm_ != 0; }
    bool IsValid() const;

private:
    friend class XmlDocument;
    friend struct XmlWriter;
    void DropChildren();
    bool IsBorrowed(const XmlElement* e) const;
    void ForgetBorrowed(const XmlElement* e);
    std::string TemporaryFileName(unsigned index) const;

    std::string name_;
    XmlElement* parent_;
    std::vector<XmlElement*> children_;  // a null entry: moved out to a file
    std::vector<XmlAttribute*> attributes_;
    std::vector<XmlComment*> comments_;
    std::vector<XmlContent*> contents_;
    std::vector<XmlCData*> cdatas_;
    struct Borrowed {
        bool active;
        XmlElement* element;
    };
    std::vector<Borrowed> borrowed_;
    int indent_ = 1;
    int inlineForm_ = 1;
};

class XmlHeader {
public:
    explicit XmlHeader(std::string_view text = {}) : text_(text) {}
    ~XmlHeader();
    XmlHeader(const XmlHeader&) = delete;
    XmlHeader& operator=(const XmlHeader&) = delete;

    const std::string& Text() const { return text_; }
    void SetText(std::string_view text) { text_ = text; }
    void SetEncoding(const char* encoding);
    // position 0 = before the root, 1 = after it.
    unsigned AddComment(std::string_view text, uint32_t position);
    unsigned RemoveComment(unsigned index);
    const std::vector<XmlComment*>& Comments() const { return comments_; }
    XmlHeader* Clone() const;
    void CopyFrom(const XmlHeader& other);
    int Compare(const XmlHeader& other) const;
    void Compact() { comments_.shrink_to_fit(); }

    // part 0: the text, CR LF, the comments of position 0; part 1: those of
    // position 1.
    size_t Export(std::string& out, int part) const;

    // Reads text as the content of current (the document's top level when
    // none) and returns the root found at top level.
    static XmlElement* ParseElements(XmlElement* current, std::string_view text, XmlDocument* document,
                                     int depth = 0);

private:
    std::string text_;
    std::vector<XmlComment*> comments_;
};

// The ">" of the end tag that closes the start tag at text[start] (a "<"),
// and in endTagStart the "<" of that end tag; npos when none.
size_t XmlFindElementEnd(std::string_view text, size_t start, size_t* endTagStart = nullptr);
// Trims blanks, tabs, CR and LF from both ends and adds what is left to the
// element as a content in stored form.
void XmlAddContentText(XmlElement* element, std::string_view text, uint32_t position);
// Writes the element (and its subtree when asked) at the nesting level.
// Mode 0 and 1 append UTF-8, mode 3 UTF-16 little-endian.
size_t XmlWriteElement(std::string& out, const XmlElement* element, int level, bool withChildren, bool raw,
                       int mode);

constexpr int kXmlLoadFile = 0;
constexpr int kXmlLoadText = 1;
constexpr int kXmlLoadWideFile = 7;

class XmlDocument {
public:
    XmlDocument() = default;
    XmlDocument(const char* source, int kind) { Load(source, kind); }
    ~XmlDocument() { Clear(); }
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument& other) {
        CopyFrom(other);
        return *this;
    }

    void Init();
    void Clear();
    void CopyFrom(const XmlDocument& other);
    // Always 1; the outcome is in status.
    int Load(const char* source, int kind);
    int LoadWideText(const char16_t* text);

    // mode 0: the UTF-8 file store (target or fileName); mode 1: into text
    // (buffer of size bytes); mode 3: UTF-16 file. 1 on success.
    int Store(const char* target, bool raw, int mode, char* buffer = nullptr, size_t size = 0);
    void SetStoreOnClose(bool on);
    size_t Export(std::string& out, bool raw, int mode) const;

    XmlElement* GetRoot() const { return root; }
    XmlHeader* GetHeader() const { return header; }
    void SetRoot(XmlElement* element);
    void SetHeader(XmlHeader* h);
    XmlElement* DetachRoot();
    int Compare(const XmlDocument& other) const;
    void Compact();
    void SetFormatting(const XmlFormatting* formatting);
    bool IsValid() const;
    size_t EstimateSize() const;

    // Path access: section parts separated by "\", the value is the
    // attribute key of the element reached (the root for an empty path).
    long GetString(const char* section, const char* key, char* out, size_t size) const;
    // A none value removes the attribute; a none key removes the section.
    void SetValueByPath(const char* section, const char* key, const char* value);
    unsigned Select(const char* path, const char* query, std::vector<XmlElement*>* out, int depth);

    // The file could not be read at its last load (missing, short, too
    // large or unreadable); the document then holds the defaults.
    bool ReadFailed() const { return readFailed_; }

    uint32_t status = 0;
    std::string fileName;
    bool wideName = false;
    XmlHeader* header = nullptr;
    XmlElement* root = nullptr;
    bool storeOnClose = false;

private:
    void MakeDefault();
    bool readFailed_ = false;
};

// The file's bytes as text (UTF-16 files converted to UTF-8); false when it
// cannot be read.
bool XmlReadFile(const char* name, bool wide, std::string* out);
// Size of a file in bytes, -1 when it cannot be opened.
long XmlFileSize(const char* name);

long XmlGetString(const char* section, const char* key, const char* def, char* out, size_t size,
                  const char* fileName, const XmlDocument* document);
bool XmlHasValue(const char* section, const char* key, const char* fileName, const XmlDocument* document);
int XmlSetString(const char* section, const char* key, const char* value, const char* fileName,
                 XmlDocument* document);
int XmlGetInt(const char* section, const char* key, int def, const char* fileName, const XmlDocument* document);
long long XmlGetInt64(const char* section, const char* key, long long def, const char* fileName,
                      const XmlDocument* document);
float XmlGetFloat(const char* section, const char* key, float def, const char* fileName,
                  const XmlDocument* document);
int XmlSetUInt(const char* section, const char* key, unsigned value, const char* fileName, XmlDocument* document);
int XmlSetInt64(const char* section, const char* key, long long value, const char* fileName,
                XmlDocument* document);
int XmlSetFloat(const char* section, const char* key, float value, const char* fileName, XmlDocument* document);
int XmlSetWideString(const char* section, const char* key, const char16_t* value, const char* fileName,
                     XmlDocument* document);
// Windows code pages through iconv: 65001 is UTF-8, others "CP<n>"; the
// ANSI code page is 1252. The converted byte count, or 0 (nothing written)
// when the value is the default.
long XmlGetStringInCodePage(const char* section, const char* key, const char* def, char* out, size_t size,
                            const char* fileName, const XmlDocument* document, unsigned codePage);
int XmlSetAnsiString(const char* section, const char* key, const char* value, const char* fileName);
int XmlRenameElement(const char* path, const char* newName, const char* fileName, XmlDocument* document);
unsigned XmlGetChildNames(const char* path, std::vector<std::string>* names, const char* fileName);
unsigned XmlGetAttributes(const char* path, std::vector<std::string>* names, std::vector<std::string>* values,
                          const char* fileName);

// The clipboard is an in-process text buffer on this platform.
XmlElement* XmlElementFromClipboard();

// UTF-8 <-> UTF-16 little-endian code units.
std::u16string XmlUtf8ToUtf16(std::string_view text);
// The UTF-8 bytes of one code point (0 to U+10FFFF) appended.
void XmlAppendUtf8(std::string& out, uint32_t codePoint);
std::string XmlUtf16ToUtf8(std::u16string_view text);
