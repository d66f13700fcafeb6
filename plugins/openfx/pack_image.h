#pragma once
// The processor's share of a render: the copy of the source image to the
// output image and the pack of the same pixels into a frame buffer, over
// plain image descriptions (the effect fills them from the host's images).
#include <array>
#include <cstddef>
#include <cstdint>

#include "encoder/kernels/kernel_table.h"

#include "plugins/openfx/plugin_link.h"

enum PlugDepth : int {
    kPlugDepthNone = 0,
    kPlugDepthByte = 1,
    kPlugDepthShort = 2,
    kPlugDepthHalf = 3,
    kPlugDepthFloat = 4,
};

struct PlugRect {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // x2, y2 exclusive
    bool Empty() const { return x1 >= x2 || y1 >= y2; }
};

struct PlugImage {
    void* data = nullptr;
    PlugRect bounds;
    int64_t rowBytes = 0;  // may be negative (rows bottom-up in memory)
    int components = 4;    // 3 (RGB) or 4 (RGBA)
    PlugDepth depth = kPlugDepthFloat;

    int PixelBytes() const;
    // Rows at least as long as the pixels, data present, bounds not inverted.
    bool Usable() const;
    uint8_t* Pixel(int x, int y) const {
        return static_cast<uint8_t*>(data) + static_cast<int64_t>(y - bounds.y1) * rowBytes +
               static_cast<int64_t>(x - bounds.x1) * PixelBytes();
    }
};

// The window clipped to the source's and (when given) the output's bounds;
// false when nothing is left.
bool ClipWindow(const PlugRect& window, const PlugImage* output, const PlugImage& source, PlugRect* clipped);

// Copies the window's rows from source to output (same layout); false when
// the two differ in pixel size or either is unusable.
bool CopyWindow(const PlugImage& output, const PlugImage& source, const PlugRect& window);

// One row of float pixels: copied to out (when not null) and packed into dst.
// srcComponents 3 or 4 (RGB packs with full alpha).
using PackRowFn = void (*)(const float* src, int srcComponents, float* out, void* dst, int pixels);
void PackRowRGBA_c(const float* src, int srcComponents, float* out, void* dst, int pixels);
void PackRowA46L_c(const float* src, int srcComponents, float* out, void* dst, int pixels);
void PackRowRGBA_avx2(const float* src, int srcComponents, float* out, void* dst, int pixels);
void PackRowA46L_avx2(const float* src, int srcComponents, float* out, void* dst, int pixels);

// The row packers' table, filled like the encoder's kernel tables: the
// portable rows, then each vector level the processor runs over them.
namespace plugpack {
inline constexpr KernelSlot<PackRowFn, KernelTableId::PlugPack, 0> RGBA{};
inline constexpr KernelSlot<PackRowFn, KernelTableId::PlugPack, 1> A46L{};
}  // namespace plugpack
inline constexpr int kPackKernelSlots = 2;
using PackKernelTable = std::array<AnyKernel, kPackKernelSlots>;
inline KernelTableRef PackKernelRef(PackKernelTable& table) { return {KernelTableId::PlugPack, table}; }
// The family: the portable rows, AVX2 at that level.
void InstallPackRowKernels(KernelInstaller& k);
void BuildPackKernelTable(PackKernelTable& table, const KernelCpu& cpu);
// The installed table, built once for the processor (CPUID; AVX2 off when
// the environment variable "CpuDisableAvx2" is set and not 0), and the
// portable one.
const PackKernelTable& PackKernels();
const PackKernelTable& PackKernelsPortable();
// For tests and benchmarks: PackKernels() gives the portable table (true)
// or the installed one (false).
void PackKernelsForcePortable(bool portable);

enum class PackOutcome {
    kPacked,    // buffer filled (and output copied)
    kNotPacked, // nothing packed: the caller skips the buffer (output copied where possible)
};

// Copies the window and packs it into the buffer: image row y lands in
// buffer row height - 1 - (y - source y1), column x - source x1, clipped to
// the buffer. Only a float source packs, into "RGBA" or "A46L".
PackOutcome PackWindow(LinkFrameBuffer* buffer, const PlugImage& output, const PlugImage& source,
                       const PlugRect& window, const PackKernelTable& kernels);
