/*
 * Holds the element tree in memory and converts text to and from the escaped form in which names,
 * values and contents are stored. Setters escape decoded text or mend raw text and getters decode
 * it, so lookups, sorting and queries work on decoded text, while comparison works on the stored
 * text. An element owns its children, attributes and text nodes and deletes them, except children
 * entered in its borrowed list, which it only lets go of. A null child slot stands for a child
 * moved out to a file, so code that walks the children has to skip it or reload it first. Queries
 * gather the descendants, then filter them by conditions that must all hold.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "encoder/core/text.h"
#include "encoder/core/xml.h"

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

// Puts the top bits behind a length mark in the lead byte and six bits in each byte after it:
// U+20AC gives E2, then 82, then AC. Nothing here screens out surrogates or values beyond
// U+10FFFF, so the caller does that first, as XmlUnescape does.
void XmlAppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// The characters an XML 1.0 document may hold.
bool IsXmlChar(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Length of the well-formed UTF-8 sequence at i (its code point in *cp), 0
// when the bytes there are not one (overlong, surrogate, cut short, beyond
// U+10FFFF).
size_t Utf8SequenceAt(std::string_view s, size_t i, uint32_t* cp) {
    // Bytes are read as unsigned, since a plain char may be negative and would then fail the range
    // tests below. The caller guarantees that i lies inside s.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned lead = b(i);
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    size_t n;
    // lo and hi bound the second byte only. Tightening them for four lead bytes is enough to
    // refuse the bad forms: after E0 a low second byte would be overlong, after ED a high one a
    // surrogate, after F0 a low one overlong, and after F4 a high one beyond U+10FFFF. Leads C0
    // and C1 could only start overlong forms and get no branch.
    unsigned lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Checked before any following byte is read, so a sequence cut off by the end of the text is
    // refused instead of read past.
    if (s.size() - i < n) return 0;
    // The mask keeps the payload bits of the lead byte: five for n = 2 (0x1F), four for n = 3
    // (0x0F), three for n = 4 (0x07).
    uint32_t v = lead & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) {
        const unsigned c = b(i + k);
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return 0;
        v = (v << 6) | (c & 0x3F);
    }
    *cp = v;
    return n;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// at must not exceed s.size(): the subtraction is unsigned and would wrap to a huge length.
bool StartsWith(std::string_view s, size_t at, std::string_view what) {
    return s.size() - at >= what.size() && s.compare(at, what.size(), what) == 0;
}

// Gives the full length even when the copy was cut, so a caller sees truncation by a result of
// size or more. A null destination or a size of 0 writes nothing.
size_t CopyOut(const std::string& s, char* destination, size_t size) {
    if (destination && size) strlcpy(destination, s.c_str(), size);
    return s.size();
}

// Deletes the node and closes the gap, so later indices drop by one. The result is the count left;
// an index out of range changes nothing and gives the present count.
template <typename T>
unsigned RemoveAt(std::vector<T*>& list, unsigned index) {
    if (index >= list.size()) return static_cast<unsigned>(list.size());
    delete list[index];
    list.erase(list.begin() + index);
    return static_cast<unsigned>(list.size());
}

// Works byte by byte through toupper, so letters beyond ASCII are not folded in the "C" locale.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

namespace {

// Length of the well-formed reference at the "&" at i: a character
// reference ("&#65;", "&#x41;") to a character XML 1.0 may hold, or, when
// named is set, one of the five named entities; 0 otherwise.
size_t ReferenceAt(std::string_view s, size_t i, bool named) {
    // The named entities count only for text that is already XML. For decoded text "&lt;" is four
    // plain characters, and XmlEscape has to turn its "&" into "&amp;" to get them back.
    if (named)
        for (std::string_view e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
            if (StartsWith(s, i, e)) return e.size();
    if (!StartsWith(s, i, "&#")) return 0;
    // Only a small "x" marks a hexadecimal reference, as XML demands; "&#X41;" fails at the "X"
    // with no digit read and gives 0.
    const bool hex = StartsWith(s, i, "&#x");
    size_t j = i + (hex ? 3 : 2);
    uint32_t value = 0;
    const size_t first = j;
    for (; j < s.size(); ++j) {
        const int d = hex ? HexDigit(s[j]) : (s[j] >= '0' && s[j] <= '9' ? s[j] - '0' : -1);
        if (d < 0) break;
        // Capped at 0x110000, just past the last code point, so a long run of digits cannot wrap
        // round to a valid character. The largest step, 0x110000 * 16 + 15, still fits in 32 bits.
        value = std::min<uint32_t>(value * (hex ? 16u : 10u) + static_cast<uint32_t>(d), 0x110000u);
    }
    // Refuses a reference without digits, one without its ";" and one to a character XML cannot
    // hold, such as "&#0;".
    if (j == first || j >= s.size() || s[j] != ';' || !IsXmlChar(value)) return 0;
    return j + 1 - i;
}

// One well-formed character at i appended (its bytes), or U+FFFD for a
// byte that starts none or a character XML cannot hold; the bytes used.
size_t AppendCharacter(std::string& out, std::string_view s, size_t i) {
    uint32_t cp = 0;
    const size_t n = Utf8SequenceAt(s, i, &cp);
    if (n == 0) {
        out += kReplacement;
        // Just one byte is used up, so reading picks up again at the next byte and a good
        // character after a broken one is kept.
        return 1;
    }
    if (IsXmlChar(cp))
        out.append(s.substr(i, n));
    else
        out += kReplacement;
    return n;
}

}  // namespace

// Every text it gives stands in XML 1.0 as it is and reads back, through
// any reader, as the text given: line ends and tabs as character
// references (readers turn literal ones in attributes into blanks), bytes
// that are not UTF-8 and characters XML cannot hold as U+FFFD; a character
// reference given passes unchanged only when it is well-formed.
std::string XmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        // The branches that move i by their own amount use continue to get past the shared step
        // below; the one-character branches break and rely on it. For example, "a<b&c" becomes
        // "a&lt;b&amp;c".
        switch (c) {
            case '&': {
                const size_t n = ReferenceAt(s, i, false);
                if (n) {
                    out.append(s.substr(i, n));
                    i += n;
                } else {
                    out += "&amp;";
                    ++i;
                }
                continue;
            }
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: i += AppendCharacter(out, s, i); continue;
        }
        ++i;
    }
    return out;
}

// Unlike XmlEscape, this keeps named entities, since the text is XML already. A second pass
// changes nothing: each replacement it writes is a form that it lets through. "a & b &lt; c"
// becomes "a &amp; b &lt; c" and stays so.
std::string XmlStoredForm(std::string_view text, XmlTextKind kind) {
    const bool attribute = kind == XmlTextKind::kAttributeValue;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '&') {
            const size_t n = ReferenceAt(text, i, true);
            out.append(n ? text.substr(i, n) : std::string_view("&amp;"));
            i += n ? n : 1;
        } else if (c == '<') {
            out += "&lt;";
            ++i;
        } else if (c == '"' && attribute) {
            // Attribute values are held for writing between double quotes, so a literal quote
            // would end the value early. In content it does no harm and stays.
            out += "&quot;";
            ++i;
        } else if (c == '>' && !attribute) {
            out += "&gt;";  // a "]]>" may not stand in content
            ++i;
        } else if (c == '\r' || c == '\n' || c == '\t') {
            // What every reader makes of them: a line end is one LF, and in
            // an attribute value each line end and tab is one blank.
            i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
            out += attribute ? ' ' : c == '\t' ? '\t' : '\n';
        } else {
            i += AppendCharacter(out, text, i);
        }
    }
    return out;
}

// One pass from left to right, with nothing decoded twice: "&amp;lt;" gives "&lt;", not "<". The
// result is never longer than the source, which IndexOfElement relies on.
std::string XmlUnescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        // More lenient than ReferenceAt: a capital "X" is taken too, and the closing ";" may be
        // missing.
        bool hex = StartsWith(s, i, "&#x") || StartsWith(s, i, "&#X");
        size_t digits = i + (hex ? 3 : 2);
        // At least one digit must follow, or the text falls through to the named entities and ends
        // as a lone "&": "&#xZ" gives "#xZ".
        if (StartsWith(s, i, "&#") && digits < s.size() &&
            (hex ? HexDigit(s[digits]) >= 0 : std::isdigit(static_cast<unsigned char>(s[digits])) != 0)) {
            uint32_t value = 0;
            size_t j = digits;
            for (; j < s.size(); ++j) {
                int d = hex ? HexDigit(s[j]) : (std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0' : -1);
                if (d < 0) break;
                // The same cap as in ReferenceAt keeps long digit runs from wrapping; whatever
                // reaches it ends as U+FFFD below.
                value = std::min<uint32_t>(value * (hex ? 16u : 10u) + static_cast<uint32_t>(d), 0x110000u);
            }
            // The whole code point, as every reader decodes it; what no
            // UTF-8 text can hold (a surrogate half, beyond U+10FFFF) is
            // U+FFFD.
            if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                out += kReplacement;
            else if (value != 0)
                XmlAppendUtf8(out, value);
            // The character after the digits (normally ";") goes too, but
            // never one past the end of the text.
            i = j < s.size() ? j + 1 : j;
            continue;
        }
        static const struct {
            const char* entity;
            char c;
        } named[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
        bool done = false;
        for (const auto& n : named)
            if (StartsWith(s, i, n.entity)) {
                out += n.c;
                i += std::strlen(n.entity);
                done = true;
                break;
            }
        if (!done) ++i;  // a lone "&" is dropped
    }
    return out;
}

size_t XmlEscape(const char* source, char* destination, size_t size) {
    return CopyOut(XmlEscape(source ? std::string_view(source) : std::string_view()), destination, size);
}

size_t XmlUnescape(const char* source, char* destination, size_t size) {
    std::string_view s = source ? std::string_view(source) : std::string_view();
    if (!destination) return s.size();
    return CopyOut(XmlUnescape(s), destination, size);
}

// ---- nodes -------------------------------------------------------------

std::string XmlContent::GetText(bool raw) const { return raw ? text : XmlUnescape(text); }
// raw says that t is XML text already, so its references are kept; otherwise t is plain text and
// gets fully escaped.
void XmlContent::SetText(std::string_view t, bool raw) {
    text = raw ? XmlStoredForm(t, XmlTextKind::kContent) : XmlEscape(t);
}
// The copy's text is decoded and escaped anew, so it may be spelled differently: a literal LF held
// in raw content becomes "&#10;" in the clone. The owner is still that of the source;
// XmlElement::Clone sets the new one.
XmlContent* XmlContent::Clone() const {
    XmlContent* c = new XmlContent(*this);
    c->text = XmlEscape(XmlUnescape(text));
    return c;
}

// Returns a string of its own, not a view: SetName may pass a view of a temporary that is gone
// once the statement ends.
static std::string TrimRight(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return std::string(s);
}

XmlAttribute::XmlAttribute(XmlElement* owner, std::string_view name, std::string_view value, bool raw)
    : owner_(owner) {
    SetName(name, raw);
    SetValue(value, raw);
}
std::string XmlAttribute::GetName(bool raw) const { return raw ? name_ : XmlUnescape(name_); }
std::string XmlAttribute::GetValue(bool raw) const { return raw ? value_ : XmlUnescape(value_); }
// Raw names are stored without mending, unlike raw values. Blanks at the end are cut, so a tag
// written as 'a ="1"' gives the name "a".
void XmlAttribute::SetName(std::string_view n, bool raw) { name_ = TrimRight(raw ? n : XmlEscape(n)); }
void XmlAttribute::SetValue(std::string_view v, bool raw) {
    value_ = raw ? XmlStoredForm(v, XmlTextKind::kAttributeValue) : XmlEscape(v);
}
float XmlAttribute::GetValueFloat() const { return std::strtof(GetValue().c_str(), nullptr); }
// Reads the leading decimal digits and ignores what follows, so "12px" gives 12; text without a
// number gives 0.
unsigned XmlAttribute::GetValueUInt() const {
    return static_cast<unsigned>(std::strtoul(GetValue().c_str(), nullptr, 10));
}
// "%f" writes six decimals: 0.5 is stored as "0.500000", and a value below half a millionth as
// zero. The largest float takes 39 digits before the point, which the buffer holds.
void XmlAttribute::SetValueFloat(float v) {
    char b[64];
    splprintf(b, sizeof b, "%f", static_cast<double>(v));
    SetValue(b);
}
void XmlAttribute::SetValueUInt(unsigned v) {
    char b[20];
    splprintf(b, sizeof b, "%u", v);
    SetValue(b);
}
// Goes through the decoded texts, so the clone holds them in XmlEscape's spelling even where the
// source was set raw.
XmlAttribute* XmlAttribute::Clone(XmlElement* owner) const { return new XmlAttribute(owner, GetName(), GetValue(), false); }
// owner_ is left alone: the attribute stays with its element and takes over only the stored texts.
void XmlAttribute::CopyFrom(const XmlAttribute& o) {
    name_ = o.name_;
    value_ = o.value_;
}

// ---- element -----------------------------------------------------------

XmlElement::XmlElement(XmlElement* parent, std::string_view tag) : parent_(parent) {
    if (parent) {
        indent_ = parent->indent_;
        inlineForm_ = parent->inlineForm_;
    }
    SetTag(tag);
}

XmlElement::~XmlElement() {
    DropChildren();
    for (auto* a : attributes_) delete a;
    for (auto* c : comments_) delete c;
    for (auto* c : contents_) delete c;
    for (auto* c : cdatas_) delete c;
}

bool XmlElement::IsBorrowed(const XmlElement* e) const {
    for (const auto& b : borrowed_)
        if (b.active && b.element == e) return true;
    return false;
}

void XmlElement::ForgetBorrowed(const XmlElement* e) {
    for (auto& b : borrowed_)
        if (b.active && b.element == e) b.active = false;
}

// The list is cleared only after the loop. Temporary files are named after index paths, and a
// child that drops its own children may need to find its place in this list to build that name.
// Borrowed children are left to their lender.
void XmlElement::DropChildren() {
    for (unsigned i = 0; i < children_.size(); ++i) {
        XmlElement* c = children_[i];
        if (!c)
            DeleteTemporaryFile(i);
        else if (!IsBorrowed(c))
            delete c;
    }
    children_.clear();
    borrowed_.clear();
}

// Attributes, children and comments are dropped before the tag is read. '<video codec="x"
// fps="30">' gives the name "video" and the attributes codec and fps; the angle brackets may be
// left out.
void XmlElement::SetTag(std::string_view tag) {
    for (auto* a : attributes_) delete a;
    attributes_.clear();
    DropChildren();
    for (auto* c : comments_) delete c;
    comments_.clear();

    size_t i = 0;
    std::string name;
    for (; i < tag.size(); ++i) {
        char c = tag[i];
        // Stops at the first blank, quote, "/" or ">", with i left there for the attribute loop; a
        // "<" is skipped wherever it stands in the name.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '/' || c == '>') break;
        if (c != '<') name += c;
    }
    name_ = XmlEscape(name);
    // Each round takes the text up to "=" as the name and what lies between the next two double
    // quotes as the value. A missing "=" or quote ends the reading, and the attributes found so
    // far are kept.
    for (;;) {
        while (i < tag.size() && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r')) ++i;
        if (i >= tag.size() || tag[i] == '>' || tag[i] == '/') break;
        size_t eq = tag.find('=', i);
        if (eq == std::string_view::npos) break;
        size_t q1 = tag.find('"', eq + 1);
        if (q1 == std::string_view::npos) break;
        size_t q2 = tag.find('"', q1 + 1);
        if (q2 == std::string_view::npos) break;
        // The last argument marks the text as raw XML, so references in the value are kept rather
        // than escaped a second time.
        attributes_.push_back(new XmlAttribute(this, tag.substr(i, eq - i), tag.substr(q1 + 1, q2 - q1 - 1), true));
        i = q2 + 1;
    }
}

unsigned XmlElement::AddElement(std::string_view tag) {
    children_.push_back(new XmlElement(this, tag));
    return ChildCount();
}

// Takes ownership of e: this element deletes it later. An index at or past the end appends and
// gives the new count, any other gives the index itself. With three children, index 1 returns 1
// and index 7 returns 4.
unsigned XmlElement::InsertElement(unsigned index, XmlElement* e) {
    if (!e) return ChildCount();
    e->parent_ = this;
    if (index >= children_.size()) {
        children_.push_back(e);
        return ChildCount();
    }
    children_.insert(children_.begin() + index, e);
    return index;
}

// Shows e among the children without owning it. Its parent pointer is not touched, so e still
// names its real parent, and the entry in borrowed_ is what keeps DropChildren and RemoveElement
// from deleting it.
unsigned XmlElement::InsertBorrowed(XmlElement* e, unsigned index) {
    if (!e) return ChildCount();
    borrowed_.push_back({true, e});
    if (index >= children_.size()) {
        children_.push_back(e);
        return ChildCount();
    }
    children_.insert(children_.begin() + index, e);
    return index;
}

// Takes the borrowed children out of the list without deleting them. The result counts the entries
// that were still active; RemoveElement has already switched off those it removed.
unsigned XmlElement::ReleaseBorrowed() {
    unsigned n = 0;
    for (auto& b : borrowed_) {
        if (!b.active) continue;
        auto it = std::find(children_.begin(), children_.end(), b.element);
        if (it != children_.end()) children_.erase(it);
        b.active = false;
        ++n;
    }
    borrowed_.clear();
    return n;
}

// to is counted after the element has been taken out. With A, B, C, D, moving 0 to 2 gives B, C,
// A, D and returns 2; moving 0 to 3 appends A and returns the count, 4.
unsigned XmlElement::MoveElement(unsigned from, unsigned to) {
    if (from >= children_.size()) return ChildCount();
    XmlElement* e = children_[from];
    children_.erase(children_.begin() + from);
    if (to >= children_.size()) {
        children_.push_back(e);
        return ChildCount();
    }
    children_.insert(children_.begin() + to, e);
    return to;
}

// The slot is erased last, because the temporary file name and the index paths of children further
// down depend on the element's place in the list.
unsigned XmlElement::RemoveElement(unsigned index) {
    if (index >= children_.size()) return ChildCount();
    XmlElement* e = children_[index];
    if (!e)
        DeleteTemporaryFile(index);
    else if (IsBorrowed(e))
        ForgetBorrowed(e);
    else
        delete e;
    children_.erase(children_.begin() + index);
    return ChildCount();
}

unsigned XmlElement::DetachElement(unsigned index, XmlElement** out) {
    if (out) *out = nullptr;
    if (index >= children_.size()) return ChildCount();
    // A child that was moved out is brought back first, so the caller gets an element and not an
    // empty slot.
    if (!children_[index]) ReloadElement(index);
    XmlElement* e = children_[index];
    ForgetBorrowed(e);
    children_.erase(children_.begin() + index);
    // With out given, the element passes to the caller undeleted. Its parent pointer still names
    // this element until InsertElement or SetParent changes it.
    if (out)
        *out = e;
    else
        delete e;
    return ChildCount();
}

unsigned XmlElement::AddAttribute(std::string_view name, std::string_view value) {
    attributes_.push_back(new XmlAttribute(this, name, value, false));
    return AttributeCount();
}

unsigned XmlElement::RemoveAttribute(unsigned index) { return RemoveAt(attributes_, index); }

unsigned XmlElement::AddComment(std::string_view text, uint32_t position) {
    auto* c = new XmlComment;
    c->owner = this;
    c->position = position;
    c->text = text;
    comments_.push_back(c);
    return static_cast<unsigned>(comments_.size());
}

unsigned XmlElement::AddCData(std::string_view text, uint32_t position) {
    auto* c = new XmlCData;
    c->owner = this;
    c->position = position;
    c->text = text;
    cdatas_.push_back(c);
    return static_cast<unsigned>(cdatas_.size());
}

unsigned XmlElement::AddContent(std::string_view text, uint32_t position, bool raw) {
    auto* c = new XmlContent;
    c->owner = this;
    c->position = position;
    c->SetText(text, raw);
    contents_.push_back(c);
    return static_cast<unsigned>(contents_.size());
}

unsigned XmlElement::RemoveComment(unsigned index) { return RemoveAt(comments_, index); }
unsigned XmlElement::RemoveContent(unsigned index) { return RemoveAt(contents_, index); }
unsigned XmlElement::RemoveCData(unsigned index) { return RemoveAt(cdatas_, index); }

// Gives the first child whose decoded name equals name, with case counting, or -1. Children moved
// out to files are passed over, so they are not found until reloaded.
int XmlElement::IndexOfElement(std::string_view name) const {
    for (size_t i = 0; i < children_.size(); ++i) {
        if (!children_[i]) continue;
        // Decoding never lengthens a name, and only one with an entity reads
        // otherwise than it is held: most names are told apart by length.
        const std::string& stored = children_[i]->name_;
        if (stored.size() < name.size()) continue;
        const bool plain = stored.find('&') == std::string::npos;
        // With equal lengths the stored text itself must match and hold no entity: the name
        // "a&amp;b" does not find a child stored that way, since that child reads "a&b". A longer
        // stored name can match only by decoding.
        if (stored.size() == name.size() ? stored == name && (plain || XmlUnescape(stored) == name)
                                         : !plain && XmlUnescape(stored) == name)
            return static_cast<int>(i);
    }
    return -1;
}

int XmlElement::IndexOfChild(const XmlElement* e) const {
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i] == e) return static_cast<int>(i);
    return -1;
}

// newTag lets a new child start with more than its name, such as attributes, since AddElement
// reads it as a whole tag. Without create, a miss gives null.
XmlElement* XmlElement::FindElement(std::string_view name, bool create, const char* newTag) {
    int i = IndexOfElement(name);
    if (i >= 0) return children_[static_cast<size_t>(i)];
    if (!create) return nullptr;
    AddElement(newTag ? std::string_view(newTag) : name);
    return children_.back();
}

int XmlElement::IndexOfAttribute(std::string_view name) const {
    for (size_t i = 0; i < attributes_.size(); ++i)
        if (attributes_[i]->GetName() == name) return static_cast<int>(i);
    return -1;
}

// value is used only for a new attribute; one that exists is returned with its value unchanged.
XmlAttribute* XmlElement::FindAttribute(std::string_view name, bool create, const char* value) {
    int i = IndexOfAttribute(name);
    if (i >= 0) return attributes_[static_cast<size_t>(i)];
    if (!create) return nullptr;
    AddAttribute(name, value ? value : "");
    return attributes_.back();
}

// Goes down one level per part and takes the first child of that name: "video\codec" looks for
// "video" here, then "codec" in it. An empty path gives this element, and a part that is not found
// ends the walk with null.
XmlElement* XmlElement::FindElementByPath(std::string_view path) {
    XmlElement* e = this;
    while (!path.empty() && e) {
        size_t cut = path.find('\\');
        std::string_view part = path.substr(0, cut);
        int i = e->IndexOfElement(part);
        e = i < 0 ? nullptr : e->children_[static_cast<size_t>(i)];
        path = cut == std::string_view::npos ? std::string_view() : path.substr(cut + 1);
    }
    return e;
}

std::string XmlElement::GetName(bool raw) const { return raw ? name_ : XmlUnescape(name_); }
void XmlElement::SetName(std::string_view name) { name_ = XmlEscape(name); }

// The topmost element has no parent and is left out, so the root itself gives an empty string.
// That makes the path relative to the root, the form FindElementByPath takes when called there.
std::string XmlElement::GetFullName(bool raw) const {
    std::string out;
    for (const XmlElement* e = this; e && e->parent_; e = e->parent_)
        out = e->GetName(raw) + (out.empty() ? "" : "\\") + out;
    return out;
}

// Builds the path from the bottom up, each index followed by "-": the first child of the root's
// third child gives "2-0-", and the root an empty string. The path changes when a sibling before
// any element on it is added or removed.
std::string XmlElement::GetIndexPath() const {
    std::string out;
    for (const XmlElement* e = this; e && e->parent_; e = e->parent_)
        out = std::to_string(e->parent_->IndexOfChild(e)) + "-" + out;
    return out;
}

unsigned XmlElement::CountAncestors() const {
    unsigned n = 0;
    for (const XmlElement* e = parent_; e; e = e->parent_) ++n;
    return n;
}

// Depth 0 counts the direct children, 1 adds their children, and a negative depth takes the whole
// subtree. A child moved out to a file counts as one, without what lies below it.
unsigned XmlElement::CountDescendants(int depth) const {
    unsigned n = ChildCount();
    if (depth != 0)
        for (auto* c : children_)
            if (c) n += c->CountDescendants(depth < 0 ? -1 : depth - 1);
    return n;
}

// Depth is counted differently than in CountDescendants: 0 gives nothing, 1 the direct children, a
// negative depth the whole subtree. Descendants are listed before the element that holds them, and
// children moved out to files are neither listed nor counted.
unsigned XmlElement::CollectDescendants(std::vector<XmlElement*>* out, int depth) {
    if (depth == 0) return 0;
    unsigned n = 0;
    for (auto* c : children_) {
        if (!c) continue;
        n += c->CollectDescendants(out, depth < 0 ? -1 : depth - 1);
        if (out) out->push_back(c);
        ++n;
    }
    return n;
}

void XmlElement::SortElements(Compare compare) {
    // The stable sort keeps elements of equal name in their old order. A given compare receives
    // the element pointers themselves, not pointers to list slots as with qsort, and may be handed
    // null for a child moved out; the default order puts those last.
    std::stable_sort(children_.begin(), children_.end(), [compare](XmlElement* a, XmlElement* b) {
        if (compare) return compare(a, b) < 0;
        if (!a || !b) return a != nullptr && b == nullptr;
        return strcasecmp(a->GetName().c_str(), b->GetName().c_str()) < 0;
    });
}

void XmlElement::SortAttributes(Compare compare) {
    std::stable_sort(attributes_.begin(), attributes_.end(), [compare](XmlAttribute* a, XmlAttribute* b) {
        if (compare) return compare(a, b) < 0;
        return strcasecmp(a->GetName().c_str(), b->GetName().c_str()) < 0;
    });
}

XmlElement* XmlElement::Clone(XmlElement* newParent) {
    // Children moved out are loaded first, as the loop over the children passes over empty slots
    // and would leave them out of the copy.
    ReloadAll();
    // The copy knows newParent but is not in its list of children; the caller adds it there, as
    // Merge does.
    XmlElement* e = new XmlElement(newParent, "");
    e->name_ = XmlEscape(XmlUnescape(name_));
    for (auto* a : attributes_) e->attributes_.push_back(a->Clone(e));
    for (auto* c : contents_) {
        XmlContent* k = c->Clone();
        k->owner = e;
        e->contents_.push_back(k);
    }
    for (auto* c : comments_) {
        XmlComment* k = c->Clone();
        k->owner = e;
        e->comments_.push_back(k);
    }
    for (auto* c : cdatas_) {
        XmlCData* k = c->Clone();
        k->owner = e;
        e->cdatas_.push_back(k);
    }
    for (auto* c : children_)
        if (c) e->children_.push_back(c->Clone(e));
    return e;
}

// Tells only same (0) from different (1) and gives no order for sorting. Stored texts are
// compared, so two spellings of one value, "'" and "&apos;", count as different. Attributes and
// children must also stand in the same order.
int XmlElement::CompareTo(XmlElement* o) {
    if (!o) return 1;
    if (name_ != o->name_) return 1;
    if (attributes_.size() != o->attributes_.size()) return 1;
    for (size_t i = 0; i < attributes_.size(); ++i)
        if (attributes_[i]->StoredName() != o->attributes_[i]->StoredName() ||
            attributes_[i]->StoredValue() != o->attributes_[i]->StoredValue())
            return 1;
    auto sameTexts = [](const auto& a, const auto& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i]->text != b[i]->text) return false;
        return true;
    };
    if (!sameTexts(comments_, o->comments_) || !sameTexts(cdatas_, o->cdatas_) || !sameTexts(contents_, o->contents_))
        return 1;
    if (children_.size() != o->children_.size()) return 1;
    // A pair with a child moved out on either side is passed over, so it does not make the
    // elements differ.
    for (size_t i = 0; i < children_.size(); ++i)
        if (children_[i] && o->children_[i] && children_[i]->CompareTo(o->children_[i])) return 1;
    return 0;
}

// Adds what this element lacks, as clones, and leaves o unchanged. overwrite applies to the
// attributes of this element alone; matching children are merged with it off and keep their
// values. Texts and comments arrive only inside children cloned whole.
void XmlElement::Merge(XmlElement* o, bool overwrite) {
    if (!o) return;
    for (auto* a : o->attributes_) {
        XmlAttribute* mine = FindAttribute(a->GetName());
        if (!mine)
            attributes_.push_back(a->Clone(this));
        else if (overwrite)
            mine->SetValue(a->GetValue());
    }
    for (auto* c : o->children_) {
        if (!c) continue;
        XmlElement* mine = FindElement(c->GetName());
        if (mine)
            mine->Merge(c, false);
        else
            children_.push_back(c->Clone(this));
    }
}

namespace {

// "?" any one character, "*" any run; both sides upper-cased.
bool Wildcard(const char* p, const char* s) {
    // A run of stars counts as one, and a star at the end takes whatever is left. Otherwise the
    // rest of the pattern is tried at each later position: "V*O" against "VIDEO" fails at "I", "D"
    // and "E" and matches at "O".
    if (*p == '*') {
        while (*p == '*') ++p;
        if (!*p) return true;
        for (; *s; ++s)
            if (Wildcard(p, s)) return true;
        return false;
    }
    if (!*s) return !*p;
    if (*p == '?' || *p == *s) return Wildcard(p + 1, s + 1);
    return false;
}

// Base 0 lets the prefix choose: "0x10" reads as 16 and "010" as 8. Text after the digits is
// ignored.
bool ReadsAsInteger(const std::string& s, long long* v) {
    if (s.empty()) return false;
    char* end = nullptr;
    *v = std::strtoll(s.c_str(), &end, 0);
    return end != s.c_str() || s[0] == '0';
}

struct Condition {
    std::string subject, op, operand;
    bool quoted = false;
};

// Splits the query into triples of subject, operator and operand, parted by blanks: '? == "vid*"
// rate >= 1000' gives two conditions. The blanks are needed, as "rate>=1000" would be read as one
// word. A null query gives no conditions.
std::vector<Condition> ParseQuery(const char* q) {
    std::vector<Condition> out;
    std::string_view s = q ? q : "";
    auto word = [&](size_t& i, bool* quoted) {
        while (i < s.size() && s[i] == ' ') ++i;
        std::string w;
        if (quoted) *quoted = false;
        if (i < s.size() && s[i] == '"') {
            size_t e = s.find('"', i + 1);
            // An unclosed quote runs to the end of the query.
            if (e == std::string_view::npos) e = s.size();
            w = std::string(s.substr(i + 1, e - i - 1));
            i = e < s.size() ? e + 1 : e;
            if (quoted) *quoted = true;
            return w;
        }
        size_t e = s.find(' ', i);
        if (e == std::string_view::npos) e = s.size();
        w = std::string(s.substr(i, e - i));
        i = e;
        return w;
    };
    size_t i = 0;
    while (i < s.size()) {
        Condition c;
        c.subject = word(i, nullptr);
        // Blanks at the end of the query give an empty subject, which ends the list without adding
        // a condition.
        if (c.subject.empty()) break;
        c.op = word(i, nullptr);
        c.operand = word(i, &c.quoted);
        out.push_back(c);
    }
    return out;
}

// The subject is the element's name for "?", its path without the root for "!", content number n
// for "~n", and otherwise the value of the attribute so named. A missing content or attribute
// reads as empty text.
bool Meets(XmlElement* e, const Condition& c) {
    std::string subject;
    if (c.subject == "?") {
        subject = e->GetName();
    } else if (c.subject == "!") {
        subject = e->GetFullName();
    } else if (c.subject.size() > 1 && c.subject[0] == '~') {
        unsigned n = static_cast<unsigned>(std::strtoul(c.subject.c_str() + 1, nullptr, 10));
        if (n < e->Contents().size()) subject = e->Contents()[n]->GetText();
    } else {
        XmlAttribute* a = e->FindAttribute(c.subject);
        if (a) subject = a->GetValue();
    }
    // Quotes around the operand choose a text match without regard to case, and no quotes a
    // numeric one. So 'rate == "10*"' accepts "100", while 'rate == 10' needs the value 10.
    if (c.quoted) {
        bool match = c.operand == "*" || Wildcard(Upper(c.operand).c_str(), Upper(subject).c_str());
        if (c.op == "==") return match;
        if (c.op == "!=") return !match;
        return true;
    }
    long long a = 0, b = 0;
    // A side that is not a number fails the condition for each operator, "!=" included.
    if (!ReadsAsInteger(subject, &a) || !ReadsAsInteger(c.operand, &b)) return false;
    if (c.op == "==") return a == b;
    if (c.op == "!=") return a != b;
    if (c.op == ">=") return a >= b;
    if (c.op == "<=") return a <= b;
    if (c.op == ">") return a > b;
    if (c.op == "<") return a < b;
    return true;
}

}  // namespace

// Fills out in the order of CollectDescendants, deeper elements before those that hold them, and
// returns the number of matches. A query without conditions selects each element collected, and a
// null out only counts.
unsigned XmlElement::Select(const char* query, std::vector<XmlElement*>* out, int depth) {
    std::vector<XmlElement*> all;
    CollectDescendants(&all, depth);
    std::vector<Condition> conditions = ParseQuery(query);
    unsigned n = 0;
    for (XmlElement* e : all) {
        bool ok = true;
        for (const auto& c : conditions)
            if (!Meets(e, c)) {
                ok = false;
                break;
            }
        if (!ok) continue;
        if (out) out->push_back(e);
        ++n;
    }
    return n;
}

// Passes the format down to the children in memory; later children get it from the parent in the
// constructor.
void XmlElement::SetFormatting(const XmlFormatting* f) {
    if (!f) return;
    indent_ = f->indent;
    inlineForm_ = f->inlineForm;
    for (auto* c : children_)
        if (c) c->SetFormatting(f);
}

void XmlElement::Compact() {
    comments_.shrink_to_fit();
    attributes_.shrink_to_fit();
    children_.shrink_to_fit();
    for (auto* c : children_)
        if (c) c->Compact();
}

bool XmlElement::IsValid() const {
    for (auto* c : children_)
        if (c && !c->IsValid()) return false;
    return true;  // texts are always present in this model
}

// ---- header ------------------------------------------------------------

XmlHeader::~XmlHeader() {
    for (auto* c : comments_) delete c;
}

// Replaces the whole header text, not just the encoding in it.
void XmlHeader::SetEncoding(const char* encoding) {
    char b[256];
    splprintf(b, sizeof b, "<?xml version=\"1.0\" encoding=\"%s\" standalone=\"yes\" ?>", encoding ? encoding : "");
    text_ = b;
}

// The node's owner stays null, as a header is not an element.
unsigned XmlHeader::AddComment(std::string_view text, uint32_t position) {
    auto* c = new XmlComment;
    c->position = position;
    c->text = text;
    comments_.push_back(c);
    return static_cast<unsigned>(comments_.size());
}

unsigned XmlHeader::RemoveComment(unsigned index) { return RemoveAt(comments_, index); }

XmlHeader* XmlHeader::Clone() const {
    XmlHeader* h = new XmlHeader(text_);
    for (auto* c : comments_) h->comments_.push_back(c->Clone());
    return h;
}

void XmlHeader::CopyFrom(const XmlHeader& o) {
    // Copying onto itself must stop here, since the comments would be deleted before they are
    // cloned.
    if (&o == this) return;
    text_ = o.text_;
    for (auto* c : comments_) delete c;
    comments_.clear();
    for (auto* c : o.comments_) comments_.push_back(c->Clone());
}

// Gives 0 for the same and 1 for different, with no order. Comments are compared by text and
// sequence; their position before or after the root does not count.
int XmlHeader::Compare(const XmlHeader& o) const {
    if (text_ != o.text_ || comments_.size() != o.comments_.size()) return 1;
    for (size_t i = 0; i < comments_.size(); ++i)
        if (comments_[i]->text != o.comments_[i]->text) return 1;
    return 0;
}
