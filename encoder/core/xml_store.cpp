/*
 * Keeps XML documents in files, in text and in caller buffers, and gives access to single values
 * by a backslash-separated path. XmlDocument::Load turns a file or string into an owned header and
 * element tree, and Store writes that tree back as UTF-8 in place, as UTF-16, or appended to a
 * buffer. The free functions at the end wrap this: given a document they work on it in memory,
 * otherwise they load the named file for the one call. UTF-8 is the form used in memory, so wide
 * and code page text is converted at the edges. Elements can also move single children out to
 * temporary files, which leaves a null slot until they are reloaded, and can be copied through a
 * text clipboard held in this process.
 */
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/text.h"
#include "encoder/core/xml.h"

#define XMLM_LOG(level, ...) LogPrint(level, AppTimeMs(), "XMLM", __VA_ARGS__)

namespace {

const char kDefaultDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
// Number of zero bytes Store aims to leave after the text. It is also the size of the pieces in
// which the file is grown and blanked.
constexpr long kReserve = 2048;

std::string Narrow(const char16_t* w) {
    // Null becomes an empty string, so callers that must tell null from empty have to test the
    // pointer themselves.
    if (!w) return {};
    size_t n = 0;
    while (w[n]) ++n;
    return XmlUtf16ToUtf8(std::u16string_view(w, n));
}

// Splits "a\b\c" into its parts.
std::vector<std::string_view> Parts(const char* path) {
    // The views point into path, so path must outlive the result. A trailing backslash adds
    // nothing ("a\" gives one part), but a leading or doubled one gives an empty part.
    std::vector<std::string_view> out;
    std::string_view s = path ? path : "";
    while (!s.empty()) {
        size_t cut = s.find('\\');
        out.push_back(s.substr(0, cut));
        if (cut == std::string_view::npos) break;
        s.remove_prefix(cut + 1);
    }
    return out;
}

XmlElement* Walk(XmlElement* root, const char* path) {
    // A null or empty path has no parts and yields the root itself. The root's own name is not
    // part of the path: "a\b" means child b of the root's child a.
    if (!root) return nullptr;
    XmlElement* e = root;
    for (std::string_view part : Parts(path)) {
        int i = e->IndexOfElement(part);
        if (i < 0) return nullptr;
        e = e->Child(static_cast<unsigned>(i));
        if (!e) return nullptr;  // moved out
    }
    return e;
}

// Holds the copied element as serialized text rather than as a pointer, so it stays valid after
// the source element is deleted.
std::string clipboardText;

}  // namespace

// ---- UTF-16 ------------------------------------------------------------

std::u16string XmlUtf8ToUtf16(std::string_view s) {
    std::u16string out;
    // No sequence gives more UTF-16 units than it has bytes, so one reservation is enough.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned cp = c;
        size_t len = 1;
        size_t left = s.size() - i;
        // Each branch checks that enough bytes are left, so a sequence cut off at the end is not
        // read past the string. A byte that fits no branch is passed on as a code point equal to
        // its own value, and the loop moves on by one.
        if (c >= 0xF0 && left >= 4) {
            cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
            len = 4;
        } else if (c >= 0xE0 && c < 0xF0 && left >= 3) {
            cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            len = 3;
        } else if (c >= 0xC0 && c < 0xE0 && left >= 2) {
            cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            len = 2;
        }
        i += len;
        if (cp >= 0x10000) {
            // Above 0xFFFF a surrogate pair is needed. For F0 9F 98 80 the code point is 0x1F600;
            // less 0x10000 that is 0xF600, whose upper bits 0x3D give D83D and whose lower ten
            // bits 0x200 give DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string XmlUtf16ToUtf8(std::u16string_view w) {
    std::string out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        unsigned cp = w[i];
        // Only a high unit directly followed by a low one is joined. A lone surrogate goes to
        // XmlAppendUtf8 as it is.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        }
        XmlAppendUtf8(out, cp);
    }
    return out;
}

// ---- reading -------------------------------------------------------------

