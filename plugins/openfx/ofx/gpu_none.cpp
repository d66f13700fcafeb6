// GPU passes of a build without them: never declared, so a host never
// enables them; a render that comes anyway skips its buffer.
#include "plugins/openfx/frame_sequencer.h"
#include "plugins/openfx/ofx/gpu_backends.h"

#if !QV_LANTERRA_OPENCL
bool OclAvailable() { return false; }
void OclPackFrame(void*, LinkFrameBuffer* buffer, const PlugImage&, const PlugImage&, const PlugRect&,
                  FrameSequencer& sequencer) {
    sequencer.FrameSkip(buffer);
}
void OclFreeResources() {}
#endif

#if !QV_LANTERRA_CUDA
bool CudaAvailable() { return false; }
void CudaPackFrame(void*, LinkFrameBuffer* buffer, const PlugImage&, const PlugImage&, const PlugRect&,
                   FrameSequencer& sequencer) {
    sequencer.FrameSkip(buffer);
}
void CudaFreeResources() {}
#endif
