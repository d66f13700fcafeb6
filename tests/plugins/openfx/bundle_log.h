#pragma once
// The bundle stays mapped for the whole test program and takes its log
// decision once: every bundle test shares one log folder, made on first use,
// and PROGRAMDATA points at it whenever a bundle test starts.
#include <cstdlib>
#include <string>

#include "platform/fs.h"
#include "tests/support/temp_dir.h"

namespace qvtest {

inline TempDir& BundleLogDir() {
    static TempDir* dir = [] {
        auto* d = new TempDir;  // lives as long as the bundle's open log
        for (const char* f : {"/halvoy", "/halvoy/conf", "/halvoy/conf/log"}) plat::MakeDirectory((d->Path() + f).c_str());
        d->Write("halvoy/conf/log/pluglog.txt", "");
        return d;
    }();
    setenv("PROGRAMDATA", dir->Path().c_str(), 1);
    return *dir;
}

inline std::string BundleLog() { return BundleLogDir().Read("halvoy/conf/log/pluglog.txt"); }

}  // namespace qvtest
