/*
 * Declares the four pixel kernel tables and the compile-time constants through which they are
 * reached. A slot constant names a table, an index and a function type, and Kernel turns it into a
 * typed pointer, by default out of g_pixelKernels. KernelPair and KernelQuad tie neighbouring
 * slots that differ in sample width, and PairKernel and QuadKernel choose among them from bit
 * depths, with 8 bits as the border. Passing another table set makes the same constants select
 * from that one. Numbers are assigned by hand, so a new constant needs a free number below its
 * table's size.
 */
#pragma once
// The four process-wide pixel kernel tables and their fixed slots.
//
// Every slot has a fixed number and a fixed kernel type; call sites name the
// slot through one of the constants below and read the kernel at the time of
// the call:
//
//     Kernel(line::CopyBytes)(destination, source, count);
//     PairKernel(convert::PackUYVY, planarBits)(packed, y, cb, cr, width);
//
// A slot constant carries its table, its number and its type, so a kernel of
// the wrong type neither installs nor calls. Slots hold the portable kernels
// before main runs; PixelKernelsInit (kernel_install.h) then overwrites
// chosen slots with vector variants once, on the main thread, before the
// first picture is converted. Readers take no lock.
#include <array>
#include <cstddef>
#include <span>
#include <type_traits>

#include "encoder/kernels/kernel_table.h"
#include "encoder/kernels/kernel_types.h"

// The tables, slot constants (KernelSlot), installer and processor record
// are kernel_table.h's, shared with the codecs' tables and the plug-in's.

inline constexpr int kLineKernelSlots = 96;
// Counts slots 0 to 214 only. The array itself is larger, so code that walks the whole of table 2
// needs kConvertTableEntries and not this value.
inline constexpr int kConvertKernelSlots = 215;
// Table 2 goes on after its 215 slots with one empty entry (215) and the 68
// fixed-ratio kernels (216 to 283), which no vector set replaces.
inline constexpr int kConvertEmptySlot = 215;
inline constexpr int kFixedRatioFirstSlot = 216;
// The sum of the parts: 215 slots, 1 empty entry and 68 fixed-ratio kernels make 284, so the last
// valid index is 283. A kernel added at the end has to raise this number too.
inline constexpr int kConvertTableEntries = 284;
// Sixteen pairs, at even numbers 0 to 30, fill this table completely.
inline constexpr int kResampleKernelSlots = 32;
inline constexpr int kFrameMetricKernelSlots = 8;

using LineKernelTable = std::array<AnyKernel, kLineKernelSlots>;
using ConvertKernelTable = std::array<AnyKernel, kConvertTableEntries>;
using ResampleKernelTable = std::array<AnyKernel, kResampleKernelSlots>;
using FrameMetricKernelTable = std::array<AnyKernel, kFrameMetricKernelSlots>;

// The four tables together. The process has one (g_pixelKernels); the
// installer can also fill a private one, which the tests and the kernel
// checker use to compare variants.
struct PixelKernelTable {
    // The braces clear the entries, so a private table starts out empty and must be filled by the
    // installer before a kernel is called from it. Kernel does not test for an empty entry.
    LineKernelTable line{};
    ConvertKernelTable convert{};
    ResampleKernelTable resample{};
    FrameMetricKernelTable metric{};

    // The pointer carries no length. Kernel indexes it directly with the number from a slot
    // constant; for a number computed at run time, At is the form that covers values outside the
    // table.
    AnyKernel* Entries(KernelTableId table);
    const AnyKernel* Entries(KernelTableId table) const;
    static int EntryCount(KernelTableId table);
    // Slot value, or null for a slot number outside the table.
    AnyKernel At(KernelTableId table, int slot) const;
    std::array<KernelTableRef, 4> Refs();
};

// The selector functions below use this set when no other is passed, and KernelEntry points
// straight into it. Because readers take no lock, slots must not be rewritten once conversions can
// run on other threads.
extern PixelKernelTable g_pixelKernels;

// The table is part of the type, so line slot 14 and convert slot 14 are different constants
// although their numbers are equal. That lets each table count from 0 without one being taken for
// the other.
template <class Fn, int Index> using LineSlot = KernelSlot<Fn, KernelTableId::Line, Index>;
template <class Fn, int Index> using ConvertSlot = KernelSlot<Fn, KernelTableId::Convert, Index>;
template <class Fn, int Index> using ResampleSlot = KernelSlot<Fn, KernelTableId::Resample, Index>;
template <class Fn, int Index> using MetricSlot = KernelSlot<Fn, KernelTableId::Metric, Index>;

// The kernel now in a slot of a given table set (the process's by default).
template <class S>
    requires(S::table != KernelTableId::Codec && S::table != KernelTableId::Codec5)
inline typename S::Type Kernel(S, const PixelKernelTable& tables = g_pixelKernels) {
    // Entries are stored under one common type, and the cast restores the type named by the slot.
    // The call is valid only if the kernel was installed with exactly that type, which holds as
    // long as both sides use the same slot constant.
    return reinterpret_cast<typename S::Type>(tables.Entries(S::table)[S::index]);
}

// One of two slots of the same type by sample width (the fixed-ratio kernels
// come as 8-bit and 16-bit single slots that need not start on an even one).
template <class Narrow, class Wide>
inline typename Narrow::Type NarrowOrWide(bool wide, Narrow narrow, Wide wideSlot,
                                          const PixelKernelTable& tables = g_pixelKernels) {
    // Both slots must share one signature because the caller gets a single pointer type back. The
    // slots may lie anywhere, even in different tables; only the signature is compared.
    static_assert(std::is_same_v<typename Narrow::Type, typename Wide::Type>);
    return wide ? Kernel(wideSlot, tables) : Kernel(narrow, tables);
}

