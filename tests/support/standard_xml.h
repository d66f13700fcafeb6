#pragma once
// What standard XML readers make of a text: expat's attributes (the reader
// the settings tools around the encoder use), and xmllint's verdict, for
// tests that check the encoder's files against them.
#include <map>
#include <string>

// Every element's attributes by the element's path from the root
// ("root/KV_HD_ENCODER"), each name to its value as the reader decoded it.
using StandardXmlAttributes = std::map<std::string, std::map<std::string, std::string>>;

// The text as a stored settings file holds it: up to its first zero byte
// (the file store's reserve follows the document).
std::string XmlDocumentPart(const std::string& fileBytes);

// False with expat's error and line in *error when the text is not
// well-formed.
bool ReadWithExpat(const std::string& text, StandardXmlAttributes& attributes, std::string* error = nullptr);

// Whether "xmllint --noout" accepts the file (its complaints in *output);
// false too when xmllint cannot be run, which *available tells.
bool XmllintAccepts(const std::string& path, std::string* output, bool* available);