bool XmlReadFile(const char* name, bool wide, std::string* out) {
    // The output is emptied first, so every failure returns false with an empty string.
    out->clear();
    FILE* f = name ? std::fopen(name, "rb") : nullptr;
    if (!f) {
        XMLM_LOG(5, "Requested file not exist");
        return false;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::rewind(f);
    // This also catches a failed seek or tell, where size is -1 or lower than the limit. A file of
    // up to 20 bytes counts as having no document, and Load then builds the default one.
    if (size <= 20) {
        std::fclose(f);
        XMLM_LOG(5, "Zero size file, rewrite");
        return false;
    }
    if (size > kXmlMaxFileBytes) {
        std::fclose(f);
        XMLM_LOG(5, "File too large (%ld bytes), not loaded", size);
        return false;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got == 0) {
        XMLM_LOG(5, "File read error");
        return false;
    }
    // A read shorter than the measured size is accepted and the string is cut to what arrived.
    bytes.resize(got);
    // FF FE marks little-endian UTF-16. The units are put together byte by byte, so the result
    // does not depend on the machine's byte order; an odd last byte is dropped by got / 2.
    if (got >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string w(got / 2, u'\0');
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
        bytes = XmlUtf16ToUtf8(w);  // the mark becomes EF BB BF
    }
    // The reader stops at the first zero byte: the store's reserve.
    size_t zero = bytes.find('\0');
    // This must follow the UTF-16 conversion: there "<" is stored as 3C 00, and an earlier cut
    // would end the text after one character.
    if (zero != std::string::npos) bytes.resize(zero);
    *out = std::move(bytes);
    (void)wide;
    return true;
}

long XmlFileSize(const char* name) {
    FILE* f = name ? std::fopen(name, "rb") : nullptr;
    if (!f) return -1;
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    std::fclose(f);
    return size;
}

// ---- document ------------------------------------------------------------

void XmlDocument::Init() {
    // The pointers are overwritten without being deleted, so this is for a document that owns
    // nothing yet.
    status = 0;
    fileName.clear();
    wideName = false;
    header = nullptr;
    root = nullptr;
    storeOnClose = false;
}

void XmlDocument::Clear() {
    // The store has to come first, since it needs the tree, the header and fileName, all of which
    // are dropped below.
    if (storeOnClose && root) Store(nullptr, true, 0);
    delete root;
    root = nullptr;
    delete header;
    header = nullptr;
    fileName.clear();
}

void XmlDocument::CopyFrom(const XmlDocument& o) {
    if (&o == this) return;
    bool keep = storeOnClose;
    // Clear may still write the old content to its file if storeOnClose is set. Afterwards
    // fileName is empty and is not taken from the source, so the copy has no file to store to
    // until one is given.
    Clear();
    header = o.header ? o.header->Clone() : nullptr;
    root = o.root ? o.root->Clone(nullptr) : nullptr;
    status = 0;
    storeOnClose = false;
    (void)keep;
}

void XmlDocument::MakeDefault() {
    delete header;
    delete root;
    header = new XmlHeader(kDefaultDeclaration);
    root = new XmlElement(nullptr, "root");
    status = 0;
}

int XmlDocument::Load(const char* source, int kind) {
    // With storeOnClose set, this writes the previous document before the new source is read. The
    // flag itself is kept and then applies to the newly loaded document.
    Clear();
    status = 0;
    wideName = false;
    readFailed_ = false;
    std::string text;
    if (kind == kXmlLoadFile || kind == kXmlLoadWideFile) {
        const char* name = source;
        std::string narrowName;
        if (kind == kXmlLoadWideFile) {
            // For the wide kind, source is really a pointer to UTF-16 text passed through the char
            // parameter. narrowName is declared outside the block so that name stays valid.
            narrowName = Narrow(reinterpret_cast<const char16_t*>(source));
            name = narrowName.c_str();
            wideName = true;
        }
        fileName = name ? name : "";
        if (kind == kXmlLoadFile) XMLM_LOG(3, "Local file %s", fileName.c_str());
        if (!XmlReadFile(fileName.c_str(), wideName, &text)) {
            // A file that cannot be read still leaves a usable default document, status 0 and
            // return value 1; readFailed_ records the difference. fileName is kept, so a later
            // Store can create the missing file.
            readFailed_ = true;
            MakeDefault();
            return 1;
        }
    } else {
        if (!source || !*source) {
            MakeDefault();
            return 1;
        }
        text = source;
    }
    std::string_view t = text;
    size_t decl = t.find("?>");
    size_t rest = 0;
    if (decl != std::string_view::npos) {
        // Everything up to and including "?>" becomes the header, a leading byte order mark
        // included. In "<?xml ?><a/>" the match is at 6, so the header takes 8 characters and the
        // search for the root starts at 8.
        header = new XmlHeader(t.substr(0, decl + 2));
        rest = decl + 2;
    } else {
        // Status 1 means the text was incomplete but was filled in, here with the default
        // declaration.
        status = 1;
        header = new XmlHeader(std::string("\xEF\xBB\xBF") + kDefaultDeclaration);
    }
    size_t lt = t.find('<', rest);
    // The parser is handed this document. If it returns no element, a status other than 0 is left
    // as it is, and 1 is set only when none was recorded.
    XmlElement* r = lt == std::string_view::npos ? nullptr : XmlHeader::ParseElements(nullptr, t.substr(lt), this);
    if (!r) {
        if (status == 0) status = 1;
        r = new XmlElement(nullptr, "root");
    }
    root = r;
    return 1;
}

int XmlDocument::LoadWideText(const char16_t* text) {
    std::string t = Narrow(text);
    return Load(t.c_str(), kXmlLoadText);
}

void XmlDocument::SetStoreOnClose(bool on) {
    storeOnClose = on;
    XMLM_LOG(3, "Save on store %s", on ? "ON" : "OFF");
}

void XmlDocument::SetRoot(XmlElement* e) {
    // Setting the current root again must do nothing, or the tree would be deleted and then kept.
    // Otherwise the document takes ownership of e and the old tree is gone.
    if (e == root) return;
    delete root;
    root = e;
}

void XmlDocument::SetHeader(XmlHeader* h) {
    if (h == header) return;
    delete header;
    header = h;
}

XmlElement* XmlDocument::DetachRoot() {
    XmlElement* r = root;
    // The caller now owns the returned tree. An empty root takes its place, so Clear deletes that
    // one and not the tree handed out.
    root = new XmlElement(nullptr, "root");
    return r;
}

int XmlDocument::Compare(const XmlDocument& o) const {
    // Zero means equal. A missing root on either side counts as different, even when both are
    // missing, while two missing headers count as equal.
    if (!root || !o.root || root->CompareTo(o.root)) return 1;
    if (!header || !o.header) return header == o.header ? 0 : 1;
    return header->Compare(*o.header);
}

void XmlDocument::Compact() {
    if (root) root->Compact();
    if (header) header->Compact();
}

void XmlDocument::SetFormatting(const XmlFormatting* f) {
    if (root) root->SetFormatting(f);
}

bool XmlDocument::IsValid() const { return header && root && root->IsValid(); }

size_t XmlDocument::EstimateSize() const {
    std::string text;
    // The whole document is serialized just to be measured, so the cost grows with the tree.
    Export(text, true, 1);
    return text.size() * 2 + sizeof *this;
}

int XmlDocument::Store(const char* target, bool raw, int mode, char* buffer, size_t size) {
    if (mode == 1) {
        if (!buffer || !size) return 0;
        std::string text;
        Export(text, raw, 1);
        // The text is appended, so buffer must already hold a terminated string, if only an empty
        // one. With size 100 and 40 characters present, 59 more fit with the terminator and 60 are
        // refused with nothing written.
        size_t used = std::strlen(buffer);
        if (used + text.size() + 1 > size) return 0;  // never past the caller's buffer
        std::memcpy(buffer + used, text.c_str(), text.size() + 1);
        return 1;
    }
    // A null target means the file the document was loaded from.
    std::string name = target ? target : fileName;
    if (mode == 3) {
        if (name.empty()) return 0;
        FILE* f = std::fopen(name.c_str(), "wb");
        if (!f) return 0;
        // The declaration is changed before the export so that it names the encoding being
        // written. The change stays in the document.
        if (header) header->SetEncoding("UTF-16");
        std::string text = "\xFF\xFE";
        Export(text, raw, 3);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
        std::fclose(f);
        return 1;
    }
    if (mode != 0) return 0;
    if (name.empty()) {
        XMLM_LOG(5, "No file name specified for store");
        return 0;
    }
    if (header) header->SetEncoding("UTF-8");
    std::string text;
    Export(text, raw, 1);
    // Keeps n + kReserve within a 32-bit long for the growth arithmetic below.
    if (text.size() > static_cast<size_t>(0x7fffffff - kReserve)) {
        XMLM_LOG(5, "Insufficient heap memory");
        return 0;
    }
    long n = static_cast<long>(text.size());
    // Opened without truncation, so the old text survives until the space for the new one has been
    // secured. "wb" is used only when the file does not exist.
    FILE* f = std::fopen(name.c_str(), "r+b");
    if (!f && errno == ENOENT) {
        f = std::fopen(name.c_str(), "wb");
        if (f) XMLM_LOG(3, "Create new XML file %s", name.c_str());
    }
    if (!f) {
        // errno is saved first because the logging call may change it.
        int e = errno;
        XMLM_LOG(5, "Can't open file %s err %i %s", name.c_str(), e, std::strerror(e));
        return 0;
    }
    long s = 0;
    if (std::fseek(f, 0, SEEK_END) == 0) s = std::ftell(f);
    if (s < 0) s = 0;
    long reached = s;
    static const char zeros[kReserve] = {};
    // The file is grown with zeros before any text is overwritten. With s = 1000 and n = 3000 the
    // goal is 5048: one piece of 2048 reaches 3048 and one of 2000 finishes it. A file already
    // long enough skips the loop.
    while (reached < n + kReserve) {
        long piece = n + kReserve - reached;
        if (piece > kReserve) piece = kReserve;
        size_t w = std::fwrite(zeros, 1, static_cast<size_t>(piece), f);
        if (std::fflush(f) != 0) w = 0;
        if (w != static_cast<size_t>(piece)) {
            XMLM_LOG(4, "Can't increase file size %s", name.c_str());
            // After a failed write the real end is measured again, because part of the piece may
            // have landed. A smaller reserve is acceptable as long as the text itself fits.
            std::fseek(f, 0, SEEK_END);
            long now = std::ftell(f);
            if (now > reached) reached = now;
            break;
        }
        reached += piece;
    }
    // Only zeros past the old end have been added so far, so giving up here leaves the old text
    // readable.
    if (reached < n) {
        std::fclose(f);
        XMLM_LOG(5, "Insufficient disk space, abort XML store");
        return 0;
    }
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        std::fclose(f);
        XMLM_LOG(5, "Error during write to file %s, data corrupted", name.c_str());
        return 0;
    }
    // Old text beyond the new end would otherwise be read as part of the document. With s = 5048
    // and n = 2990, the 2058 bytes between are filled with spaces in pieces of 2048 and 10. The
    // file position is already n after the write above.
    if (n < s) {
        char blanks[kReserve];
        std::memset(blanks, ' ', sizeof blanks);
        for (long at = n; at < s;) {
            long piece = s - at > kReserve ? kReserve : s - at;
            if (std::fwrite(blanks, 1, static_cast<size_t>(piece), f) != static_cast<size_t>(piece)) {
                XMLM_LOG(4, "Error during clean of file %s", name.c_str());
                break;
            }
            at += piece;
        }
    }
    // Buffered data may fail only at this point, so both results count. They are taken separately
    // so that the file is closed even if the flush fails.
    int flushed = std::fflush(f);
    int closed = std::fclose(f);
    if (flushed != 0 || closed != 0) {
        XMLM_LOG(5, "Error during write to file %s, data corrupted", name.c_str());
        return 0;
    }
    return 1;
}

