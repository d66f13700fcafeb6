/*
 * Checks the reading of 3D, 1D and colour text files and the use of the tables they fill. Small
 * files are written to a temporary folder, read back, and judged by the return value, the logged
 * message and the state of the result object. Further tests build, compose and copy 1D tables, and
 * run pixels through identity cubes, where the output should equal the input up to rounding. The
 * identity cubes come from the same reader, so a fault there shows up in the pixel tests as well.
 */
#include "encoder/video/lut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

// The number of data lines is independent of the declared size, so a caller can write too few or
// too many. Lines in head come before the size line.
std::string Cube(int size, int lines, const std::string& head = "") {
    std::string s = head + "LUT_3D_SIZE " + std::to_string(size) + "\n";
    for (int i = 0; i < lines; ++i) s += "0.1 0.2 0.3\n";
    return s;
}

// An identity cube: entry (r, g, b) holds its own position.
std::string IdentityCube(int n, const char* eol = "\n") {
    std::string s = std::string("TITLE \"Film look\"") + eol + "LUT_3D_SIZE " + std::to_string(n) + eol;
    // Red runs fastest and blue slowest, the usual order of a .cube file. n must be at least 2,
    // since positions are divided by n - 1.
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                char line[64];
                std::snprintf(line, sizeof line, "%.6f %.6f %.6f%s", r / double(n - 1), g / double(n - 1),
                              b / double(n - 1), eol);
                s += line;
            }
    return s;
}

// One file and the outcome expected from reading it. A null message is checked only when the read
// must fail; a successful case with a null message makes no claim about the log.
struct FileCase {
    const char* name;
    std::string text;
    bool ok;
    const char* message;  // expected log text, or null for a silent failure
};

TEST(LutFiles, Lut3DCases) {
    // Size 2 awaits 2 * 2 * 2 = 8 data lines. Data lines are numbered from 0, so the short second
    // line is reported as #1. The domain defaults to 0 to 1, which is why a lone DOMAIN_MIN of 2
    // or DOMAIN_MAX of 0 is refused. The binary text is given with its length because a plain C
    // string would end at its zero byte. substr(14) drops the "LUT_3D_SIZE 2" line with its line
    // end, leaving four bare data lines.
    const FileCase cases[] = {
        {"identity", IdentityCube(2), true, nullptr},
        {"size 257", Cube(257, 1), false, "LUT3: Err param check"},
        {"size 1", Cube(1, 1), false, "LUT3: Err param check"},
        {"too few lines", Cube(2, 7), false, nullptr},
        {"too many lines", Cube(2, 9), false, "LUT3: Err Data size Dim=2 await=8 read=9"},
        {"bad domain", Cube(2, 8, "DOMAIN_MIN 0 0.5 0\nDOMAIN_MAX 1 0.4 1\n"), false, "LUT3: Err param check"},
        {"empty domain", Cube(2, 8, "DOMAIN_MIN 0 0.5 0\nDOMAIN_MAX 1 0.5 1\n"), false, "LUT3: Err param check"},
        {"short min", Cube(2, 8, "DOMAIN_MIN 0 0.5\n"), false, "LUT3: Err read Min"},
        {"no size value", "LUT_3D_SIZE x\n0 0 0\n", false, "LUT3: Err read Dim"},
        {"1D in 3D", "LUT_1D_SIZE 2\n", false, "LUT3: Err 1D Lut"},
        {"bad data", "LUT_3D_SIZE 2\n0 0 0\n0 0\n", false, "LUT3: Err read Data #1"},
        {"no size", "0 0 0\n", false, "LUT3: Err param check"},
        {"empty", "", false, nullptr},
        // A data line starting with a blank is a keyword line of no known
        // keyword: the count falls short.
        {"blank-led data", "LUT_3D_SIZE 2\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n 0 0 0\n", false,
         nullptr},
        {"binary", std::string("LUT_3D_SIZE 2\n\0\xff\xfe\x01\n", 20), false, nullptr},
        // Domain lines after the data are checked with the whole file read.
        {"inverted min after data", Cube(2, 8) + "DOMAIN_MIN 0 2 0\n", false, "LUT3: Err param check"},
        {"empty max after data", Cube(2, 8) + "DOMAIN_MAX 1 1 0\n", false, "LUT3: Err param check"},
        {"between data lines", Cube(2, 4) + "DOMAIN_MAX 0 1 1\n" + Cube(2, 4).substr(14), false,
         "LUT3: Err param check"},
        {"wider after data", Cube(2, 8) + "DOMAIN_MAX 2 2 2\n", true, nullptr},
    };
    TempDir dir;
    for (const FileCase& c : cases) {
        dir.Write("c.cube", c.text);
        LogCapture log;
        Lut3D cube;
        EXPECT_EQ(ReadLut3DFile(&cube, dir.File("c.cube").c_str(), true), c.ok) << c.name;
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message)) << c.name;
        }
        // A failed read must leave the cube empty, even when some data lines had been accepted
        // before the error.
        if (!c.ok) {
            EXPECT_EQ(cube.data, nullptr) << c.name;
            EXPECT_EQ(cube.size, 0) << c.name;
            if (!c.message) {
                EXPECT_FALSE(log.Contains("LUT3: Err")) << c.name;
            }
        }
    }
}

