/*
 * Looks up options in the argument array and reads the values behind them as numbers or text. The
 * getters go through Find, which returns the first matching position, so a repeated option is read
 * from its first occurrence. Values are then taken by distance from that position, without a test
 * for whether they look like options themselves. The array is not copied, so it must outlive the
 * object and the pointers it returns.
 */
#include "encoder/core/command_line.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/text.h"

void CommandLine::Set(int count, char** texts) {
    count_ = texts ? count : 0;
    texts_ = texts;
}

const char* CommandLine::OptionName(const char* arg) {
    // A lone "-" or "/" has no name and is no option. One leading character is removed, so "--x"
    // has the name "-x".
    if (!arg || (arg[0] != '-' && arg[0] != '/') || arg[1] == 0) return nullptr;
    return arg + 1;
}

// A number that does not fit 32 bits would be cut to some other number:
// the option counts as absent, and says so.
int CommandLine::ReadNumber(const char* option, const char* text, int def) {
    int v = def;
    const int r = TextToInt32(text, &v, nullptr);
    if (r < 0)
        LogPrint(5, AppTimeMs(), "MAIN", "Option -%s value %s does not fit 32 bits, ignored", option, text);
    // Only a positive result counts as a number read; zero and negative results give the default,
    // whatever v holds by then.
    return r > 0 ? v : def;
}

int CommandLine::Find(const char* name, bool prefix) const {
    if (!name || !*name) return -1;
    size_t len = std::strlen(name);
    for (int i = 1; i < count_; ++i) {
        const char* opt = OptionName(texts_[i]);
        if (!opt) continue;
        if (prefix ? std::strncmp(opt, name, len) == 0 : std::strcmp(opt, name) == 0) return i;
    }
    return -1;
}

bool CommandLine::Has(const char* name) const { return Find(name, false) >= 0; }

bool CommandLine::HasPrefix(const char* prefix) const { return Find(prefix, true) >= 0; }

int CommandLine::GetInt(const char* name, int def, int index) const {
    int i = Find(name, false);
    // Index 0 would read the option's own text, and a value position past the last argument gives
    // the default.
    if (i < 0 || index < 0 || i + index >= count_ || !texts_[i + index]) return def;
    return ReadNumber(name, texts_[i + index], def);
}

double CommandLine::GetDouble(const char* name, double def, int index) const {
    int i = Find(name, false);
    if (i < 0 || index < 0 || i + index >= count_ || !texts_[i + index]) return def;
    const char* s = texts_[i + index];
    char* end = nullptr;
    double v = std::strtod(s, &end);
    // strtod leaves end at the start when it finds no number. Trailing text is ignored, so "1.5x"
    // gives 1.5.
    return end == s ? def : v;
}

const char* CommandLine::GetString(const char* name, const char* def, char* out, int outSize, int index) const {
    int i = Find(name, false);
    if (i >= 0 && index >= 0 && i + index < count_ && texts_[i + index]) {
        // Without a buffer the caller gets the argument's own storage. With one, an outSize of 0
        // or less leaves it untouched, though it is still returned.
        if (!out) return texts_[i + index];
        if (outSize > 0) strlcpy(out, texts_[i + index], static_cast<size_t>(outSize));
        return out;
    }
    if (out && def) {
        if (outSize > 0) strlcpy(out, def, static_cast<size_t>(outSize));
        return out;
    }
    return def;
}

int CommandLine::GetIntAttached(const char* prefix, int def) const {
    int i = Find(prefix, true);
    if (i < 0) return def;
    // Skipping the prefix turns "port1770" into "1770". The first argument with the prefix
    // decides: if no number follows there, the default is returned and later arguments are not
    // tried.
    return ReadNumber(prefix, OptionName(texts_[i]) + std::strlen(prefix), def);
}

int CommandLine::CountValues(const char* name) const {
    int i = Find(name, false);
    if (i < 0) return 0;
    int n = 0;
    for (int k = i + 1; k < count_; ++k) {
        const char* a = texts_[k];
        // For "-gain -3 5 -x" the count is 2. A value such as "-.5" or "/tmp" ends it, because no
        // digit follows the first character.
        if (a && (a[0] == '-' || a[0] == '/') && !std::isdigit(static_cast<unsigned char>(a[1]))) break;
        ++n;
    }
    return n;
}