// ---- path access -----------------------------------------------------------

long XmlDocument::GetString(const char* section, const char* key, char* out, size_t size) const {
    // Returns -1 if the element or attribute is missing, which keeps that apart from an empty
    // value with length 0. Otherwise the full length is returned even when out was too small, so a
    // result of size or more means the copy was cut.
    XmlElement* e = Walk(root, section);
    if (!e || !key) return -1;
    XmlAttribute* a = e->FindAttribute(key);
    if (!a) return -1;
    std::string v = a->GetValue();
    if (out && size) strlcpy(out, v.c_str(), size);
    return static_cast<long>(v.size());
}

void XmlDocument::SetValueByPath(const char* section, const char* key, const char* value) {
    // The null arguments choose the action: a null key removes the element at section, a null
    // value removes the attribute, and otherwise the attribute is set.
    if (!root) return;
    XmlElement* e = root;
    if (section && *section) {
        for (std::string_view part : Parts(section)) {
            int i = e->IndexOfElement(part);
            XmlElement* next = i < 0 ? nullptr : e->Child(static_cast<unsigned>(i));
            if (!next) {
                if (!key) return;  // nothing to remove
                // Missing steps of the path are created on the way down. The last child is then
                // taken as the new one, which relies on AddElement appending at the end.
                e->AddElement(part);
                next = e->Child(e->ChildCount() - 1);
            }
            e = next;
        }
        if (!key) {
            // At least one part was walked, so e is below the root here. An empty section with a
            // null key never gets this far, so the root cannot be removed by path.
            XmlElement* parent = e->Parent();
            if (parent) parent->RemoveElement(static_cast<unsigned>(parent->IndexOfChild(e)));
            return;
        }
    }
    if (!key) return;
    int i = e->IndexOfAttribute(key);
    if (i < 0 && !value) return;
    if (i >= 0 && !value) {
        e->RemoveAttribute(static_cast<unsigned>(i));
        return;
    }
    // The result is used without a test, so this call must return an attribute even when i is
    // negative.
    XmlAttribute* a = e->FindAttribute(key, true, "");
    a->SetValue(value);
}

