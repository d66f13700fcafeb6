#include "platform/env.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace plat {

size_t ExpandEnvironment(const char* in, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (!in) return 0;
    std::string r;
    for (const char* p = in; *p;) {
        if (*p == '%') {
            const char* end = std::strchr(p + 1, '%');
            if (end && end > p + 1) {
                std::string name(p + 1, end);
                const char* value = std::getenv(name.c_str());
                if (value) {
                    r += value;
                    p = end + 1;
                    continue;
                }
                // An unknown name stays as written; its closing "%" may
                // still open a name that follows ("50% of %DIR%").
                r += *p++;
                continue;
            }
        }
        r += *p++;
    }
    size_t n = r.size() < size ? r.size() : size - 1;
    std::memcpy(out, r.data(), n);
    out[n] = 0;
    return r.size() < size ? n : 0;
}

}  // namespace plat
