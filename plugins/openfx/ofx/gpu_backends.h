#pragma once
// The GPU passes of a render. Each reports the frame buffer it was given
// with FrameDone or FrameSkip, on every path.
#include "plugins/openfx/pack_image.h"

class FrameSequencer;

// OpenCL: a usable platform through the ICD loader.
bool OclAvailable();
// CUDA: only with the runtime layer a setting names bound.
bool CudaAvailable();

// Window already checked against the output image. Images hold device
// buffers (cl_mem) or device pointers.
void OclPackFrame(void* queue, LinkFrameBuffer* buffer, const PlugImage& output, const PlugImage& source,
                  const PlugRect& window, FrameSequencer& sequencer);
void CudaPackFrame(void* stream, LinkFrameBuffer* buffer, const PlugImage& output, const PlugImage& source,
                   const PlugRect& window, FrameSequencer& sequencer);
void OclFreeResources();
void CudaFreeResources();