TEST(LutFiles, Lut3DTitleDomainAndLineEnds) {
    TempDir dir;
    dir.Write("lf.cube", IdentityCube(3));
    dir.Write("crlf.cube", IdentityCube(3, "\r\n") + "DOMAIN_MAX 2 2 2\r\n");
    Lut3D lf, crlf;
    LogCapture log;
    ASSERT_TRUE(ReadLut3DFile(&lf, dir.File("lf.cube").c_str(), true));
    ASSERT_TRUE(ReadLut3DFile(&crlf, dir.File("crlf.cube").c_str(), true));
    EXPECT_STREQ(lf.title, "Film look");
    EXPECT_STREQ(crlf.title, "Film look");
    EXPECT_TRUE(log.Contains("LUT3: New Title \"Film look\""));
    // The DOMAIN_MAX of the second file does not rescale the entries: all 3 * 3 * 3 triples match
    // those of the file without it, byte for byte.
    EXPECT_EQ(std::memcmp(lf.data, crlf.data, 27 * 3 * sizeof(float)), 0);
    EXPECT_EQ(crlf.domainMax[1], 2.0f);

    // No title line: the file name, without the folder.
    dir.Write("plain.cube", Cube(2, 8));
    Lut3D plain;
    ASSERT_TRUE(ReadLut3DFile(&plain, dir.File("plain.cube").c_str(), false));
    EXPECT_STREQ(plain.title, "plain.cube");

    // Failures on the quiet path log nothing; a missing file is logged.
    LogCapture quiet;
    EXPECT_FALSE(ReadLut3DFile(&plain, dir.File("missing.cube").c_str(), false));
    // Has to be checked before CheckLut3DFile runs, because that call logs into the same capture.
    EXPECT_TRUE(quiet.Lines().empty());
    EXPECT_FALSE(CheckLut3DFile(dir.File("missing.cube").c_str()));
    EXPECT_TRUE(quiet.Contains("File " + dir.File("missing.cube") + " not opened"));
    EXPECT_FALSE(ReadLut3DFile(&plain, "", true));
    EXPECT_FALSE(ReadLut3DFile(&plain, nullptr, true));
}

