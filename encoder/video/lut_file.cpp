// Readers of the LUT text files (1D and 3D .cube files and colour files).
// The files come from operators and from the control program's LUT manager,
// so every count they give is checked before it sizes anything.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder/core/log.h"
#include "encoder/core/text.h"
#include "encoder/video/lut.h"
#include "platform/fs.h"

namespace {

constexpr int kLineSize = 249;
// A colour file of more records than this is refused (24 MB of records).
constexpr int kColourMaxRecords = 1048576;

bool IsDataStart(char c) { return c == '+' || c == ',' || c == '-' || c == '.' || c == '/' || (c >= '0' && c <= '9'); }

bool IsKeyword(const char* line, const char* keyword) { return std::strncmp(line, keyword, std::strlen(keyword)) == 0; }

void TitleFromPath(char (&title)[200], const char* path) {
    const char* name = std::strrchr(path, '/');
    if (!name) name = std::strrchr(path, '\\');
    safecpy_200(title, name ? name + 1 : path);
}

const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The reader's log: silent unless verbose.
struct ReaderLog {
    const char* tag;
    bool verbose;
    void operator()(unsigned level, const char* format, ...) const __attribute__((format(printf, 3, 4))) {
        if (!verbose) return;
        va_list ap;
        va_start(ap, format);
        LogPrintV(level, AppTimeMs(), tag, format, ap);
        va_end(ap);
    }
    // A keyword line's check: logs the error when it failed.
    bool Expect(bool good, const char* error) const {
        if (!good) (*this)(5, "%s", error);
        return good;
    }
};

void ReadTitle(char (&title)[200], const char* line, const ReaderLog& log) {
    safecpy_200(title, SkipBlanks(line + 5));
    log(3, "New Title %s", title);
}

FILE* OpenLutFile(const char* path, const ReaderLog& log) {
    if (!path || !*path) return nullptr;
    // A name from the settings or the control port: only a regular file is
    // read, so a FIFO or a device cannot stall the encoder.
    FILE* f = plat::StreamOpenReadRegular(path, nullptr);
    if (!f) log(5, "File %s not opened", path);
    return f;
}

// The frame every reader shares: the title defaults to the file name and
// follows a TITLE line; other keyword lines go to keyword, data lines to
// data, and either stops the read by returning false. True when the file
// was read to its end without a stop or a read error. Indented files have
// their lines' leading blanks skipped.
template <class Keyword, class Data>
bool ReadLutLines(const char* path, char (&title)[200], bool indented, const ReaderLog& log, Keyword keyword,
                  Data data) {
    FILE* f = OpenLutFile(path, log);
    if (!f) return false;
    TitleFromPath(title, path);
    char buffer[kLineSize];
    int len = 0;
    bool ok = true;
    while (ok && (len = ReadDataLine(f, buffer, sizeof buffer)) > 0) {
        const char* line = indented ? SkipBlanks(buffer) : buffer;
        if (IsDataStart(line[0]))
            ok = data(line);
        else if (IsKeyword(line, "TITLE"))
            ReadTitle(title, line, log);
        else
            ok = keyword(line);
    }
    std::fclose(f);
    return ok && len == 0;
}

}  // namespace

int ReadDataLine(FILE* file, char* buffer, int size) {
    if (!file || !buffer || size < 2) return -1;
    for (;;) {
        int n = 0;
        int c;
        bool any = false;
        while ((c = std::getc(file)) != EOF) {
            any = true;
            if (c == '\n') break;
            // Over-long lines are cut, and the rest of the line dropped, so
            // that its tail is never taken for a line of its own.
            if (n < size - 1) buffer[n++] = static_cast<char>(c);
        }
        if (c == EOF && std::ferror(file)) return -1;
        if (!any) return 0;
        // Files written on Windows keep their CR here.
        while (n > 0 && buffer[n - 1] == '\r') --n;
        buffer[n] = 0;
        // An embedded NUL ends the text there.
        n = static_cast<int>(std::strlen(buffer));
        if (n > 0 && buffer[0] != '\r' && buffer[0] != '#') return n;
        if (c == EOF) return 0;
    }
}

