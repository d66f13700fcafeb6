// The OpenCL pack kernels. Images are float4 buffers addressed with a pitch
// in pixels and the window's first pixel as an offset (a cl_mem cannot be
// offset); every kernel copies the source pixel to the output. The packed
// row of window row y is bufferRow0 - y (the buffer's first row is the
// picture's top), from column bufferCol0.
__kernel void NoPackFloatCopy(__global float4* img, int imgPitch, int imgOffset, __global const float4* src,
                              int srcPitch, int srcOffset, int pixels, int lines) {
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= pixels || y >= lines) return;
    img[imgOffset + y * imgPitch + x] = src[srcOffset + y * srcPitch + x];
}

// Copies the window pixel to the output and gives it for packing, NaN as 0
// and clamped to [0, 1], as on the processor.
float4 CopyAndClamp(__global float4* img, int imgPitch, int imgOffset, __global const float4* src, int srcPitch,
                    int srcOffset, int x, int y) {
    const float4 f = src[srcOffset + y * srcPitch + x];
    img[imgOffset + y * imgPitch + x] = f;
    return clamp(select(f, (float4)(0.0f), isnan(f)), 0.0f, 1.0f);
}

__kernel void PackFloatToFRGBA(__global uchar4* dst, int dstPitch, int bufferRow0, int bufferCol0,
                               __global float4* img, int imgPitch, int imgOffset, __global const float4* src,
                               int srcPitch, int srcOffset, int pixels, int lines) {
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= pixels || y >= lines) return;
    const float4 v = CopyAndClamp(img, imgPitch, imgOffset, src, srcPitch, srcOffset, x, y);
    dst[(bufferRow0 - y) * dstPitch + bufferCol0 + x] = convert_uchar4_sat(v * 255.0f + 0.5f);
}

__kernel void PackFloatToA46L(__global ushort4* dst, int dstPitch, int bufferRow0, int bufferCol0,
                              __global float4* img, int imgPitch, int imgOffset, __global const float4* src,
                              int srcPitch, int srcOffset, int pixels, int lines) {
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= pixels || y >= lines) return;
    const float4 v = CopyAndClamp(img, imgPitch, imgOffset, src, srcPitch, srcOffset, x, y);
    const ushort4 s = convert_ushort4_sat(v * 65535.0f + 0.5f);
    dst[(bufferRow0 - y) * dstPitch + bufferCol0 + x] = (ushort4)(s.z, s.y, s.x, s.w);
}

__kernel void PackFloatToL48R(__global ushort* dst, int dstPitch, int bufferRow0, int bufferCol0,
                              __global float4* img, int imgPitch, int imgOffset, __global const float4* src,
                              int srcPitch, int srcOffset, int pixels, int lines) {
    const int x = get_global_id(0), y = get_global_id(1);
    if (x >= pixels || y >= lines) return;
    const float4 v = CopyAndClamp(img, imgPitch, imgOffset, src, srcPitch, srcOffset, x, y);
    const ushort4 s = convert_ushort4_sat(v * 65535.0f + 0.5f);
    const int i = ((bufferRow0 - y) * dstPitch + bufferCol0 + x) * 3;
    dst[i + 0] = s.x;
    dst[i + 1] = s.y;
    dst[i + 2] = s.z;
}