// Where a slot of the process's tables lives, for records that point at a
// slot rather than copy its kernel (the fixed-ratio directory).
template <class S>
constexpr const AnyKernel* KernelEntry(S) {
    // Yields the address of the entry and not the kernel in it, so a record built before
    // PixelKernelsInit still sees the vector variant written there later. The address is a
    // constant expression, which allows such records to be constant data.
    if constexpr (S::table == KernelTableId::Line) return &g_pixelKernels.line[S::index];
    else if constexpr (S::table == KernelTableId::Convert) return &g_pixelKernels.convert[S::index];
    else if constexpr (S::table == KernelTableId::Resample) return &g_pixelKernels.resample[S::index];
    else return &g_pixelKernels.metric[S::index];
}

// A pair of table 2 or table 3: the even slot for 8-bit planar samples, the
// odd one for 12-bit samples in 16-bit words.
template <class Fn, int Even, KernelTableId Table = KernelTableId::Convert>
struct KernelPair {
    // Stops a pair from starting on an odd number, where it would straddle two neighbouring pairs:
    // a pair declared at 37 would take the wide slot of PackV210 as its narrow one.
    static_assert(Even % 2 == 0);
    using Type = Fn;
    // For PackV210, declared with 36, narrow is slot 36 and wide is slot 37. Both have the same
    // type, so the compiler cannot notice when they are mixed up; choosing through PairKernel
    // avoids that.
    static constexpr KernelSlot<Fn, Table, Even> narrow{};
    static constexpr KernelSlot<Fn, Table, Even + 1> wide{};
};

// The pair's kernel for planar samples of the given bits (8 or less: narrow).
template <class P>
inline typename P::Type PairKernel(P, int planarBits, const PixelKernelTable& tables = g_pixelKernels) {
    // The depth is that of the planes, not of the packed format. With 8-bit planes PackV210 gives
    // slot 36, and with 10-bit or 12-bit planes slot 37, where the samples are 16-bit words.
    return planarBits <= 8 ? Kernel(P::narrow, tables) : Kernel(P::wide, tables);
}

// A group of four slots of table 2 by input and output width. Most groups run
// wide-in wide-out, wide-in narrow-out, narrow-in wide-out, narrow-in
// narrow-out from the first slot; the look-up groups run the other way round.
template <class Fn, int First, bool NarrowFirst = false>
struct KernelQuad {
    using Type = Fn;
    // In the usual order the offsets 0 to 3 run from wide-wide to narrow-narrow, and NarrowFirst
    // mirrors them. For Yuv444ToRgb at 174, wideWide is 174 and narrowNarrow 177; for Lut1D at
    // 203, wideWide is 206 and narrowNarrow 203.
    static constexpr KernelSlot<Fn, KernelTableId::Convert, First + (NarrowFirst ? 3 : 0)> wideWide{};
    static constexpr KernelSlot<Fn, KernelTableId::Convert, First + (NarrowFirst ? 2 : 1)> wideNarrow{};
    static constexpr KernelSlot<Fn, KernelTableId::Convert, First + (NarrowFirst ? 1 : 2)> narrowWide{};
    static constexpr KernelSlot<Fn, KernelTableId::Convert, First + (NarrowFirst ? 0 : 3)> narrowNarrow{};
};

// The group's kernel for the input and output bits (8 or less: narrow).
template <class Q>
inline typename Q::Type QuadKernel(Q, int bitsIn, int bitsOut,
                                   const PixelKernelTable& tables = g_pixelKernels) {
    // Input and output depth are judged separately. For RgbToYuv444 at 182, 8 bits in and 10 bits
    // out fall through to narrowWide, which is slot 184, while 10 in and 8 out give slot 183.
    if (bitsIn > 8) return bitsOut > 8 ? Kernel(Q::wideWide, tables) : Kernel(Q::wideNarrow, tables);
    return bitsOut > 8 ? Kernel(Q::narrowWide, tables) : Kernel(Q::narrowNarrow, tables);
}