TEST(LutFiles, Lut1DCases) {
    // The wrapping size is chosen for its product: 357913942 entries * 3 channels * 4 bytes is
    // 4294967304, which is 8 in 32 bits. In the later size line case the count stays at 2: against
    // 9 the three data lines would be too few, which fails silently, but here an excess is
    // reported. A DOMAIN_MIN of 1 is refused because the default maximum is also 1, leaving an
    // empty range.
    const FileCase cases[] = {
        {"minimal", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", true, nullptr},
        {"3D in 1D", "LUT_3D_SIZE 2\n", false, "LUT1: Err read Dim"},
        {"no size", "LUT_1D_SIZE\n", false, "LUT1: Err 1D Lut"},
        {"bad range", "LUT_1D_INPUT_RANGE 0\n", false, "LUT1: Err read Range"},
        {"bad min", "DOMAIN_MIN\n", false, "LUT1: Err read Min"},
        {"bad max", "DOMAIN_MAX x\n", false, "LUT1: Err read Max"},
        {"size 1", "LUT_1D_SIZE 1\n0 0 0\n", false, "LUT1: Err param check"},
        {"inverted range", "LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 1 0\n0 0 0\n1 1 1\n", false, "LUT1: Err param check"},
        {"empty range", "LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 0.5 0.5\n0 0 0\n1 1 1\n", false, "LUT1: Err param check"},
        // The size had no upper bound and the block size was a 32-bit
        // product: both are refused before anything is allocated.
        {"huge size", "LUT_1D_SIZE 1048577\n0 0 0\n", false, "LUT1: Err param check"},
        {"wrapping size", "LUT_1D_SIZE 357913942\n0 0 0\n", false, "LUT1: Err param check"},
        {"too many", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n1 1 1\n", false, "LUT1: Err Data size Dim=2 await=2 read=3"},
        {"later size line", "LUT_1D_SIZE 2\n0 0 0\nLUT_1D_SIZE 9\n1 1 1\n1 1 1\n", false, "LUT1: Err Data size"},
        {"too few", "LUT_1D_SIZE 3\n0 0 0\n1 1 1\n", false, nullptr},
        {"bad data", "LUT_1D_SIZE 2\n0 0 0\n1 x 1\n", false, "LUT1: Err read Data #1"},
        // Range lines after the first data line are checked at the end.
        {"fuzz: range after data", "LUT_1D_SIZE 3\n0 0 1\n9 1 1\n9 1 1\nLUT_1D_INPUT_RANGE 8 1", false,
         "LUT1: Err param check"},
        {"min after data", "LUT_1D_SIZE 2\n0 0 0\nDOMAIN_MIN 1\n1 1 1\n", false, "LUT1: Err param check"},
        {"max after data", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\nDOMAIN_MAX -1\n", false, "LUT1: Err param check"},
        {"good range after data", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\nLUT_1D_INPUT_RANGE 0 2\n", true, nullptr},
    };
    TempDir dir;
    for (const FileCase& c : cases) {
        dir.Write("l.cube", c.text);
        LogCapture log;
        Lut1DSet set;
        EXPECT_EQ(ReadLut1DFile(&set, dir.File("l.cube").c_str(), true), c.ok) << c.name;
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message)) << c.name;
        }
        if (!c.ok) {
            // A refused file leaves no block behind, whether it failed at a keyword, at a data
            // line or at the final count.
            EXPECT_EQ(set.block, nullptr) << c.name;
            if (!c.message) {
                EXPECT_FALSE(log.Contains("LUT1: Err")) << c.name;
            }
        }
    }
}

// The file mixes a comment, a blank line, a title in single quotes and CRLF line ends, none of
// which may disturb the two data lines. Column k of a data line goes to channel k.
TEST(LutFiles, Lut1DLayoutAndDomain) {
    TempDir dir;
    dir.Write("a.cube", "# comment\r\nTITLE 'ramp'\r\nLUT_1D_SIZE 2\r\n\r\n0 0.1 0.2\r\n1 0.9 0.8\r\n");
    Lut1DSet set;
    ASSERT_TRUE(ReadLut1DFile(&set, dir.File("a.cube").c_str(), false));
    EXPECT_EQ(set.entries, 2);
    EXPECT_EQ(set.bits, 32);
    EXPECT_EQ(set.domainMin, 0.0f);
    EXPECT_EQ(set.domainMax, 1.0f);
    EXPECT_STREQ(set.title, "ramp");
    EXPECT_EQ(set.channels[1].Floats()[0], 0.1f);
    EXPECT_EQ(set.channels[2].Floats()[1], 0.8f);
    // The channels lie one after another in a single block: two 4-byte floats for channel 0, so
    // channel 1 starts at byte 8.
    EXPECT_EQ(static_cast<char*>(set.channels[1].data) - static_cast<char*>(set.block), 8);

    Lut1DSet copy(set);
    EXPECT_EQ(copy.channels[2].Floats()[1], 0.8f);
    // The copy has its own block, so neither set depends on the lifetime of the other.
    EXPECT_NE(copy.block, set.block);

    dir.Write("r.cube", "LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 0.5 2\n0 0 0\n1 1 1\n");
    ASSERT_TRUE(CheckLut1DFile(dir.File("r.cube").c_str()));
    // Reads into a set that already holds a table; the domain of 0 to 1 from the first file must
    // be replaced.
    ASSERT_TRUE(ReadLut1DFile(&set, dir.File("r.cube").c_str(), false));
    EXPECT_EQ(set.domainMin, 0.5f);
    EXPECT_EQ(set.domainMax, 2.0f);
}

TEST(LutFiles, ColourFiles) {
    TempDir dir;
    // Unlike in the 3D files, leading blanks and tabs are accepted before data here. The word in
    // the sixth column is not a number, so that record gets the ALPHA value alone.
    dir.Write("c.txt", "  TITLE x\r\n   ALPHA 0.5\r\n  1 2 3 4 5 red\r\n\t6 7 8 9 10 0.25\r\n");
    ColourRecordFile f;
    ASSERT_TRUE(ReadColourFile(&f, dir.File("c.txt").c_str(), false));
    ASSERT_EQ(f.count, 2);
    EXPECT_EQ(f.records[0][4], 5.0f);
    EXPECT_EQ(f.records[0][5], 0.5f);
    // ALPHA scales a record's own sixth value: 0.25 * 0.5 = 0.125.
    EXPECT_EQ(f.records[1][5], 0.125f);
    ColourRecordFile copy(f);
    EXPECT_EQ(copy.count, 2);

    std::string many;
    for (int i = 0; i < 100; ++i) many += "1 2 3 4 5 6\n";
    dir.Write("many.txt", many);
    ASSERT_TRUE(ReadColourFile(&f, dir.File("many.txt").c_str(), false));
    // The same object held two records before; the new file replaces them instead of adding to
    // them.
    EXPECT_EQ(f.count, 100);

    const FileCase cases[] = {
        {"no alpha value", "ALPHA\n1 2 3 4 5\n", false, "FCOL: Err FC ALPHA"},
        {"four values", "1 2 3 4 5\n1 2 3 4\n", false, "FCOL: Err read Data #1, only 4 values"},
        {"no records", "TITLE t\n", false, nullptr},
    };
    for (const FileCase& c : cases) {
        dir.Write("c.txt", c.text);
        LogCapture log;
        EXPECT_EQ(ReadColourFile(&f, dir.File("c.txt").c_str(), true), c.ok) << c.name;
        if (c.message) {
            EXPECT_TRUE(log.Contains(c.message)) << c.name;
        }
        // On the first case f still holds the 100 records read above, so a count of 0 shows that a
        // failed read empties an object that was in use.
        EXPECT_EQ(f.count, 0);
        EXPECT_FALSE(CheckColourFile(dir.File("c.txt").c_str()));
    }
}

TEST(LutFiles, OverlongLinesAreCutNotSplit) {
    TempDir dir;
    // The 300-character tail of the first data line must not come back as a
    // data line of its own.
    std::string pad(300, '5');
    // Size 2 allows exactly two data lines. If the tail were read as a third, the count would be
    // wrong and the read would fail. The digits after the first three values are ignored.
    dir.Write("l.cube", "LUT_1D_SIZE 2\n0 0 0 " + pad + "\n1 1 1\n");
    Lut1DSet set;
    EXPECT_TRUE(ReadLut1DFile(&set, dir.File("l.cube").c_str(), false));
}

// Composing looks up each entry of the first table in the second, so the result has the entry
// count of the first and the depth of the second. The caller owns the returned table and deletes
// it.
TEST(Lut1D, ComposeAndBuild) {
    Lut1D a, b;
    a.Alloc(256, 8);
    b.Alloc(256, 16);
    for (int i = 0; i < 256; ++i) {
        a.Bytes()[i] = static_cast<uint8_t>(i);
        b.Words()[i] = static_cast<uint16_t>(i * 16 + 3);
    }
    Lut1D* c = ComposeLut1D(&a, &b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->entries, 256);
    EXPECT_EQ(c->bits, 16);
    // The first table maps each code to itself, so the result must equal the second one: 256
    // entries of 2 bytes.
    EXPECT_EQ(std::memcmp(c->data, b.data, 512), 0);
    delete c;

    Lut1D small;
    // With four entries, 100 to 103, code 2 gives 102, while code 200 has no entry of its own.
    small.Alloc(4, 16);
    for (int i = 0; i < 4; ++i) small.Words()[i] = static_cast<uint16_t>(100 + i);
    c = ComposeLut1D(&a, &small);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Words()[2], 102);
    EXPECT_EQ(c->Words()[200], 103);  // past B's end: B's last entry
    delete c;
    EXPECT_EQ(ComposeLut1D(&a, nullptr), nullptr);

    // Same curve, depth and range: nominal codes map to themselves, codes
    // outside the range to its nearest end.
    Lut1D* t = BuildCurveToCurveLut1D(0, 10, 1, 0, 10, 1, nullptr);
    ASSERT_NE(t, nullptr);
    // The input depth sets the entry count, 2 to the power of 10. Ten-bit results need 16-bit
    // entries, while the 8-bit rebuild below uses 256 single bytes.
    EXPECT_EQ(t->entries, 1024);
    EXPECT_EQ(t->bits, 16);
    for (int i = 64; i <= 940; ++i) EXPECT_NEAR(t->Words()[i], i, 1) << i;
    EXPECT_EQ(t->Words()[10], 64);
    EXPECT_EQ(t->Words()[1023], 940);
    // Reusing a table reallocates it in place.
    EXPECT_EQ(BuildCurveToCurveLut1D(0, 8, 0, 0, 8, 0, t), t);
    EXPECT_EQ(t->entries, 256);
    EXPECT_EQ(t->bits, 8);
    delete t;

    uint16_t codes[3] = {64, 502, 940};
    // Converts the triple in place, from 10-bit codes with the nominal range 64 to 940 to 8-bit
    // codes over the full 0 to 255.
    ConvertCodeTriple(codes, 0, 10, 1, 0, 8, 0);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[2], 255);
}

