// Checker contracts of the SSE2 capture-format kernels. Slots 43, 46 and 51
// must give the portable pictures at widths that are multiples of 16; the
// scaled slots 44 and 45 resize with resamplers of their own, so they must
// agree with the portable kernels on flat pictures and write the same
// samples (rows and lengths) on any picture.
#include <cstring>
#include <string>

#include "encoder/kernels/kernel_install.h"
#include "tests/support/kernel_checker.h"

namespace {

using kcheck::GuardedBuffer;

// Feeds identical random or patterned pictures to the portable and the installed capture kernel
// and compares what they write. RunPictures serves the kernels that take a source and a target
// size, calling them through CallPicture; the two checks that loop over widths do the same work
// for the row and the YUY2 kernels. Outputs are filled with a sentinel before each call, which is
// what lets the checks see samples a kernel left alone.
struct Picture {
    int sw, sr, dw, dr;
};

// Each chroma plane has room for 4:2:2, w * r / 2 samples. A 4:2:0 kernel fills half of that, and
// the rest must keep the sentinel in both outputs.
struct Planes {
    GuardedBuffer y, cb, cr;
    Planes(int w, int r) : y(static_cast<size_t>(w) * r), cb(static_cast<size_t>(w) * r / 2), cr(static_cast<size_t>(w) * r / 2) {
        y.FillSentinel();
        cb.FillSentinel();
        cr.FillSentinel();
    }
};

// Compares only which bytes were written, not their values. A kernel that writes the sentinel
// value itself would count as not having written, so callers must keep samples away from it. Both
// buffers need the same size, as one index walks both.
bool SameWrites(kcheck::Context& ctx, const GuardedBuffer& p, const GuardedBuffer& i) {
    for (size_t k = 0; k < p.rawSize(); ++k) {
        const bool wp = p.raw()[k] != GuardedBuffer::kSentinel, wi = i.raw()[k] != GuardedBuffer::kSentinel;
        if (wp != wi && !ctx.CompareValue("written sample", wp, wi)) return false;
    }
    return true;
}

template <class Fn, class Call>
void RunPictures(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable, std::initializer_list<Picture> pictures,
                 bool exact, Call call) {
    for (const Picture& p : pictures)
        for (kcheck::Pattern pattern : kcheck::kPatterns) {
            ctx.SetCase(std::to_string(p.sw) + "x" + std::to_string(p.sr) + " to " + std::to_string(p.dw) + "x" +
                        std::to_string(p.dr) + " " + kcheck::PatternName(pattern));
            GuardedBuffer in(static_cast<size_t>(p.sw) * 2 * p.sr);
            // Scaled outputs stay far below the sentinel (0xA7), so a sample
            // that is not the sentinel was written.
            ctx.Fill(in.data(), p.sw * 2 * p.sr, 1, exact ? 255 : 100, pattern);
            Planes a(p.dw, p.dr), b(p.dw, p.dr);
            call(reinterpret_cast<Fn>(portable), in.data(), p, a);
            call(reinterpret_cast<Fn>(installed), in.data(), p, b);
            // On a constant picture different filters have nothing to disagree about, so values
            // can be compared even for the scaled kernels.
            const bool flat = pattern == kcheck::Pattern::Zero || pattern == kcheck::Pattern::Full;
            if (exact || flat) {
                if (!ctx.Compare("luma", a.y, b.y, 1) || !ctx.Compare("cb", a.cb, b.cb, 1) || !ctx.Compare("cr", a.cr, b.cr, 1))
                    return;
            } else if (!SameWrites(ctx, a.y, b.y) || !SameWrites(ctx, a.cb, b.cb) || !SameWrites(ctx, a.cr, b.cr)) {
                return;
            }
        }
}

void CheckUyvyRows(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
    for (int w : ctx.Widths(16)) {
        for (kcheck::Pattern pattern : kcheck::kPatterns) {
            ctx.SetCase("width " + std::to_string(w) + " " + kcheck::PatternName(pattern));
            // Two rows of 2 * w bytes, as UYVY takes two bytes per pixel.
            GuardedBuffer in(static_cast<size_t>(w) * 4);
            ctx.Fill(in.data(), w * 4, 1, 255, pattern);
            // The chroma buffers hold w samples, twice the one line of w / 2 that is due, so a
            // kernel that writes a second line is caught by the sentinel.
            Planes a(w, 2), b(w, 2);
            reinterpret_cast<UyvyRowsFn>(portable)(in.data(), w, 2 * w, a.y.data(), a.cb.data(), a.cr.data());
            reinterpret_cast<UyvyRowsFn>(installed)(in.data(), w, 2 * w, b.y.data(), b.cb.data(), b.cr.data());
            // Chroma planes of one line: w / 2 samples each.
            if (!ctx.Compare("luma", a.y, b.y, 1) || !ctx.Compare("cb", a.cb, b.cb, 1) || !ctx.Compare("cr", a.cr, b.cr, 1))
                return;
        }
    }
}

void CallPicture(PictureToPlanesFn f, const uint8_t* in, const Picture& p, Planes& out) {
    // The source pitch is 2 * sw bytes, with no padding between rows. The planes get no pitch of
    // their own.
    f(in, p.sw, p.sr, 2 * p.sw, out.y.data(), out.cb.data(), out.cr.data(), p.dw, p.dr);
}

void CheckRowInterleaved(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
    // The third picture asks for a target larger than its source, so both kernels must also agree
    // on columns 48 to 63 and rows 8 and 9.
    RunPictures<PictureToPlanesFn>(ctx, installed, portable, {{32, 8, 32, 8}, {64, 6, 64, 6}, {48, 8, 64, 10}}, true,
                                   CallPicture);
}

void CheckScaled(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
    // Targets 40 and 72 are multiples of 8 but not of 16, which leaves half a vector at the end of
    // each line. The second picture also halves the rows.
    RunPictures<PictureToPlanesFn>(ctx, installed, portable,
                                   {{64, 8, 32, 8}, {64, 8, 48, 4}, {96, 8, 64, 8}, {64, 8, 40, 8}, {128, 8, 72, 8}},
                                   false, CallPicture);
}

void CheckToYuy2(kcheck::Context& ctx, AnyKernel installed, AnyKernel portable) {
    for (int w : ctx.Widths(16)) {
        for (kcheck::Pattern pattern : kcheck::kPatterns) {
            ctx.SetCase("width " + std::to_string(w) + " " + kcheck::PatternName(pattern));
            const int rows = 4;
            // 4:2:0 chroma: w * 4 / 4 samples are two lines of w / 2 for the four luma rows.
            GuardedBuffer y(static_cast<size_t>(w) * rows), cb(static_cast<size_t>(w) * rows / 4), cr(static_cast<size_t>(w) * rows / 4);
            ctx.Fill(y.data(), w * rows, 1, 255, pattern);
            ctx.Fill(cb.data(), w * rows / 4, 1, 255, pattern);
            // Differs from cb even under the flat patterns, so swapped chroma planes show.
            ctx.Fill(cr.data(), w * rows / 4, 1, 255, kcheck::Pattern::Random);
            // The installed output starts 8 bytes further in, off a 16-byte boundary, so a kernel
            // that needs aligned stores does not pass unnoticed.
            GuardedBuffer a(static_cast<size_t>(w) * 2 * rows), b(static_cast<size_t>(w) * 2 * rows, 8);
            a.FillSentinel();
            b.FillSentinel();
            reinterpret_cast<PlanesToPictureFn>(portable)(y.data(), cb.data(), cr.data(), w, 0, a.data(), w, rows, 2 * w);
            reinterpret_cast<PlanesToPictureFn>(installed)(y.data(), cb.data(), cr.data(), w, 0, b.data(), w, rows, 2 * w);
            if (!ctx.Compare("yuy2", a, b, 1)) return;
        }
    }
}

// The slots have three different function types, and each check casts to one of them. The two
// scaled slots can share a check because both are PictureToPlanesFn.
KCHECK_CONTRACTS({
    {"UyvyRowsTo420", line::UyvyRowsTo420, CheckUyvyRows},
    {"UyvyTo420Scaled", line::UyvyTo420Scaled, CheckScaled},
    {"UyvyTo422Scaled", line::UyvyTo422Scaled, CheckScaled},
    {"UyvyTo420RowInterleaved", line::UyvyTo420RowInterleaved, CheckRowInterleaved},
    {"RowInterleaved420ToYuy2", line::RowInterleaved420ToYuy2, CheckToYuy2},
});

}  // namespace