// ---- Table 1 (LineKernelTable) --------------------------------------------
namespace line {
// The Stream fills at 4 and 5 have the same types as the plain fills at 0 and 1, and the Stream
// copies at 6 and 7 the same type as the copies at 2 and 3, so a call site can change between them
// by name alone.
inline constexpr LineSlot<FillBytesFn, 0> FillBytes{};
inline constexpr LineSlot<FillWordsFn, 1> FillWords{};
inline constexpr LineSlot<LineCopyFn, 2> CopyBytes{};
inline constexpr LineSlot<LineCopyFn, 3> CopyWords{};
inline constexpr LineSlot<FillBytesFn, 4> StreamFillBytes{};
inline constexpr LineSlot<FillWordsFn, 5> StreamFillWords{};
inline constexpr LineSlot<LineCopyFn, 6> StreamCopyBytes{};
inline constexpr LineSlot<LineCopyFn, 7> StreamCopyWords{};
inline constexpr LineSlot<LineCopyFn, 8> BytesToWords{};
inline constexpr LineSlot<LineCopyFn, 9> Bytes8To12{};
// Table 2's slot 217 works through this slot. A vector variant installed here therefore also
// changes what that portable-only kernel runs, and the two must keep agreeing on their results.
inline constexpr LineSlot<LineCopyFn, 10> Words12To8{};
inline constexpr LineSlot<LineCopyFn, 11> Words12To16{};
inline constexpr LineSlot<LineCopyFn, 12> Words16To12{};
inline constexpr LineSlot<LineCopyFn, 13> Words16To8{};
// The embedding RGB packers call this slot and slot 17 with a count of 1 or 2, on pointers into
// the middle of a line and on two-word output arrays. A variant installed here must accept such
// short, unaligned calls and write no more than count samples.
inline constexpr LineSlot<FixedMatrixFn, 14> RgbToYuv444In16Out16{};
inline constexpr LineSlot<FixedMatrixFn, 15> RgbToYuv444In16Out8{};
inline constexpr LineSlot<FixedMatrixFn, 16> RgbToYuv444In8Out8{};
// The width order of the RGB to YCbCr groups is 16-16, 16-8, 8-8, 8-16, which differs from the
// order in slots 29 to 36 (16-16, 16-8, 8-16, 8-8). An offset worked out for one direction picks
// the wrong kernel in the other, and the shared type would hide it.
inline constexpr LineSlot<FixedMatrixFn, 17> RgbToYuv444In8Out16{};
inline constexpr LineSlot<FixedMatrixFn, 18> RgbToYuv422In16Out16{};
inline constexpr LineSlot<FixedMatrixFn, 19> RgbToYuv422In16Out8{};
inline constexpr LineSlot<FixedMatrixFn, 20> RgbToYuv422In8Out8{};
inline constexpr LineSlot<FixedMatrixFn, 21> RgbToYuv422In8Out16{};
inline constexpr LineSlot<FixedMatrixFn, 22> RgbToLumaIn16Out16{};
inline constexpr LineSlot<FixedMatrixFn, 23> RgbToLumaIn16Out8{};
inline constexpr LineSlot<FixedMatrixFn, 24> RgbToLumaIn8Out8{};
inline constexpr LineSlot<FixedMatrixFn, 25> RgbToLumaIn8Out16{};
inline constexpr LineSlot<NibbleJoinFn, 26> JoinNibbles16{};
inline constexpr LineSlot<NibbleJoinFn, 27> JoinNibbles8{};
// Shares its type with the two joins before it, so the compiler accepts one in place of another;
// the name is the only guard at the call site.
inline constexpr LineSlot<NibbleJoinFn, 28> SplitSemiPlanar8{};
inline constexpr LineSlot<FixedMatrixFn, 29> YuvToRgb444In16Out16{};
inline constexpr LineSlot<FixedMatrixFn, 30> YuvToRgb444In16Out8{};
inline constexpr LineSlot<FixedMatrixFn, 31> YuvToRgb444In8Out16{};
inline constexpr LineSlot<FixedMatrixFn, 32> YuvToRgb444In8Out8{};
inline constexpr LineSlot<FixedMatrixFn, 33> YuvToRgb422In16Out16{};
inline constexpr LineSlot<FixedMatrixFn, 34> YuvToRgb422In16Out8{};
inline constexpr LineSlot<FixedMatrixFn, 35> YuvToRgb422In8Out16{};
inline constexpr LineSlot<FixedMatrixFn, 36> YuvToRgb422In8Out8{};
// In the blend slots the 16-bit output comes first and on an odd number, the reverse of a
// KernelPair, so PairKernel does not fit them. NarrowOrWide does, given the 8-bit slot as narrow
// and the 16-bit one as wide.
inline constexpr LineSlot<BlendLineFn, 37> Blend444To16{};
inline constexpr LineSlot<BlendLineFn, 38> Blend444To8{};
inline constexpr LineSlot<BlendLineFn, 39> Blend422To16{};
inline constexpr LineSlot<BlendLineFn, 40> Blend422To8{};
inline constexpr LineSlot<BlendLineFn, 41> BlendLumaTo16{};
inline constexpr LineSlot<BlendLineFn, 42> BlendLumaTo8{};
inline constexpr LineSlot<UyvyRowsFn, 43> UyvyRowsTo420{};
inline constexpr LineSlot<PictureToPlanesFn, 44> UyvyTo420Scaled{};
inline constexpr LineSlot<PictureToPlanesFn, 45> UyvyTo422Scaled{};
inline constexpr LineSlot<PictureToPlanesFn, 46> UyvyTo420RowInterleaved{};
inline constexpr LineSlot<PictureToPlanesFn, 47> UyvyToFields420{};
inline constexpr LineSlot<PictureToPlanesFn, 48> UyvyToHalfFields420{};
inline constexpr LineSlot<SwapBytesFn, 49> SwapBytePairs{};
inline constexpr LineSlot<SwapBytesFn, 50> SwapBytePairs2{};
inline constexpr LineSlot<PlanesToPictureFn, 51> RowInterleaved420ToYuy2{};
inline constexpr LineSlot<PictureToPlanesFn, 52> V210To420Scaled{};
inline constexpr LineSlot<PictureToPlanesFn, 53> V210To422Scaled{};
inline constexpr LineSlot<PlanesToPictureFn, 54> Planar422ToV210{};
inline constexpr LineSlot<NoOpFn, 55> NoOpKernel{};
inline constexpr LineSlot<PictureToPlanesFn, 56> Bgr24To420{};
inline constexpr LineSlot<PictureToPlanesFn, 57> Bgr24To422{};
inline constexpr LineSlot<PictureToPlanesFn, 58> Bgr24To444{};
inline constexpr LineSlot<PictureToPlanesFn, 59> Bgr24ToPlanarRgb{};
inline constexpr LineSlot<PlanesToBgr24Fn, 60> Planar420ToBgr24{};
inline constexpr LineSlot<PlanesToBgr24Fn, 61> Planar422ToBgr24{};
inline constexpr LineSlot<PlanesToBgr24Fn, 62> Planar444ToBgr24{};
// The two plain packers take the same arguments as the embedding ones but ignore the data and
// return 0. They also leave the last pixel of an odd width unwritten, which the other packers
// fill.
inline constexpr LineSlot<EmbedPackYuvFn, 63> PackBgra12PlainYuv422In16{};
inline constexpr LineSlot<EmbedPackYuvFn, 64> PackBgra12PlainYuv422In8{};
// The RGB packers have a type of their own because they take a row index for the colour matrix,
// and their planes come in the order G, B, R. The result is the number of whole data bytes
// embedded.
inline constexpr LineSlot<EmbedPackRgbFn, 65> PackWord10LowRgbIn16{};
inline constexpr LineSlot<EmbedPackRgbFn, 66> PackWord10LowRgbIn8{};
inline constexpr LineSlot<EmbedPackRgbFn, 67> PackBgra12RgbIn16{};
inline constexpr LineSlot<EmbedPackRgbFn, 68> PackBgra12RgbIn8{};
inline constexpr LineSlot<EmbedPackYuvFn, 69> PackWord10LowYuv444In16{};
inline constexpr LineSlot<EmbedPackYuvFn, 70> PackWord10LowYuv444In8{};
inline constexpr LineSlot<EmbedPackYuvFn, 71> PackWord10LowYuv422In16{};
inline constexpr LineSlot<EmbedPackYuvFn, 72> PackWord10LowYuv422In8{};
inline constexpr LineSlot<EmbedPackYuvFn, 73> PackBgra12Yuv444In16{};
inline constexpr LineSlot<EmbedPackYuvFn, 74> PackBgra12Yuv444In8{};
inline constexpr LineSlot<EmbedPackYuvFn, 75> PackBgra12Yuv422In16{};
inline constexpr LineSlot<EmbedPackYuvFn, 76> PackBgra12Yuv422In8{};
inline constexpr LineSlot<EmbedPackYuvFn, 77> PackRgba12Yuv444In16{};
inline constexpr LineSlot<EmbedPackYuvFn, 78> PackRgba12Yuv444In8{};
inline constexpr LineSlot<EmbedPackYuvFn, 79> PackRgba12Yuv422In16{};
inline constexpr LineSlot<EmbedPackYuvFn, 80> PackRgba12Yuv422In8{};
// The two unpackers return picture samples only: full 12-bit values here, the upper eight bits in
// slot 82. Hidden bits are read separately with DataBitsFromWords, and samples that carried one
// keep the altered lowest chroma bit in the 16-bit output.
inline constexpr LineSlot<EmbedUnpackFn, 81> UnpackWord10LowYuv422Out16{};
inline constexpr LineSlot<EmbedUnpackFn, 82> UnpackWord10LowYuv422Out8{};
inline constexpr LineSlot<EmbedPackRgbFn, 83> PackRgba12RgbIn16{};
inline constexpr LineSlot<EmbedPackRgbFn, 84> PackRgba12RgbIn8{};
inline constexpr LineSlot<EmbedPackRgbFn, 85> PackWord10AlphaRgbIn16{};
inline constexpr LineSlot<EmbedPackRgbFn, 86> PackWord10AlphaRgbIn8{};
inline constexpr LineSlot<EmbedPackYuvFn, 87> PackWord10AlphaYuv444In16{};
inline constexpr LineSlot<EmbedPackYuvFn, 88> PackWord10AlphaYuv444In8{};
// Its partner for 8-bit input is slot 0 of the metric table, since number 90 belongs to the cube
// lines. Adding 1 to this slot therefore does not lead to the 8-bit packer as it does for the
// other embedding packers.
inline constexpr LineSlot<EmbedPackYuvFn, 89> PackWord10AlphaYuv422In16{};
// 3D cube lines (Lut3D::ApplyLines): 16-bit words at 9..16 bits both sides,
// bytes at 8 bits or less both sides.
inline constexpr LineSlot<CubeLinesFn, 90> CubeLines16{};
inline constexpr LineSlot<CubeLinesFn, 91> CubeLines8{};
// Planar lines to the 24-bit rows of a BMP picture (bgr24_lines.h).
inline constexpr LineSlot<PackBgr24Line8Fn, 92> PackBgr24Line8{};
inline constexpr LineSlot<PackBgr24Line16Fn, 93> PackBgr24Line16{};
// Packed 8-bit RGB lines straight to 8-bit YCbCr (rgb32_yuv8.h).
inline constexpr LineSlot<Rgb32ToYuv8Fn, 94> Rgb32ToYuv8Planes{};
// Number 95 is the last entry of the 96, so table 1 is full; another line kernel needs a larger
// kLineKernelSlots first.
inline constexpr LineSlot<Rgb32ToYuv8Fn, 95> Rgb32ToYuv8Pairs{};
}  // namespace line