TEST(Lut1DSet, AllocAssignAndClear) {
    Lut1DSet s;
    EXPECT_EQ(s.Alloc(0, 8, false), 0);
    // Alloc returns the block size in bytes: 10 entries * 2 bytes * 3 channels = 60. Channel 2
    // then starts after two channels of 20 bytes.
    EXPECT_EQ(s.Alloc(10, 16, false), 60);
    EXPECT_EQ(static_cast<char*>(s.channels[2].data) - static_cast<char*>(s.block), 40);
    Lut1DSet shared;
    // With the last argument true all three channels point at one 20-byte table, so a write
    // through channel 0 is seen through channel 2.
    EXPECT_EQ(shared.Alloc(10, 16, true), 20);
    shared.channels[0].Words()[3] = 7;
    EXPECT_EQ(shared.channels[2].Words()[3], 7);
    shared.domainMax = 4.0f;
    Lut1DSet t;
    t.Assign(shared);
    // Assign keeps the sharing but allocates its own table: the channels of t point at the block
    // of t, not at that of the source.
    EXPECT_EQ(t.channels[2].data, t.block);
    EXPECT_EQ(t.channels[1].Words()[3], 7);
    EXPECT_EQ(t.domainMax, 4.0f);

    Lut1D one;
    one.Alloc(4, 8);
    one.Bytes()[1] = 9;
    // A set built from a single table serves it through all its channels.
    Lut1DSet fromOne(one);
    EXPECT_EQ(fromOne.channels[2].Bytes()[1], 9);
    fromOne.Clear();
    EXPECT_EQ(fromOne.block, nullptr);
    EXPECT_EQ(fromOne.channels[0].data, nullptr);
    // Clear also puts the domain back to its default, so a reused set does not inherit an old
    // range.
    EXPECT_EQ(fromOne.domainMax, 1.0f);
}

