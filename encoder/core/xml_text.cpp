/*
 * Reads XML text into a tree of XmlElement nodes and writes such a tree back as indented text.
 * ParseElements handles one '<' at a time, asks XmlFindElementEnd where an element ends, and calls
 * itself on the text between the two tags. Inside an element, each text, comment or CDATA node is
 * added with the number of children present at that moment, and XmlWriter later uses this position
 * to put the node back between the right children. The element and document exports build UTF-8
 * first and pass it through Emit, which converts it for mode 3.
 */
#include <algorithm>
#include <vector>

#include "encoder/core/xml.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// The check i <= s.size() comes first so that the unsigned subtraction cannot wrap; an index past
// the end simply gives false.
bool At(std::string_view s, size_t i, std::string_view what) {
    return i <= s.size() && s.size() - i >= what.size() && s.compare(i, what.size(), what) == 0;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Trims white space at both ends, so the line breaks and indentation between tags leave no content
// node. A null element, as at top level, drops the text.
void XmlAddContentText(XmlElement* e, std::string_view t, uint32_t position) {
    while (!t.empty() && IsSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
    if (t.empty() || !e) return;
    e->AddContent(t, position, true);
}

// Returns the index of the '>' that ends the first element found from start, or npos when it is
// not closed, and sets endTagStart to the '<' of its end tag. Only the nesting depth is counted;
// tag names are not compared. In <a><b/></a> the count becomes 1 at <a>, stays 1 over <b/>, and
// the end tag gives endTagStart 7 and result 10.
size_t XmlFindElementEnd(std::string_view t, size_t start, size_t* endTagStart) {
    int count = 0;
    size_t q = start;
    while (q < t.size()) {
        q = t.find('<', q);
        if (q == npos) return npos;
        if (At(t, q, "</")) {
            size_t g = t.find('>', q);
            if (g == npos) return npos;
            if (count == 1) {
                if (endTagStart) *endTagStart = q;
                return g;
            }
            --count;
            q = g + 1;
        } else if (At(t, q, "<?")) {
            size_t g = t.find("?>", q + 2);
            if (g == npos) return npos;
            q = g + 2;
        } else if (At(t, q, "<![CDATA[")) {
            // Skips the section as a whole, because a '<' inside CDATA must not change the count.
            size_t g = t.find("]]>", q + 9);
            if (g == npos) return npos;
            q = g + 3;
        } else if (At(t, q, "<!--")) {
            size_t g = t.find("-->", q + 4);
            if (g == npos) return npos;
            q = g + 3;
        } else {
            // A '/' or '>' inside double quotes does not end the tag, so a value such as "a/b" is
            // passed over. Single quotes get no such treatment.
            bool quoted = false;
            size_t i = q + 1;
            for (; i < t.size(); ++i) {
                char c = t[i];
                if (c == '"')
                    quoted = !quoted;
                else if (!quoted && (c == '/' || c == '>'))
                    break;
            }
            if (i >= t.size()) return npos;
            if (t[i] == '>') {
                ++count;
                q = i + 1;
            } else if (i + 1 < t.size() && t[i + 1] == '>') {
                // A self-closing tag at depth 0 is the whole element: endTagStart then points at
                // the tag's own '<', which ParseElements recognises by endLt <= gt.
                if (count == 0) {
                    if (endTagStart) *endTagStart = q;
                    return i + 1;
                }
                q = i + 2;
            } else {
                return npos;
            }
        }
    }
    return npos;
}

// With E set, parses the inside of E and adds what it finds to E; with E null, parses the top
// level and returns the root, which the caller then owns. R is the latest element begun with a
// separate end tag, or at top level also a self-closing one. An element inside E is inserted only
// when its end tag is reached, and pending marks the time until then.
XmlElement* XmlHeader::ParseElements(XmlElement* E, std::string_view t, XmlDocument* doc, int depth) {
    XmlElement* R = nullptr;
    bool pending = false;  // R is not yet among E's children
    bool begun = false;
    // At top level an element replaced as R belongs to nobody.
    auto replaceTop = [&](XmlElement* e) {
        if (!E && R && R != e) delete R;
        R = e;
    };
    // An element begun here whose end tag never came still belongs to E.
    auto finish = [&]() {
        if (E && R && pending) E->InsertElement(E->ChildCount(), R);
        pending = false;
        return R;
    };
    size_t p = 0;
    for (;;) {
        // Taken afresh on each pass, so nodes met after a child's end tag get a position that
        // counts that child.
        uint32_t here = E ? E->ChildCount() : 0;
        size_t lt = t.find('<', p);
        if (lt == npos) {
            XmlAddContentText(E, t.substr(p), here);
            return finish();
        }
        XmlAddContentText(E, t.substr(p, lt - p), here);
        bool cdata = At(t, lt, "<![CDATA[");
        size_t gt;
        if (cdata) {
            gt = t.find("]]>", lt + 9);
            // Moves gt from the first ']' to the closing '>', so that the common step p = gt + 1
            // works for CDATA too.
            if (gt != npos) gt += 2;
        } else {
            gt = t.find('>', lt + 1);
        }
        if (gt == npos) return finish();
        if (At(t, lt, "<?") || (At(t, lt, "<!--") && gt > lt + 4)) {
            size_t from = lt + (t[lt + 1] == '?' ? 2 : 4);
            size_t to = gt - (t[lt + 1] == '?' ? 1 : 2);
            // The comparison keeps the unsigned length from wrapping: <!---> has from 4 and to 3
            // and yields an empty text.
            std::string_view text = to > from ? t.substr(from, to - from) : std::string_view();
            if (E)
                E->AddComment(text, here);
            else if (doc && doc->header)
                doc->header->AddComment(text, begun ? 1 : 0);
        } else if (cdata) {
            if (E) E->AddCData(t.substr(lt + 9, gt - 2 - (lt + 9)), here);
        } else if (At(t, lt, "</")) {
            if (E && R && pending) {
                E->InsertElement(E->ChildCount(), R);
                pending = false;
            }
        } else if (gt > lt + 1 && t[gt - 1] == '/') {
            // The text handed over still ends with the '/' of the tag.
            XmlElement* e = new XmlElement(E, t.substr(lt + 1, gt - lt - 1));
            if (E)
                E->InsertElement(E->ChildCount(), e);
            else if (!begun)
                replaceTop(e);
            else
                delete e;
            begun = true;
        } else {
            size_t endLt = npos;
            // At the depth limit the search is skipped and the element counts as unclosed, which
            // bounds the recursion. Status 2 then makes the callers stop as well.
            size_t endGt = depth < kXmlMaxDepth ? XmlFindElementEnd(t, lt, &endLt) : npos;
            if (endGt == npos) {
                if (doc) doc->status = 2;
                return finish();
            }
            if (E && R && pending) E->InsertElement(E->ChildCount(), R);  // never closed
            XmlElement* e = new XmlElement(E, t.substr(lt + 1, gt - lt - 1));
            replaceTop(e);
            pending = E != nullptr;
            begun = true;
            if (endLt <= gt) {
                // The start tag closed itself after all: nothing inside.
                if (E) {
                    E->InsertElement(E->ChildCount(), e);
                    pending = false;
                }
                // When gt is a '>' inside quotes, endGt is the real end: <a b="x>y"/> has gt 7 and
                // endGt 11, so reading resumes at 12.
                p = std::max(gt, endGt) + 1;
                continue;
            }
            // The nested call sees only the text between the tags, never the end tag of e.
            ParseElements(e, t.substr(gt + 1, endLt - gt - 1), doc, depth + 1);
            // The nested call stopped early, so e is attached with what it has so far, and this
            // level stops too. The partial tree stays reachable from the root.
            if (doc && doc->status == 2) {
                if (E) {
                    E->InsertElement(E->ChildCount(), e);
                    pending = false;
                }
                return finish();
            }
            // Resumes at the end tag itself, whose branch above inserts R into E.
            p = endLt;
            continue;
        }
        p = gt + 1;
    }
}

// ---- writer ------------------------------------------------------------

struct XmlWriter {
    // One indentation step: up to 15 spaces when indent_ is positive, otherwise a tab.
    static void Unit(std::string& o, const XmlElement* x) {
        if (x->indent_ > 0)
            o.append(static_cast<size_t>(std::min(x->indent_, 15)), ' ');
        else
            o += '\t';
    }
    static void Prefix(std::string& o, const XmlElement* x, int level) {
        if (x->indent_ > 0)
            o.append(static_cast<size_t>(std::min(x->indent_ * level, 127)), ' ');
        else
            o.append(static_cast<size_t>(std::min(level, 127)), '\t');
    }
    static std::string Form(const std::string& stored, bool raw) { return raw ? stored : XmlUnescape(stored); }

    // Appends the element and, with withChildren, its subtree to o as UTF-8. Unless raw is set,
    // names, values and content go through XmlUnescape; comments and CDATA are written as stored.
    static void Write(std::string& o, const XmlElement* cx, int level, bool withChildren, bool raw, int mode) {
        XmlElement* x = const_cast<XmlElement*>(cx);
        // Must run before the name and the node lists are read below.
        x->ReloadAll();
        bool inl = x->inlineForm_ != 0;
        std::string name = Form(x->name_, raw);
        Prefix(o, x, level);
        o += '<';
        o += name;
        for (auto* a : x->attributes_) {
            // Attributes share the line of the tag for inline elements and in mode 3; otherwise
            // each gets its own line, one step deeper than the element.
            if (inl || mode == 3) {
                o += ' ';
            } else {
                o += "\r\n";
                Prefix(o, x, level);
                Unit(o, x);
            }
            o += Form(a->StoredName(), raw);
            o += "=\"";
            o += Form(a->StoredValue(), raw);
            o += '"';
        }
        bool noNodes = x->contents_.empty() && x->comments_.empty() && x->cdatas_.empty();
        // Children that are not to be written do not keep the element open: without other nodes it
        // collapses to a self-closing tag.
        if (noNodes && (x->children_.empty() || !withChildren)) {
            o += "/>\r\n";
            return;
        }
        if (inl && x->contents_.size() == 1 && x->comments_.empty() && x->cdatas_.empty() && x->children_.empty()) {
            o += '>';
            o += Form(x->contents_[0]->text, raw);
            o += "</";
            o += name;
            o += ">\r\n";
            return;
        }
        o += ">\r\n";
        auto comment = [&](const XmlComment* c) {
            Prefix(o, x, level);
            Unit(o, x);
            o += "<!--";
            o += c->text;
            o += "-->\r\n";
        };
        auto content = [&](const XmlContent* c) {
            if (inl) {
                o += Form(c->text, raw);
                return;
            }
            Prefix(o, x, level);
            Unit(o, x);
            o += Form(c->text, raw);
            o += "\r\n";
        };
        auto cdataNode = [&](const XmlCData* c) {
            Prefix(o, x, level);
            Unit(o, x);
            o += "<![CDATA[";
            o += c->text;
            o += "]]>\r\n";
        };
        // A node goes before the first child at or after its position, and
        // behind the last child when none is; within one place in list
        // order. One ordering per list keeps the store linear in the nodes,
        // however many children and comments an element has.
        const size_t places = withChildren ? x->children_.size() : 0;
        // With 3 children, nodes at positions 0, 5 and 2 get places 0, 3 and 2 and are written in
        // the order first, third, second.
        const auto placeOf = [places](const XmlNode* n) { return std::min<size_t>(n->position, places); };
        const auto ordered = [&](const auto& list) {
            std::vector<size_t> order(list.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            // What the reader made is in place order already.
            const auto byPlace = [&](size_t a, size_t b) { return placeOf(list[a]) < placeOf(list[b]); };
            if (!std::is_sorted(order.begin(), order.end(), byPlace))
                std::stable_sort(order.begin(), order.end(), byPlace);
            return order;
        };
        const std::vector<size_t> orderC = ordered(x->comments_), orderT = ordered(x->contents_),
                                  orderD = ordered(x->cdatas_);
        // These cursors only move forward, so drain must be called with rising places; each node
        // is then written exactly once.
        size_t nextC = 0, nextT = 0, nextD = 0;
        // Writes the nodes of one list placed up to the place given.
        const auto drain = [&](const auto& list, const std::vector<size_t>& order, size_t& next, size_t place,
                               auto write) {
            while (next < order.size() && placeOf(list[order[next]]) <= place) write(list[order[next++]]);
        };
        for (size_t k = 0; k < places; ++k) {
            drain(x->comments_, orderC, nextC, k, comment);
            drain(x->contents_, orderT, nextT, k, content);
            drain(x->cdatas_, orderD, nextD, k, cdataNode);
            // A null child writes nothing but still counts as a place.
            if (x->children_[k]) Write(o, x->children_[k], level + 1, withChildren, raw, mode);
        }
        // Behind the last child CDATA comes before content, while in the loop content comes before
        // CDATA; changing either order changes the output.
        drain(x->comments_, orderC, nextC, places, comment);
        drain(x->cdatas_, orderD, nextD, places, cdataNode);
        drain(x->contents_, orderT, nextT, places, content);
        Prefix(o, x, level);
        o += "</";
        o += name;
        o += ">\r\n";
    }
};

namespace {

// Mode 3 converts each piece to UTF-16; since pieces never split a UTF-8
// sequence, converting the whole text gives the same bytes.
size_t Emit(std::string& out, const std::string& text, int mode) {
    if (mode != 3) {
        out += text;
        return text.size();
    }
    std::u16string w = XmlUtf8ToUtf16(text);
    for (char16_t u : w) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return w.size() * 2;
}

}  // namespace

size_t XmlWriteElement(std::string& out, const XmlElement* e, int level, bool withChildren, bool raw, int mode) {
    if (!e) return 0;
    std::string text;
    XmlWriter::Write(text, e, level, withChildren, raw, mode);
    return Emit(out, text, mode);
}

// Part 0 is the header text and the comments before the root, part 1 the comments after it. The
// output is UTF-8, so callers convert it themselves.
size_t XmlHeader::Export(std::string& out, int part) const {
    std::string text;
    if (part == 0) {
        text += text_;
        text += "\r\n";
    }
    for (auto* c : comments_)
        if ((part == 0 && c->position == 0) || (part == 1 && c->position != 0)) {
            text += "<!--";
            text += c->text;
            text += "-->\r\n";
        }
    out += text;
    return text.size();
}

size_t XmlElement::Export(std::string& out, bool withChildren, bool raw, int mode, const XmlHeader* header) const {
    size_t n = 0;
    std::string head, tail;
    // The header parts are collected separately and sent through Emit, so that they get the same
    // encoding as the element and n counts the bytes really written.
    if (header) header->Export(head, 0);
    n += Emit(out, head, mode);
    n += XmlWriteElement(out, this, 0, withChildren, raw, mode);
    if (header) header->Export(tail, 1);
    n += Emit(out, tail, mode);
    return n;
}

size_t XmlDocument::Export(std::string& out, bool raw, int mode) const {
    // Without a root both header parts are still written, one after the other; without a header as
    // well the result is 0.
    if (!root) {
        std::string head;
        if (header) header->Export(head, 0), header->Export(head, 1);
        return Emit(out, head, mode);
    }
    return root->Export(out, true, raw, mode, header);
}