// ---- Table 2 (ConvertKernelTable) -----------------------------------------
namespace convert {
// Pairs: .narrow (even slot, 8-bit planes) and .wide (odd slot, 16-bit planes).
inline constexpr KernelPair<PackLineFn, 0> PackR12BFrom422{};
// The UV and VU forms share one type, as do the P216 ones, so picking the wrong order compiles and
// shows up only as exchanged chroma planes.
inline constexpr KernelPair<ChromaSplitFn, 2> SplitChromaUV{};
inline constexpr KernelPair<ChromaSplitFn, 4> SplitChromaVU{};
inline constexpr KernelPair<ChromaSplitFn, 6> SplitChromaP216{};
inline constexpr KernelPair<ChromaSplitFn, 8> SplitChromaP216VU{};
inline constexpr KernelPair<ChromaSplitFn, 10> SplitChromaUVTo422{};
inline constexpr KernelPair<ChromaSplitFn, 12> SplitChromaVUTo422{};
inline constexpr KernelPair<ChromaJoinFn, 14> JoinChromaUV{};
inline constexpr KernelPair<ChromaJoinFn, 16> JoinChromaVU{};
inline constexpr KernelPair<ChromaJoinFn, 18> JoinChromaP216{};
inline constexpr KernelPair<ChromaJoinFn, 20> JoinChromaP216VU{};
inline constexpr KernelPair<ChromaJoinFn, 22> JoinChromaUVFrom422{};
inline constexpr KernelPair<ChromaJoinFn, 24> JoinChromaVUFrom422{};
inline constexpr KernelPair<PackLineFn, 26> PackUYVY{};
inline constexpr KernelPair<PackLineFn, 28> PackUYVYFrom444{};
inline constexpr KernelPair<UnpackLineFn, 30> UnpackUYVY{};
inline constexpr KernelPair<PackLineFn, 32> PackYUY2{};
inline constexpr KernelPair<UnpackLineFn, 34> UnpackYUY2{};
inline constexpr KernelPair<PackLineFn, 36> PackV210{};
inline constexpr KernelPair<UnpackLineFn, 38> UnpackV210{};
inline constexpr KernelPair<PackLineFn, 40> PackP210{};
inline constexpr KernelPair<UnpackLineFn, 42> UnpackP210{};
inline constexpr KernelPair<PackLineFn, 44> PackP212{};
inline constexpr KernelPair<UnpackLineFn, 46> UnpackP212{};
inline constexpr KernelPair<PackLineFn, 48> PackUYV8{};
inline constexpr KernelPair<UnpackLineFn, 50> UnpackUYV8{};
inline constexpr KernelPair<UnpackLineFn, 52> UnpackUYV8To422{};
inline constexpr KernelPair<PackLineFn, 54> PackP410{};
inline constexpr KernelPair<UnpackLineFn, 56> UnpackP410{};
inline constexpr KernelPair<UnpackLineFn, 58> UnpackP410To422{};
inline constexpr KernelPair<PackLineFn, 60> PackP412{};
inline constexpr KernelPair<UnpackLineFn, 62> UnpackP412{};
inline constexpr KernelPair<UnpackLineFn, 64> UnpackP412To422{};
inline constexpr KernelPair<PackLineFn, 66> PackBGR8{};
inline constexpr KernelPair<UnpackLineFn, 68> UnpackBGR8{};
inline constexpr KernelPair<PackLineFn, 70> PackRGB8{};
inline constexpr KernelPair<UnpackLineFn, 72> UnpackRGB8{};
inline constexpr KernelPair<PackLineFn, 74> PackARGB{};
inline constexpr KernelPair<UnpackLineFn, 76> UnpackARGB{};
inline constexpr KernelPair<PackLineFn, 78> PackBGRA{};
inline constexpr KernelPair<UnpackLineFn, 80> UnpackBGRA{};
inline constexpr KernelPair<PackLineFn, 82> PackRGBA{};
inline constexpr KernelPair<UnpackLineFn, 84> UnpackRGBA{};
inline constexpr KernelPair<PackLineFn, 86> PackR10L{};
inline constexpr KernelPair<UnpackLineFn, 88> UnpackR10L{};
inline constexpr KernelPair<PackLineFn, 90> PackR10B{};
inline constexpr KernelPair<UnpackLineFn, 92> UnpackR10B{};
inline constexpr KernelPair<PackLineFn, 94> PackR210{};
inline constexpr KernelPair<UnpackLineFn, 96> UnpackR210{};
inline constexpr KernelPair<PackLineFn, 98> PackAR30{};
inline constexpr KernelPair<UnpackLineFn, 100> UnpackAR30{};
inline constexpr KernelPair<PackLineFn, 102> PackAB30{};
inline constexpr KernelPair<UnpackLineFn, 104> UnpackAB30{};
inline constexpr KernelPair<PackLineFn, 106> PackPR10{};
inline constexpr KernelPair<UnpackLineFn, 108> UnpackPR10{};
inline constexpr KernelPair<PackLineFn, 110> PackR12L{};
inline constexpr KernelPair<UnpackLineFn, 112> UnpackR12L{};
inline constexpr KernelPair<PackLineFn, 114> PackR12B{};
inline constexpr KernelPair<UnpackLineFn, 116> UnpackR12B{};
// From here on the unpacker comes before the packer, and B64A and B48R have an unpacker only. The
// number of a packer can therefore not be derived from that of its unpacker by a fixed step.
inline constexpr KernelPair<UnpackLineFn, 118> UnpackL64A{};
inline constexpr KernelPair<PackLineFn, 120> PackL64A{};
inline constexpr KernelPair<UnpackLineFn, 122> UnpackA46L{};
inline constexpr KernelPair<PackLineFn, 124> PackA46L{};
inline constexpr KernelPair<UnpackLineFn, 126> UnpackB64A{};
inline constexpr KernelPair<UnpackLineFn, 128> UnpackL48R{};
inline constexpr KernelPair<PackLineFn, 130> PackL48R{};
inline constexpr KernelPair<UnpackLineFn, 132> UnpackB48R{};
inline constexpr KernelPair<UnpackLineFn, 134> UnpackRF16{};
inline constexpr KernelPair<PackLineFn, 136> PackRF16{};
// The four-plane kernels have separate types, so they cannot stand in for the three-plane RGBA
// pair at 82 and 84 even though the format name is the same.
inline constexpr KernelPair<PackLine4Fn, 138> PackRGBAPlanes{};
inline constexpr KernelPair<UnpackLine4Fn, 140> UnpackRGBAPlanes{};
// Numbering jumps from 141 to 150 because the single depth copies, declared further down, hold 142
// to 149.
inline constexpr KernelPair<SemiToPlanarFn, 150> SemiPlanarToPlanarP216{};
inline constexpr KernelPair<SemiToPlanarFn, 152> SemiPlanarToPlanarUV{};
inline constexpr KernelPair<SemiToPlanarFn, 154> SemiPlanarToPlanarVU{};
inline constexpr KernelPair<SemiToPlanarFn, 156> SemiPlanarToPlanarUV444{};
inline constexpr KernelPair<SemiToPlanarFn, 158> SemiPlanarToPlanarVU444{};
inline constexpr KernelPair<SemiToPlanarFn, 160> SemiPlanarToPlanarUV444To422{};
inline constexpr KernelPair<SemiToPlanarFn, 162> SemiPlanarToPlanarVU444To422{};
inline constexpr KernelPair<PlanarToSemiFn, 164> PlanarToSemiPlanarP216{};
inline constexpr KernelPair<PlanarToSemiFn, 166> PlanarToSemiPlanarUV{};
inline constexpr KernelPair<PlanarToSemiFn, 168> PlanarToSemiPlanarVU{};
inline constexpr KernelPair<PlanarToSemiFn, 170> PlanarToSemiPlanarUV444{};
inline constexpr KernelPair<PlanarToSemiFn, 172> PlanarToSemiPlanarVU444{};
// Depth copies between a format line and a plane (single slots).
inline constexpr ConvertSlot<LineToPlaneFn, 142> LineToPlane8From8{};
// In all eight depth copies the even number belongs to the 8-bit plane and the odd one to the
// 12-bit plane, whichever side the plane is on: 142 and 143 write a plane, 146 and 147 read one.
// The line's width changes every two slots.
inline constexpr ConvertSlot<LineToPlaneFn, 143> LineToPlane12From8{};
inline constexpr ConvertSlot<LineToPlaneFn, 144> LineToPlane8From16{};
inline constexpr ConvertSlot<LineToPlaneFn, 145> LineToPlane12From16{};
inline constexpr ConvertSlot<LineCopyFn, 146> PlaneToLine8From8{};
inline constexpr ConvertSlot<LineCopyFn, 147> PlaneToLine8From12{};
inline constexpr ConvertSlot<LineCopyFn, 148> PlaneToLine16From8{};
inline constexpr ConvertSlot<LineCopyFn, 149> PlaneToLine16From12{};

// Groups of four by input and output width (use QuadKernel or the members).
inline constexpr KernelQuad<PlaneMatrixFn, 174> Yuv444ToRgb{};
inline constexpr KernelQuad<PlaneMatrixFn, 178> YuvToRgb{};
inline constexpr KernelQuad<PlaneMatrixFn, 182> RgbToYuv444{};
inline constexpr KernelQuad<PlaneMatrixFn, 186> RgbToYuv{};
inline constexpr KernelQuad<OnePlaneMapFn, 190> LevelMap{};
inline constexpr KernelQuad<PlaneMatrixFn, 194> LevelMapPlanes{};
inline constexpr KernelQuad<PlaneMatrixFn, 198> LevelMapPlanes422{};
// A single slot between groups of four, which is why the look-up groups start at the odd number
// 203. KernelQuad, unlike KernelPair, has no rule about even starts.
inline constexpr ConvertSlot<PlaneMatrixFn, 202> HalfFloatMatrixPlanes{};
// The last argument must stay true: 203 is 8-bit in and out, 204 is 8 to 16, 205 is 16 to 8 and
// 206 is 16-bit in and out. Without it the code would still compile, as all four share a type, but
// the kernels would be called with the wrong sample widths.
inline constexpr KernelQuad<OnePlaneMapFn, 203, true> Lut1D{};
inline constexpr KernelQuad<PlaneMatrixFn, 207, true> Lut1DPlanes{};

// Deinterlacing and 2 x 2 plane kernels.
inline constexpr ConvertSlot<DeinterlaceFn, 211> Deinterlace{};
inline constexpr ConvertSlot<DeinterlaceSearchFn, 212> DeinterlaceSearch{};
// Halving and doubling share one type, so exchanging the two slots is not caught by the compiler.
inline constexpr ConvertSlot<Plane2xFn, 213> HalvePlane2x2{};
inline constexpr ConvertSlot<Plane2xFn, 214> DoublePlane2x2{};

// Fixed-ratio kernels after the empty entry 215 (portable only).
inline constexpr ConvertSlot<ReduceLineFn, 216> Depth10To8{};  // 10-bit words to bytes, s >> 2
inline constexpr ConvertSlot<ReduceLineFn, 217> Depth12To8{};  // 12-bit words to bytes through table 1 slot 10
inline constexpr ConvertSlot<ReduceLineFn, 218> Up1To2Filtered8{};
inline constexpr ConvertSlot<ReduceLineFn, 219> Up1To2Filtered16{};
inline constexpr ConvertSlot<ReduceLineFn, 220> Up1To2Linear8{};
inline constexpr ConvertSlot<ReduceLineFn, 221> Up1To2Linear16{};
inline constexpr ConvertSlot<ReduceLineFn, 222> Copy1To1_8{};
inline constexpr ConvertSlot<ReduceLineFn, 223> Copy1To1_16{};
inline constexpr ConvertSlot<ReduceLineFn, 224> Down2To1Filtered8{};  // [1 2 1]/4
inline constexpr ConvertSlot<ReduceLineFn, 225> Down2To1Filtered16{};
inline constexpr ConvertSlot<ReduceLineFn, 226> Down2To1Pick8{};  // every second sample
inline constexpr ConvertSlot<ReduceLineFn, 227> Down2To1Pick16{};
inline constexpr ConvertSlot<ReduceLineFn, 228> Down2To1Mean8{};  // pair mean, no rounding
inline constexpr ConvertSlot<ReduceLineFn, 229> Down2To1Mean16{};
inline constexpr ConvertSlot<ReduceLineFn, 230> Down3To2Pick8{};
inline constexpr ConvertSlot<ReduceLineFn, 231> Down3To2Pick16{};
inline constexpr ConvertSlot<ReduceLineFn, 232> Down3To2Filtered8{};
inline constexpr ConvertSlot<ReduceLineFn, 233> Down3To2Filtered16{};
inline constexpr ConvertSlot<ReduceLineFn, 234> Down4To3Pick8{};
inline constexpr ConvertSlot<ReduceLineFn, 235> Down4To3Pick16{};
inline constexpr ConvertSlot<ReduceLineFn, 236> Down4To3Filtered8{};
inline constexpr ConvertSlot<ReduceLineFn, 237> Down4To3Filtered16{};
inline constexpr ConvertSlot<ReduceLineFn, 238> Down8To3Filtered8{};  // 1920 to 720
// Slot 238 has no 16-bit partner, so from here to 244 the 8-bit kernels sit on odd numbers and the
// 16-bit ones on even numbers. KernelPair would refuse these starts; NarrowOrWide takes the two
// slots by name.
inline constexpr ConvertSlot<ReduceLineFn, 239> Down9To4Filtered8{};
inline constexpr ConvertSlot<ReduceLineFn, 240> Down9To4Filtered16{};
inline constexpr ConvertSlot<ReduceLineFn, 241> Down4To1Filtered8{};
inline constexpr ConvertSlot<ReduceLineFn, 242> Down4To1Filtered16{};
inline constexpr ConvertSlot<ReduceLineFn, 243> Down4To1Pick8{};
inline constexpr ConvertSlot<ReduceLineFn, 244> Down4To1Pick16{};
inline constexpr ConvertSlot<ReduceLineFn, 245> Down4To1Mean8{};  // slot 228 twice
inline constexpr ConvertSlot<ChromaReduceFn, 246> ChromaSplit1To1{};
inline constexpr ConvertSlot<ChromaReduceFn, 247> ChromaSplit2To1{};
inline constexpr ConvertSlot<ChromaReduceFn, 248> ChromaSplit3To2{};
inline constexpr ConvertSlot<ChromaReduceFn, 249> ChromaSplit4To3{};
inline constexpr ConvertSlot<ChromaReduceFn, 250> ChromaSplit8To3{};
inline constexpr ConvertSlot<ChromaReduceFn, 251> ChromaSplit9To4{};
inline constexpr ConvertSlot<ChromaReduceFn, 252> ChromaSplit4To1{};
// The row forms skip the 8 to 3 ratio that the line forms have. Offset 4 is therefore 8 to 3 in
// the group at 246 (slot 250) but 9 to 4 in this one (slot 257), and one ratio index cannot serve
// both groups.
inline constexpr ConvertSlot<ChromaReduceRowsFn, 253> ChromaRows1To1{};
inline constexpr ConvertSlot<ChromaReduceRowsFn, 254> ChromaRows2To1{};
inline constexpr ConvertSlot<ChromaReduceRowsFn, 255> ChromaRows3To2{};
inline constexpr ConvertSlot<ChromaReduceRowsFn, 256> ChromaRows4To3{};
inline constexpr ConvertSlot<ChromaReduceRowsFn, 257> ChromaRows9To4{};
inline constexpr ConvertSlot<ChromaReduceRowsFn, 258> ChromaRows4To1{};
// These chroma kernels use the same type as the luma reducers, so the type does not show that they
// belong to interleaved or paired data; the choice rests on the name.
inline constexpr ConvertSlot<ReduceLineFn, 259> ChromaPairs3To2{};
inline constexpr ConvertSlot<ReduceLineFn, 260> ChromaPairs4To3{};
inline constexpr ConvertSlot<ReduceLineFn, 261> ChromaPairs8To3{};
inline constexpr ConvertSlot<RowBlendFn, 262> RowBlendHalf{};
inline constexpr ConvertSlot<RowBlendFn, 263> RowBlend171_85{};
inline constexpr ConvertSlot<RowBlendFn, 264> RowBlend3_1{};
inline constexpr ConvertSlot<RowBlendFn, 265> RowBlend154_102{};
inline constexpr ConvertSlot<RowBlendFn, 266> RowBlend205_51{};
// The ratios follow from the line counts: 1080 x 8 / 15 = 576 here, and 1080 x 4 / 9 = 480 in the
// next slot.
inline constexpr ConvertSlot<RowFilterFn, 267> Rows15To8{};  // 1080 to 576
inline constexpr ConvertSlot<RowFilterFn, 268> Rows9To4{};  // 1080 to 480
inline constexpr ConvertSlot<RowDriverFn, 269> RowDriverDouble{};
inline constexpr ConvertSlot<RowDriverFn, 270> RowDriverTwoSources{};
inline constexpr ConvertSlot<RowDriverFn, 271> RowDriverEach{};
// The twelve slots from here form four groups of three, always luma, chroma, chroma rows, with the
// groups starting at 272, 275, 278 and 281. The three members have different types, so a mix-up
// inside a group does not compile, but one between groups does.
inline constexpr ConvertSlot<HdToSdLumaFn, 272> Hd720ToNtscLuma{};
inline constexpr ConvertSlot<HdToSdChromaFn, 273> Hd720ToNtscChroma{};
inline constexpr ConvertSlot<HdToSdChromaRowsFn, 274> Hd720ToNtscChromaRows{};
inline constexpr ConvertSlot<HdToSdLumaFn, 275> Hd720ToPalLuma{};
inline constexpr ConvertSlot<HdToSdChromaFn, 276> Hd720ToPalChroma{};
inline constexpr ConvertSlot<HdToSdChromaRowsFn, 277> Hd720ToPalChromaRows{};
inline constexpr ConvertSlot<HdToSdLumaFn, 278> Hd1080ToNtscLuma{};
inline constexpr ConvertSlot<HdToSdChromaFn, 279> Hd1080ToNtscChroma{};
inline constexpr ConvertSlot<HdToSdChromaRowsFn, 280> Hd1080ToNtscChromaRows{};
inline constexpr ConvertSlot<HdToSdLumaFn, 281> Hd1080ToPalLuma{};
inline constexpr ConvertSlot<HdToSdChromaFn, 282> Hd1080ToPalChroma{};
inline constexpr ConvertSlot<HdToSdChromaRowsFn, 283> Hd1080ToPalChromaRows{};
}  // namespace convert