bool ReadLut1DFile(Lut1DSet* set, const char* path, bool verbose) {
    if (!set) return false;
    set->Clear();
    const ReaderLog log{"LUT1", verbose};
    int size = 0;
    float domainMin = 0.0f, domainMax = 1.0f;
    int read = 0;
    auto keyword = [&](const char* line) {
        if (IsKeyword(line, "LUT_1D_SIZE")) return log.Expect(std::sscanf(line, "%*s %i", &size) == 1, "Err 1D Lut");
        if (IsKeyword(line, "LUT_1D_INPUT_RANGE"))
            return log.Expect(std::sscanf(line, "%*s %f %f", &domainMin, &domainMax) == 2, "Err read Range");
        if (IsKeyword(line, "DOMAIN_MIN"))
            return log.Expect(std::sscanf(line, "%*s %f", &domainMin) == 1, "Err read Min");
        if (IsKeyword(line, "DOMAIN_MAX"))
            return log.Expect(std::sscanf(line, "%*s %f", &domainMax) == 1, "Err read Max");
        if (IsKeyword(line, "LUT_3D_SIZE")) return log.Expect(false, "Err read Dim");
        return true;
    };
    auto data = [&](const char* line) {
        if (!set->block) {
            // An empty domain (or NaN) would divide by zero where the table
            // is applied; the size has an upper bound as well as a lower one.
            if (size < 2 || size > kLut1DMaxEntries || !(domainMin < domainMax)) {
                log(5, "Err param check");
                return false;
            }
            if (set->Alloc(size, 32, false) == 0) {
                log(5, "Allocation error of %i points", size);
                return false;
            }
        }
        // Bounded by what was allocated, whatever a later size line says.
        if (read >= set->entries) {
            log(5, "Err Data size Dim=%i await=%i read=%i", set->entries, set->entries, read + 1);
            return false;
        }
        float r, g, b;
        if (std::sscanf(line, "%f %f %f", &r, &g, &b) != 3) {
            log(5, "Err read Data #%i", read);
            return false;
        }
        set->channels[0].Floats()[read] = r;
        set->channels[1].Floats()[read] = g;
        set->channels[2].Floats()[read] = b;
        ++read;
        return true;
    };
    if (!ReadLutLines(path, set->title, false, log, keyword, data) || !set->block || read != set->entries) {
        set->Clear();
        return false;
    }
    // A range line may follow the data: the domain is checked once more
    // with what the whole file said.
    if (!(domainMin < domainMax)) {
        log(5, "Err param check");
        set->Clear();
        return false;
    }
    set->domainMin = domainMin;
    set->domainMax = domainMax;
    TrimNonAlnum(set->title);
    return true;
}

