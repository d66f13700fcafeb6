// The control program's XML files: the first byte picks the preference,
// live-server or preset reader; a preset file that loads is saved, loaded
// again and must give the same presets.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "control-program/shell/live_servers.h"
#include "control-program/shell/presets.h"
#include "control-program/shell/xml_conf.h"
#include "fuzz/tollmere_fuzz_quiet.h"
#include "platform/fs.h"

namespace {

std::string Scratch(const char* what) { return "/tmp/qv-fuzz-" + std::to_string(getpid()) + "-" + what + ".xml"; }

bool SamePresets(const PresetFile& a, const PresetFile& b) {
    if (a.presets.size() != b.presets.size()) return false;
    for (size_t i = 0; i < a.presets.size(); ++i) {
        const Preset &p = a.presets[i], &q = b.presets[i];
        if (p.name != q.name || p.items.size() != q.items.size()) return false;
        for (size_t j = 0; j < p.items.size(); ++j) {
            const PresetItem &x = p.items[j], &y = q.items[j];
            if (x.elementName != y.elementName || x.field != y.field || x.intValue != y.intValue ||
                x.textValue != y.textValue)
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string in = Scratch("in"), out = Scratch("out");
    if (!plat::WriteFileReplacing(in.c_str(), text.data(), text.size())) return 0;
    switch (data[0] % 3) {
        case 0: {
            PersistentPref pref;
            pref.verbose = 0;
            pref.Load(in, false);
            break;
        }
        case 1:
            LiveServers().clear();
            LoadLiveServerFile(in);
            break;
        case 2: {
            PresetFile file;
            if (file.Load(in) != 0) break;
            // Text values may hold what XML cannot carry back (a NUL cut,
            // blanks TinyXML condenses): only files whose texts are plain
            // printable words must come back equal.
            bool plain = true;
            for (const Preset& p : file.presets) {
                for (char c : p.name) plain = plain && c > ' ' && c < 127 && c != '&' && c != '<';
                for (const PresetItem& i : p.items)
                    for (char c : i.textValue) plain = plain && c > ' ' && c < 127 && c != '&' && c != '<';
            }
            if (!plain || !file.Save(out)) break;
            PresetFile again;
            if (again.Load(out) != 0 || !SamePresets(file, again)) __builtin_trap();
            break;
        }
    }
    plat::RemoveFile(in.c_str());
    plat::RemoveFile(out.c_str());
    return 0;
}