unsigned XmlDocument::Select(const char* path, const char* query, std::vector<XmlElement*>* out, int depth) {
    XmlElement* e = Walk(root, path);
    return e ? e->Select(query, out, depth) : 0;
}

long XmlGetString(const char* section, const char* key, const char* def, char* out, size_t size,
                  const char* fileName, const XmlDocument* document) {
    XmlDocument loaded;
    if (!document) {
        // The file is parsed anew on each call without a document; for many reads it is cheaper to
        // load once and pass the document in. A missing file gives the default document, so the
        // lookup fails and def is used.
        loaded.Load(fileName, kXmlLoadFile);
        document = &loaded;
    }
    long n = document->GetString(section, key, out, size);
    // Zero counts as found: an empty value is returned as it is and does not fall back to def.
    if (n >= 0) return n;
    if (!def) def = "";
    if (out && size) strlcpy(out, def, size);
    return static_cast<long>(std::strlen(def));
}

bool XmlHasValue(const char* section, const char* key, const char* fileName, const XmlDocument* document) {
    XmlDocument loaded;
    if (!document) {
        loaded.Load(fileName, kXmlLoadFile);
        document = &loaded;
    }
    char b[32];
    return document->GetString(section, key, b, sizeof b) >= 0;
}

int XmlSetString(const char* section, const char* key, const char* value, const char* fileName,
                 XmlDocument* document) {
    if (document) {
        // The change stays in memory here; storing the document is left to the caller.
        document->SetValueByPath(section, key, value);
        return 1;
    }
    XmlDocument loaded(fileName, kXmlLoadFile);
    loaded.SetValueByPath(section, key, value);
    loaded.Store(nullptr, true, 0);
    return 1;
}