bool ReadLut3DFile(Lut3D* cube, const char* path, bool verbose) {
    if (!cube) return false;
    cube->Clear();
    const ReaderLog log{"LUT3", verbose};
    int size = 0;
    float dmin[3] = {0.0f, 0.0f, 0.0f}, dmax[3] = {1.0f, 1.0f, 1.0f};
    int64_t points = 0;
    int64_t read = 0;
    auto keyword = [&](const char* line) {
        if (IsKeyword(line, "LUT_3D_SIZE")) return log.Expect(std::sscanf(line, "%*s %i", &size) == 1, "Err read Dim");
        if (IsKeyword(line, "DOMAIN_MIN"))
            return log.Expect(std::sscanf(line, "%*s %f %f %f", &dmin[0], &dmin[1], &dmin[2]) == 3, "Err read Min");
        if (IsKeyword(line, "DOMAIN_MAX"))
            return log.Expect(std::sscanf(line, "%*s %f %f %f", &dmax[0], &dmax[1], &dmax[2]) == 3, "Err read Max");
        if (IsKeyword(line, "LUT_1D_SIZE")) return log.Expect(false, "Err 1D Lut");
        return true;
    };
    auto data = [&](const char* line) {
        if (!cube->data) {
            bool params = size >= 2 && size <= kLut3DMaxSize;
            for (int i = 0; i < 3; ++i) params = params && dmin[i] < dmax[i];
            if (!params) {
                log(5, "Err param check");
                return false;
            }
            points = static_cast<int64_t>(size) * size * size;
            cube->data = static_cast<float*>(std::malloc(static_cast<size_t>(points) * 3 * sizeof(float)));
            if (!cube->data) {
                log(5, "Allocation error of %i points", static_cast<int>(points));
                return false;
            }
            cube->size = size;
        }
        if (read >= points) {
            log(5, "Err Data size Dim=%i await=%i read=%i", cube->size, static_cast<int>(points),
                static_cast<int>(read + 1));
            return false;
        }
        float* e = cube->data + 3 * read;
        if (std::sscanf(line, "%f %f %f", &e[0], &e[1], &e[2]) != 3) {
            log(5, "Err read Data #%i", static_cast<int>(read));
            return false;
        }
        ++read;
        return true;
    };
    if (!ReadLutLines(path, cube->title, false, log, keyword, data) || !cube->data || cube->size <= 0 ||
        read != points) {
        cube->Clear();
        return false;
    }
    // A domain line may follow the data: checked once more.
    bool domain = true;
    for (int i = 0; i < 3; ++i) domain = domain && dmin[i] < dmax[i];
    if (!domain) {
        log(5, "Err param check");
        cube->Clear();
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        cube->domainMin[i] = dmin[i];
        cube->domainMax[i] = dmax[i];
    }
    TrimNonAlnum(cube->title);
    return true;
}

bool ReadColourFile(ColourRecordFile* file, const char* path, bool verbose) {
    if (!file) return false;
    file->Clear();
    const ReaderLog log{"FCOL", verbose};
    char title[200];
    float alpha = 1.0f;
    int capacity = 0;
    auto keyword = [&](const char* line) {
        if (IsKeyword(line, "ALPHA")) return log.Expect(std::sscanf(line + 5, "%f", &alpha) == 1, "Err FC ALPHA");
        return true;
    };
    auto data = [&](const char* line) {
        if (file->count >= capacity) {
            int grown = capacity + 32;
            void* more = grown <= kColourMaxRecords
                             ? std::realloc(file->records, sizeof(float[6]) * static_cast<size_t>(grown))
                             : nullptr;
            if (!more) {
                log(5, "Err FC allocation of %i records fails", grown);
                return false;
            }
            file->records = static_cast<float(*)[6]>(more);
            capacity = grown;
        }
        float* r = file->records[file->count];
        int n = std::sscanf(line, "%f %f %f %f %f %f %*s", &r[0], &r[1], &r[2], &r[3], &r[4], &r[5]);
        if (n < 5) {
            log(5, "Err read Data #%i, only %i values", file->count, n < 0 ? 0 : n);
            return false;
        }
        if (n == 5) r[5] = 1.0f;
        ++file->count;
        return true;
    };
    // Colour files may indent their lines.
    if (!ReadLutLines(path, title, true, log, keyword, data) || file->count < 1) {
        file->Clear();
        return false;
    }
    for (int i = 0; i < file->count; ++i) file->records[i][5] *= alpha;
    return true;
}

bool CheckLut1DFile(const char* path) {
    Lut1DSet set;
    return ReadLut1DFile(&set, path, true);
}

bool CheckLut3DFile(const char* path) {
    Lut3D cube;
    return ReadLut3DFile(&cube, path, true);
}

bool CheckColourFile(const char* path) {
    ColourRecordFile file;
    return ReadColourFile(&file, path, true);
}
