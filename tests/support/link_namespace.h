#pragma once
// Shared-memory link names are machine-wide: every test process (and the
// programs it starts, which inherit it) works in a namespace of its own, so
// that parallel runs and other checkouts never meet each other's links.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qvtest {

inline const char* UseOwnLinkNamespace() {
    static const std::string ns = [] {
        const char* given = std::getenv("QV_SHM_NAMESPACE");
        std::string v = given && *given ? given : "qvt" + std::to_string(getpid()) + "_";
        setenv("QV_SHM_NAMESPACE", v.c_str(), 1);
        return v;
    }();
    return ns.c_str();
}

}  // namespace qvtest