int XmlGetInt(const char* section, const char* key, int def, const char* fileName, const XmlDocument* document) {
    char d[100], b[100];
    // The default goes through the same text path as a stored value. A value that is present but
    // not a number therefore gives 0, not def.
    splprintf(d, sizeof d, "%i", def);
    XmlGetString(section, key, d, b, sizeof b, fileName, document);
    return static_cast<int>(std::strtol(b, nullptr, 10));
}

long long XmlGetInt64(const char* section, const char* key, long long def, const char* fileName,
                      const XmlDocument* document) {
    char d[100], b[100];
    splprintf(d, sizeof d, "%lli", def);
    XmlGetString(section, key, d, b, sizeof b, fileName, document);
    return std::strtoll(b, nullptr, 10);
}

float XmlGetFloat(const char* section, const char* key, float def, const char* fileName,
                  const XmlDocument* document) {
    char d[64], b[30];
    // The default passes through text with six decimals, so 0.0000004 comes back as 0.
    splprintf(d, sizeof d, "%f", static_cast<double>(def));
    XmlGetString(section, key, d, b, sizeof b, fileName, document);
    return std::strtof(b, nullptr);
}

int XmlSetUInt(const char* section, const char* key, unsigned value, const char* fileName, XmlDocument* document) {
    char b[20];
    splprintf(b, sizeof b, "%u", value);
    return XmlSetString(section, key, b, fileName, document);
}

