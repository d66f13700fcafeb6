#pragma once
// Short XML messages exchanged over UDP with decoders and peers: one
// envelope, a writer that builds a request in one string, and readers for
// replies. There is no terminator on the wire: the text's length is the
// datagram's.
//
//   <?xml version="1.0" encoding="utf-8"?><body><data command="getBitrate" /></body>
#include <cstddef>
#include <string>

#include "encoder/core/thread_shim.h"

class XmlDocument;

constexpr const char kXmlEnvelopeStart[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>";
constexpr size_t kXmlEnvelopeStartLength = sizeof kXmlEnvelopeStart - 1;  // 44

struct XmlRequestText {
    std::string text;
    std::string element;
    bool closed = false;
};

void XmlRequestBegin(XmlRequestText* writer);
void XmlOpenElement(std::string* text, const char* name);
// The value goes in unescaped: callers pass no quotes, ampersands or angle
// brackets.
void XmlAddAttribute(std::string* text, const char* name, const char* value);
void XmlCloseEmpty(std::string* text);
void XmlEndBody(XmlRequestText* writer);

// The 16 bytes begin like the envelope ("<?xml version=\"1").
bool XmlHasDeclaration(const void* first16);
// The integer value of the attribute of the root's child, 0 when either is
// missing or the value is longer than 1022 characters.
int XmlGetIntAttribute(const XmlDocument* document, const char* element, const char* attribute, bool raw);

// Starts a detached thread through the thread shim; 0 on success.
int ThreadShimStart(ThreadShimId* thread, ThreadShimRoutine routine, void* argument);
