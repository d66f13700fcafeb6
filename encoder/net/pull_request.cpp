/*
 * Turns the text of a request datagram, after its prefix, into a command string. PullCheckRequest
 * parses the outer XML, compares its login with the shared one, decrypts the enclosed XML with a
 * key derived from that login, and copies the command out of it. The login and its key text are
 * shared state under loginLock; PullSetLogin replaces them together, and a check works on its own
 * copy of both.
 */
#include "encoder/net/pull_request.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "encoder/core/log.h"
#include "encoder/core/xml.h"
#include "encoder/net/hashes.h"
#include "encoder/net/request_data.h"

#define PSTR_LOG(level, ...) LogPrint(level, AppTimeMs(), "PSTR", __VA_ARGS__)

namespace {

std::mutex loginLock;
std::string login = QV_PULL_LOGIN;
// 32 hex digits and the terminator. Empty means the key has not been derived yet, which the first
// check then does.
char keyText[33] = "";

// An attribute of the root's child, as the request reads them (a buffer of
// 2048 characters).
std::string ChildAttribute(XmlElement* root, const char* element, const char* attribute, bool* present = nullptr) {
    // A missing root, element or attribute gives an empty string; only the present flag tells a
    // missing attribute from an empty one.
    XmlElement* child = root ? root->FindElement(element, false) : nullptr;
    XmlAttribute* a = child ? child->FindAttribute(attribute, false) : nullptr;
    if (present) *present = a != nullptr;
    if (!a) return {};
    std::string value = a->GetValue(false);
    if (value.size() > 2047) value.resize(2047);
    return value;
}

// Status 1: no declaration or no element; 2: an element left open.
bool Loaded(const XmlDocument& d) { return d.status == 0 && d.GetRoot() && d.IsValid(); }

}  // namespace

const char* PullDefaultLogin() { return QV_PULL_LOGIN; }

// Null or an empty text selects the default login. The key text is derived again under the same
// lock, so the pair always matches.
void PullSetLogin(const char* value) {
    std::lock_guard<std::mutex> g(loginLock);
    login = value && *value ? value : QV_PULL_LOGIN;
    Md5HexOfText(login.c_str(), keyText);
}

bool PullCheckRequest(const char* text, size_t length, char* command, size_t size) {
    std::string wanted;
    char key[33];
    {
        std::lock_guard<std::mutex> g(loginLock);
        if (!keyText[0]) Md5HexOfText(login.c_str(), keyText);
        wanted = login;
        std::memcpy(key, keyText, sizeof key);
    }
    // By length: a datagram that fills its record has no terminator.
    const std::string request(text, strnlen(text, length));
    XmlDocument outer(request.c_str(), kXmlLoadText);
    if (!Loaded(outer)) {
        PSTR_LOG(5, "Bad request XML");
        return false;
    }
    XmlElement* root = outer.GetRoot();
    const std::string rootName = root->GetName();
    if (rootName.size() >= 2048 || rootName != "body") {
        PSTR_LOG(5, "Incorrect root element in Request XML");
        return false;
    }
    bool present = false;
    // The call comes first in the condition because it sets present. Without that test, a missing
    // attribute would equal an empty wanted login.
    if (ChildAttribute(root, "encrypted", "login", &present) != wanted || !present) {
        PSTR_LOG(5, "Incorrect of empty login in Request XML");
        return false;
    }
    const std::string data = ChildAttribute(root, "encrypted", "enc_data");
    if (data.empty()) {
        PSTR_LOG(5, "No data in Request XML");
        return false;
    }
    std::string inner = DecryptRequestData(data.c_str(), key, 0);
    if (inner.empty()) {
        PSTR_LOG(5, "Can't decrypt Request XML");
        return false;
    }
    // Also by length: a text that fills whole blocks carries no zero byte.
    inner.resize(strnlen(inner.c_str(), inner.size()));
    XmlDocument decrypted(inner.c_str(), kXmlLoadText);
    if (!Loaded(decrypted)) {
        PSTR_LOG(5, "Bad encrypted XML");
        return false;
    }
    // The metadata element wins; the command element is read only when net1 is missing or empty.
    std::string found = ChildAttribute(decrypted.GetRoot(), "metadata", "net1");
    if (found.empty()) found = ChildAttribute(decrypted.GetRoot(), "command", "data");
    if (found.empty()) {
        PSTR_LOG(4, "Unknown request XML");
        return false;
    }
    if (command && size) std::snprintf(command, size, "%s", found.c_str());
    return true;
}
