/*
 * Builds short XML requests by plain string appends, reads integers out of replies and starts
 * detached threads. A request runs from XmlRequestBegin through the element and attribute calls to
 * XmlEndBody. The steps do not check their order, so a caller that skips XmlCloseEmpty leaves a
 * tag open.
 */
#include "encoder/net/xml_request.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "encoder/core/xml.h"

void XmlRequestBegin(XmlRequestText* writer) {
    writer->text.assign(kXmlEnvelopeStart, kXmlEnvelopeStartLength);
    writer->element.clear();
    writer->closed = false;
}

void XmlOpenElement(std::string* text, const char* name) {
    *text += '<';
    *text += name;
}

void XmlAddAttribute(std::string* text, const char* name, const char* value) {
    *text += ' ';
    *text += name;
    *text += "=\"";
    *text += value;
    *text += '"';
}

void XmlCloseEmpty(std::string* text) { *text += " />"; }

void XmlEndBody(XmlRequestText* writer) {
    // The flag lets a second call do nothing, so the closing tag is added once per
    // XmlRequestBegin.
    if (writer->closed) return;
    writer->text += "</body>";
    writer->closed = true;
}

bool XmlHasDeclaration(const void* first16) {
    // The copies allow first16 any alignment; all 16 bytes must be readable.
    uint64_t a[2], b[2];
    std::memcpy(a, first16, 16);
    std::memcpy(b, kXmlEnvelopeStart, 16);
    return a[0] == b[0] && a[1] == b[1];
}

int XmlGetIntAttribute(const XmlDocument* document, const char* element, const char* attribute, bool raw) {
    XmlElement* root = document ? document->GetRoot() : nullptr;
    XmlElement* child = root ? root->FindElement(element, false) : nullptr;
    XmlAttribute* a = child ? child->FindAttribute(attribute, false) : nullptr;
    if (!a) return 0;
    const std::string value = a->GetValue(raw);
    if (value.size() > 1022) return 0;
    // Leading digits as the standard conversion reads them, clamped to int
    // so that a long digit run cannot overflow.
    errno = 0;
    // Text without leading digits gives 0, the same as a missing attribute, while "12ab" gives 12.
    const long v = std::strtol(value.c_str(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

int ThreadShimStart(ThreadShimId* thread, ThreadShimRoutine routine, void* argument) {
    ThreadShimAttr attr;
    ThreadShimAttrInit(&attr);
    // A detached thread cannot be joined, so argument must stay valid for as long as routine uses
    // it.
    ThreadShimAttrSetDetach(&attr, 1);
    const int result = ThreadShimCreate(thread, &attr, routine, argument);
    ThreadShimAttrDestroy(&attr);
    return result;
}