int XmlSetInt64(const char* section, const char* key, long long value, const char* fileName,
                XmlDocument* document) {
    char b[40];
    splprintf(b, sizeof b, "%lli", value);
    return XmlSetString(section, key, b, fileName, document);
}

int XmlSetFloat(const char* section, const char* key, float value, const char* fileName, XmlDocument* document) {
    char b[64];  // "%f" of a large float needs more than 20 bytes
    splprintf(b, sizeof b, "%f", static_cast<double>(value));
    return XmlSetString(section, key, b, fileName, document);
}

int XmlSetWideString(const char* section, const char* key, const char16_t* value, const char* fileName,
                     XmlDocument* document) {
    std::string v = Narrow(value);
    // Null is passed on as null, because it means removal while an empty string is a value to
    // store.
    return XmlSetString(section, key, value ? v.c_str() : nullptr, fileName, document);
}

namespace {

std::string CodePageName(unsigned codePage) {
    // Code page 1252 becomes "CP1252"; 65001 needs its own name.
    return codePage == 65001 ? std::string("UTF-8") : "CP" + std::to_string(codePage);
}

// false when iconv does not know the code page or a character cannot be
// converted.
bool Convert(const char* to, const char* from, const std::string& in, std::string* out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four output bytes for each input byte cover the longest UTF-8 form. "a" and a euro sign in
    // CP1252 are 2 bytes, so the buffer is 24; 4 are used, dstLeft ends at 20 and the string is
    // cut to 4.
    out->assign(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out->data();
    size_t dstLeft = out->size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return false;
    out->resize(out->size() - dstLeft);
    return true;
}

}  // namespace

long XmlGetStringInCodePage(const char* section, const char* key, const char* def, char* out, size_t size,
                            const char* fileName, const XmlDocument* document, unsigned codePage) {
    std::string utf8(size * 2 + 1000, '\0');
    XmlGetString(section, key, def, utf8.data(), utf8.size(), fileName, document);
    utf8.resize(std::strlen(utf8.c_str()));
    // Returns 0 without touching out when the value equals def, which includes a missing one. The
    // caller has to supply the default itself.
    if (utf8 == (def ? def : "")) return 0;
    std::string converted;
    if (!Convert(CodePageName(codePage).c_str(), "UTF-8", utf8, &converted)) return 0;
    if (out && size) strlcpy(out, converted.c_str(), size);
    // Unlike GetString, this reports the bytes that fit into out: 10 converted bytes with size 8
    // give 7.
    return static_cast<long>(converted.size() < size ? converted.size() : (size ? size - 1 : 0));
}

int XmlSetAnsiString(const char* section, const char* key, const char* value, const char* fileName) {
    if (!value) return XmlSetString(section, key, nullptr, fileName, nullptr);
    std::string utf8;
    // Conversion comes before any file access, so text that cannot be converted leaves the file
    // unchanged.
    if (!Convert("UTF-8", "CP1252", value, &utf8)) return 0;
    return XmlSetString(section, key, utf8.c_str(), fileName, nullptr);
}

int XmlRenameElement(const char* path, const char* newName, const char* fileName, XmlDocument* document) {
    XmlDocument loaded;
    if (!document) {
        loaded.Load(fileName, kXmlLoadFile);
        document = &loaded;
    }
    XmlElement* e = Walk(document->root, path);
    if (!e || !newName) return 0;
    e->SetName(newName);
    return 1;
}

unsigned XmlGetChildNames(const char* path, std::vector<std::string>* names, const char* fileName) {
    XmlDocument loaded(fileName, kXmlLoadFile);
    XmlElement* e = Walk(loaded.root, path);
    if (!e) return 0;
    unsigned n = 0;
    // Null slots of moved-out children are neither named nor counted. Names are appended to what
    // the vector already holds.
    for (XmlElement* c : e->Children())
        if (c) {
            if (names) names->push_back(c->GetName());
            ++n;
        }
    return n;
}

unsigned XmlGetAttributes(const char* path, std::vector<std::string>* names, std::vector<std::string>* values,
                          const char* fileName) {
    XmlDocument loaded(fileName, kXmlLoadFile);
    XmlElement* e = Walk(loaded.root, path);
    if (!e) return 0;
    for (XmlAttribute* a : e->Attributes()) {
        // Both vectors are filled in the same order, so equal positions belong to the same
        // attribute if both start with equal length.
        if (names) names->push_back(a->GetName());
        if (values) values->push_back(a->GetValue());
    }
    return e->AttributeCount();
}

// ---- moving children out ---------------------------------------------------

std::string XmlElement::TemporaryFileName(unsigned index) const {
    // The name is rebuilt from the element's position each time and not stored. The element and
    // the slot must therefore be in the same place at reload as they were at unload.
    return GetIndexPath() + std::to_string(index) + ".xmltmp";
}

void XmlElement::DeleteTemporaryFile(unsigned index) { std::remove(TemporaryFileName(index).c_str()); }

int XmlElement::UnloadElement(unsigned index) {
    if (index >= children_.size()) return 0;
    XmlElement* c = children_[index];
    if (!c) return 1;
    // Children of c that are themselves out are brought back first, so that they are written with
    // it.
    c->ReloadAll();
    std::string name = TemporaryFileName(index);
    // A file that already has this name may hold another moved-out element, so the move is refused
    // rather than overwriting it.
    if (FILE* probe = std::fopen(name.c_str(), "rb")) {
        std::fclose(probe);
        return 0;
    }
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return 0;
    std::string text;
    XmlWriteElement(text, c, 0, true, true, 0);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    // The child is released only after the file is fully written and closed. On failure the
    // partial file is removed and the child stays in memory.
    if (!ok) {
        std::remove(name.c_str());
        return 0;
    }
    // A borrowed child belongs to someone else, so it is only forgotten here and not deleted.
    if (IsBorrowed(c))
        ForgetBorrowed(c);
    else
        delete c;
    // The slot is kept as null rather than erased, so the indices of the other children do not
    // shift.
    children_[index] = nullptr;
    return 1;
}

int XmlElement::ReloadElement(unsigned index) {
    if (index >= children_.size()) return 0;
    if (children_[index]) return 1;
    std::string name = TemporaryFileName(index);
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return 0;
    std::string text;
    char piece[4096];
    for (size_t got; (got = std::fread(piece, 1, sizeof piece, f)) > 0;) text.append(piece, got);
    std::fclose(f);
    XmlDocument d(text.c_str(), kXmlLoadText);
    // Status 1 is accepted, since Load sets it for text without a declaration. On 2 the slot stays
    // null and the file is kept.
    if (d.status == 2) return 0;
    XmlElement* r = d.DetachRoot();
    // The element was parsed as a root, so it must be linked to its new parent by hand. The file
    // is removed only once the slot holds the element.
    r->parent_ = this;
    children_[index] = r;
    std::remove(name.c_str());
    return 1;
}

void XmlElement::ReloadAll() {
    for (unsigned i = 0; i < children_.size(); ++i)
        if (!children_[i]) ReloadElement(i);
}

// ---- clipboard ---------------------------------------------------------------

XmlElement* XmlElementFromClipboard() {
    if (clipboardText.empty()) return nullptr;
    XmlDocument d(clipboardText.c_str(), kXmlLoadText);
    if (d.status == 2 || !d.root) return nullptr;
    // The caller owns the clone. The text is parsed again for each paste, so repeated pastes give
    // independent trees.
    return d.root->Clone(nullptr);
}

size_t XmlElement::CopyToClipboard(const XmlElement* e) {
    // Cleared before the null test, so passing null empties the clipboard.
    clipboardText.clear();
    if (!e) return 0;
    return XmlWriteElement(clipboardText, e, 0, true, true, 0);
}