// Goes through a file so that the cube is laid out just as the reader lays it out. EXPECT is used
// because the ASSERT macros need a function returning void.
Lut3D Identity(int n) {
    TempDir dir;
    dir.Write("i.cube", IdentityCube(n));
    Lut3D cube;
    EXPECT_TRUE(ReadLut3DFile(&cube, dir.File("i.cube").c_str(), false));
    return Lut3D(cube);
}

TEST(Lut3D, ApplyLinesByDepth) {
    Lut3D cube = Identity(2);
    // Size 2, code 255: cell 0 with fractions just below 1, so the result
    // truncates one below.
    uint8_t g[3] = {255, 0, 128}, b[3] = {0, 255, 64}, r[3] = {10, 20, 255};
    uint8_t og[3], ob[3], orr[3];
    const void* in[3] = {g, b, r};
    void* out[3] = {og, ob, orr};
    // Planes are passed in the order green, blue, red, while a cube entry holds red, green, blue.
    // The arguments after the input planes are its depth, the pixel count, the output planes and
    // the output depth.
    cube.ApplyLines(in, 8, 3, out, 8);
    EXPECT_EQ(og[0], 254);
    EXPECT_EQ(ob[1], 254);
    EXPECT_EQ(orr[2], 254);
    EXPECT_EQ(orr[0], 9);
    EXPECT_EQ(og[2], 127);
    EXPECT_EQ(ob[0], 0);

    uint16_t wide[3][3];
    void* wout[3] = {wide[0], wide[1], wide[2]};
    cube.ApplyLines(in, 8, 3, wout, 12);
    // The input depth and the output depth are independent: code 128 of 255 becomes about 2055 of
    // 4095.
    EXPECT_NEAR(wide[0][2], 128 * 4095 / 255, 2);

    // In place, with 16-bit samples beyond the nominal 10 bits: positions
    // are pinned to the cube instead of reading past it.
    uint16_t pg[2] = {1023, 65535}, pb[2] = {512, 40000}, pr[2] = {0, 2000};
    const void* pin[3] = {pg, pb, pr};
    void* pout[3] = {pg, pb, pr};
    // Each output plane is also an input plane, so all three samples of a pixel must be read
    // before any of them is written.
    cube.ApplyLines(pin, 10, 2, pout, 10);
    EXPECT_EQ(pg[0], 1022);
    EXPECT_NEAR(pb[0], 511, 1);
    EXPECT_EQ(pr[0], 0);
    // The pinned sample reaches the last entry itself and gives the full 1023, whereas code 1023
    // above falls just short of it and truncates to 1022.
    EXPECT_EQ(pg[1], 1023);

    // The second pixel lies outside the cube in each plane: 7 is pinned to 1, -1 to 0, and NaN,
    // which compares false with everything, must come out as 0 and not become a table index.
    float fg[2] = {0.25f, 7.0f}, fb[2] = {0.5f, -1.0f}, fr[2] = {1.0f, NAN};
    const void* fin[3] = {fg, fb, fr};
    void* fout[3] = {fg, fb, fr};
    cube.ApplyLines(fin, 32, 2, fout, 32);
    EXPECT_NEAR(fg[0], 0.25f, 1e-5);
    EXPECT_NEAR(fr[0], 1.0f, 1e-5);
    EXPECT_NEAR(fg[1], 1.0f, 1e-5);
    EXPECT_NEAR(fb[1], 0.0f, 1e-5);
    EXPECT_NEAR(fr[1], 0.0f, 1e-5);
}