// ---- Table 3 (ResampleKernelTable) ----------------------------------------
namespace resample {
// Fixes the table argument, whose default is Convert. A plain KernelPair with number 14 would
// compile and then read table 2's JoinChromaUV entry in place of this table's Down16To15.
template <class Fn, int Even> using Pair = KernelPair<Fn, Even, KernelTableId::Resample>;
inline constexpr Pair<ResampleLineFn, 0> Copy{};
inline constexpr Pair<ResampleLineFn, 2> Nearest{};
inline constexpr Pair<ResampleLineFn, 4> Double4Tap{};
inline constexpr Pair<ResampleLineFn, 6> Double4TapLimited{};
inline constexpr Pair<ResampleLineFn, 8> DoubleLinear{};
inline constexpr Pair<ResampleLineFn, 10> Up3To4{};
inline constexpr Pair<ResampleLineFn, 12> Up2To3{};
inline constexpr Pair<ResampleLineFn, 14> Down16To15{};
inline constexpr Pair<ResampleLineFn, 16> Down32To15{};
inline constexpr Pair<TwoLineFn, 18> LineRepeat{};
inline constexpr Pair<FourLineFn, 20> Interpolate4Lines{};
inline constexpr Pair<FourLineFn, 22> Interpolate4LinesLimited{};
inline constexpr Pair<SixLineFn, 24> Interpolate6Lines{};
inline constexpr Pair<BlendTwoLinesFn, 26> Blend2Lines{};
inline constexpr Pair<ResampleLineFn, 28> Down3To2{};
// Takes 30 and 31, the last two entries, so a further resampler needs a larger
// kResampleKernelSlots.
inline constexpr Pair<CubicTableFn, 30> CubicWithTables{};
}  // namespace resample

// ---- Metric table (FrameMetricKernelTable) --------------------------------
namespace metric {
// A packer and not a metric: it is the 8-bit partner of line slot 89 and is installed with that
// family. The installer has to write the metric namespace out, because it opens only the line
// namespace.
inline constexpr MetricSlot<EmbedPackYuvFn, 0> PackWord10AlphaYuv422In8{};
inline constexpr MetricSlot<ScaleFrame8Fn, 1> ScaleFrame420x8{};
inline constexpr MetricSlot<ScaleFrame8Fn, 2> ScaleFrame422x8{};
inline constexpr MetricSlot<ScaleFrame8Fn, 3> ScaleFrame444x8{};
// The metrics run 8-bit then 16-bit with a shared type, so NarrowOrWide can choose between slots 4
// and 5, and between 6 and 7.
inline constexpr MetricSlot<PlaneMseFn, 4> PlaneMse8{};
inline constexpr MetricSlot<PlaneMseFn, 5> PlaneMse16{};
inline constexpr MetricSlot<PlaneMaxDiffFn, 6> PlaneMaxDiff8{};
inline constexpr MetricSlot<PlaneMaxDiffFn, 7> PlaneMaxDiff16{};
}  // namespace metric
