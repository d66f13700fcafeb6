// Finding, making and filling elements of a preference document, and the
// remembered session tags kept in it.
#include <cstdio>

#include "control-program/shell/xml_conf.h"

namespace {
constexpr const char* kHistory = "DRMEntryHist";
constexpr const char* kEntry = "entry";

// GetText is null for an element without text; "" lets callers compare and dereference the result.
// The pointer is only good while the entry lives.
const char* EntryText(const TiXmlElement* entry) {
    const char* text = entry->GetText();
    return text ? text : "";
}
}  // namespace

// The caller owns the element until it links it into a tree. A null text adds no child, while ""
// adds an empty text node.
TiXmlElement* BaseXmlConf::NewElement(const char* name, const char* text) {
    auto* element = new TiXmlElement(name);
    if (text) element->LinkEndChild(new TiXmlText(text));
    return element;
}

// The first child of that name wins. One made here gets an empty text node, which SetElementText
// later fills instead of adding another. The tree owns the result.
TiXmlElement* BaseXmlConf::FindChild(TiXmlNode* node, const char* name, bool create) {
    if (node == nullptr || name == nullptr) return nullptr;
    if (TiXmlElement* found = node->FirstChildElement(name)) return found;
    if (!create) return nullptr;
    TiXmlElement* made = NewElement(name, "");
    node->LinkEndChild(made);
    return made;
}

TiXmlElement* BaseXmlConf::NextSiblingNamed(TiXmlNode* node, const char* name) {
    if (node == nullptr || name == nullptr) return nullptr;
    return node->NextSiblingElement(name);
}

// Only the first text child is overwritten; child elements and later text nodes stay as they are.
void BaseXmlConf::SetElementText(TiXmlElement* element, const char* text) {
    if (element == nullptr) return;
    if (text == nullptr) text = "";
    for (TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling()) {
        if (TiXmlText* existing = child->ToText()) {
            existing->SetValue(text);
            return;
        }
    }
    element->LinkEndChild(new TiXmlText(text));
}

TiXmlElement* BaseXmlConf::FindTopChild(const char* name, bool create) {
    TiXmlElement* root = document.RootElement();
    if (root == nullptr) {
        std::fprintf(stderr, "no root? %d:%d %s\n", document.ErrorRow() + 1, document.ErrorCol() + 1,
                     document.ErrorDesc() ? document.ErrorDesc() : "");
        if (!create || name == nullptr) return nullptr;
        // Made but linked nowhere: the caller cannot keep it in the file.
        std::fprintf(stderr, "## NULL Root Element\n");
        return nullptr;
    }
    return FindChild(root, name, create);
}

size_t BaseXmlConf::IllegalTagCharAt(const std::string& name) const {
    const size_t at = name.find_first_of(illegalTagChars);
    return at == std::string::npos ? 0 : at;
}

// An element without a text node gives the fallback, but one with an empty text node gives an
// empty string.
std::string BaseXmlConf::GetText(const std::string& section, const std::string& key, const std::string& fallback) {
    if (section.empty() || key.empty()) return fallback;
    TiXmlElement* root = document.RootElement();
    if (root == nullptr) {
        std::fprintf(stderr, "no root? %d:%d %s\n", document.ErrorRow() + 1, document.ErrorCol() + 1,
                     document.ErrorDesc() ? document.ErrorDesc() : "");
        std::fprintf(stderr, "## NULL Root Element\n");
        return fallback;
    }
    TiXmlElement* part = root->FirstChildElement(section.c_str());
    if (part == nullptr) {
        // Reading has a side effect: the missing section is added, empty, to the document in
        // memory. Nothing is saved here.
        root->LinkEndChild(new TiXmlElement(section.c_str()));
        return fallback;
    }
    const TiXmlElement* element = part->FirstChildElement(key.c_str());
    const char* text = element ? element->GetText() : nullptr;
    return text ? std::string(text) : fallback;
}

// Tags come back in document order, oldest first, because RememberDrmHistoryEntry appends.
std::vector<std::string> BaseXmlConf::LoadDrmHistory() {
    std::vector<std::string> tags;
    TiXmlElement* history = FindTopChild(kHistory, false);
    if (history == nullptr) {
        if (TiXmlElement* root = document.RootElement()) root->LinkEndChild(NewElement(kHistory, nullptr));
        else std::fprintf(stderr, "## NULL Root Element\n");
        return tags;
    }
    for (TiXmlElement* e = history->FirstChildElement(kEntry); e; e = e->NextSiblingElement(kEntry)) {
        // A hand-edited entry without text is no tag.
        if (*EntryText(e) != '\0') tags.emplace_back(EntryText(e));
    }
    return tags;
}

namespace {
// Creates a missing list, so even a removal or a trim can add an empty one to the document.
// Without a root the result is null.
TiXmlElement* HistoryElement(BaseXmlConf& conf) {
    TiXmlElement* history = conf.FindTopChild(kHistory, false);
    if (history) return history;
    TiXmlElement* root = conf.document.RootElement();
    if (root == nullptr) {
        std::fprintf(stderr, "## NULL Root Element\n");
        return nullptr;
    }
    return root->LinkEndChild(BaseXmlConf::NewElement(kHistory, nullptr))->ToElement();
}
}  // namespace

// Removes every match, not just the first. An empty tag matches the entries without text.
void BaseXmlConf::RemoveDrmHistoryEntry(const std::string& tag) {
    TiXmlElement* history = HistoryElement(*this);
    if (history == nullptr) return;
    for (TiXmlElement* e = history->FirstChildElement(kEntry); e;) {
        // RemoveChild deletes the entry, so its successor must be fetched first.
        TiXmlElement* next = NextSiblingNamed(e, kEntry);
        if (tag == EntryText(e)) history->RemoveChild(e);
        e = next;
    }
}

// Entries go from the front, the oldest. With 12 entries and a count of 10, remove is 2 and the
// first two go; with 8 entries it is -2 and nothing happens.
void BaseXmlConf::TrimDrmHistory(int count) {
    TiXmlElement* history = HistoryElement(*this);
    if (history == nullptr) return;
    int n = 0;
    for (TiXmlElement* e = history->FirstChildElement(kEntry); e; e = e->NextSiblingElement(kEntry)) ++n;
    TiXmlElement* e = history->FirstChildElement(kEntry);
    for (int remove = n - count; remove > 0 && e; --remove) {
        TiXmlElement* next = NextSiblingNamed(e, kEntry);
        history->RemoveChild(e);
        e = next;
    }
}

bool BaseXmlConf::RememberDrmHistoryEntry(const std::string& tag) {
    if (tag.empty()) return false;
    TiXmlElement* history = HistoryElement(*this);
    if (history == nullptr) return false;
    // Taking out an earlier copy first keeps the tag unique and makes it the newest. The history
    // pointer stays valid, since only entries below it are deleted.
    RemoveDrmHistoryEntry(tag);
    history->LinkEndChild(NewElement(kEntry, tag.c_str()));
    // Trimming after the append counts the new entry too; being last, it outlives the older ones.
    TrimDrmHistory(kDrmHistoryLength);
    std::fprintf(stderr, "## saveto: %s ...\n", path.c_str());
    return Save();
}