// Lines are mapped in blocks: a long line mapped in place must give, pixel
// for pixel, what mapping each pixel alone gives.
TEST(Lut3D, LongLinesInPlaceMatchSinglePixels) {
    Lut3D cube = Identity(17);
    // On an identity cube a wrong cell or weight could still give a plausible value. Inverting
    // every seventh float breaks that regularity.
    for (int i = 0; i < 17 * 17 * 17 * 3; i += 7) cube.data[i] = 1.0f - cube.data[i];  // not linear any more
    // 601 is prime, so no block size from 2 to 600 divides it and such blocks leave a partial one
    // at the end.
    constexpr int kCount = 601;
    // A fixed seed makes the samples repeatable; the 32-bit product wraps by design.
    uint32_t seed = 5;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    // Maps the same samples twice in place, pixel by pixel and as one line, and compares the bytes
    // exactly. The copy into single has to be made before either run, since both overwrite their
    // input.
    auto check = [&](auto sample, int bits, auto draw) {
        using T = decltype(sample);
        std::vector<T> line[3], single[3];
        for (int p = 0; p < 3; ++p) {
            line[p].resize(kCount);
            for (T& v : line[p]) v = draw();
            single[p] = line[p];
        }
        for (int i = 0; i < kCount; ++i) {
            const void* in[3] = {&single[0][i], &single[1][i], &single[2][i]};
            void* out[3] = {&single[0][i], &single[1][i], &single[2][i]};
            cube.ApplyLines(in, bits, 1, out, bits);
        }
        const void* in[3] = {line[0].data(), line[1].data(), line[2].data()};
        void* out[3] = {line[0].data(), line[1].data(), line[2].data()};
        cube.ApplyLines(in, bits, kCount, out, bits);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(0, std::memcmp(line[p].data(), single[p].data(), kCount * sizeof(T))) << bits << " plane " << p;
    };
    // Draws take the high bits of the generator, whose low bits vary less well. The shift sets the
    // width: 32 - 24 = 8 bits and 32 - 20 = 12.
    check(uint8_t{}, 8, [&] { return uint8_t(next() >> 24); });
    check(uint16_t{}, 12, [&] { return uint16_t(next() >> 20); });
    check(uint16_t{}, 16, [&] { return uint16_t(next() >> 16); });
    // The 24-bit draw divided by 2 to the power of 24 lies in 0 to 1. Scaling by 1.4 and taking
    // off 0.2 spreads it from -0.2 to 1.2, so samples beyond both ends of the cube are covered.
    check(0.0f, 32, [&] { return float(next() >> 8) / 16777216.0f * 1.4f - 0.2f; });
}

