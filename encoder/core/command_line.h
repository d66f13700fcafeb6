#pragma once
// Read-only, typed access to the program's arguments. An option is an
// argument that begins with "-" or "/" and has a name after it; its values
// are the arguments at fixed distances behind it. The program path (the
// first argument) is never examined.

class CommandLine {
public:
    CommandLine() = default;
    CommandLine(int count, char** texts) { Set(count, texts); }

    void Set(int count, char** texts);

    bool Has(const char* name) const;
    bool HasPrefix(const char* prefix) const;
    // The value index places behind the option, read in base 0 as far as it
    // goes (trailing characters ignored); the default when absent or not a
    // number, or when the number does not fit 32 bits (logged).
    int GetInt(const char* name, int def, int index = 1) const;
    double GetDouble(const char* name, double def, int index = 1) const;
    // With no out buffer the argument itself; else copied into out
    // (truncated, terminated) and out returned. When missing: the default,
    // copied into out when both are given.
    const char* GetString(const char* name, const char* def, char* out, int outSize, int index = 1) const;
    // The number right behind the prefix in the same argument ("-port1770").
    int GetIntAttached(const char* prefix, int def) const;
    // Arguments after the option up to the next option; "-" or "/" before a
    // digit is a value (a negative number).
    int CountValues(const char* name) const;

    int Count() const { return count_; }
    char** Texts() const { return texts_; }

private:
    // Index of the first option matching, -1 when none.
    int Find(const char* name, bool prefix) const;
    static const char* OptionName(const char* arg);
    static int ReadNumber(const char* option, const char* text, int def);

    char** texts_ = nullptr;
    int count_ = 0;
};