TEST(Lut3D, ApplyTriple12AndDomain) {
    Lut3D cube = Identity(17);
    int g = -1, b = -1, r = -1;
    // Takes 12-bit codes in the order green, blue, red and returns them in the same order and
    // depth.
    ASSERT_TRUE(cube.ApplyTriple12(4095, 2048, 0, &g, &b, &r));
    EXPECT_NEAR(g, 4095, 1);
    EXPECT_NEAR(b, 2048, 1);
    EXPECT_EQ(r, 0);
    // Outputs that are not wanted may be null.
    EXPECT_TRUE(cube.ApplyTriple12(100, 100, 100, nullptr, &b, nullptr));
    cube.domainMax[1] = 2.0f;  // green's domain is twice as wide
    ASSERT_TRUE(cube.ApplyTriple12(2000, 2000, 2000, &g, &b, &r));
    // Domain index 1 is green, so over a domain of 0 to 2 code 2000 sits at half its former
    // position and the identity cube returns 1000. Red has its own domain and stays at 2000.
    EXPECT_NEAR(g, 1000, 1);
    EXPECT_NEAR(r, 2000, 1);
    cube.domainMax[1] = cube.domainMin[1];  // no width: taken as 1, no division by zero
    ASSERT_TRUE(cube.ApplyTriple12(2000, 2000, 2000, &g, &b, &r));
    EXPECT_NEAR(g, 2000, 1);

    Lut3D empty;
    EXPECT_FALSE(empty.ApplyTriple12(1, 2, 3, &g, &b, &r));
    Lut3D copy;
    copy.Assign(empty);
    EXPECT_EQ(copy.data, nullptr);
    copy.Assign(cube);
    EXPECT_EQ(copy.size, 17);
    copy.Assign(empty);  // an empty cube leaves this one as it was
    EXPECT_EQ(copy.size, 17);
    // Assigning copied the title along with the entries, and the later assignment from the empty
    // cube did not clear it.
    EXPECT_STREQ(copy.title, "Film look");
}

}  // namespace
