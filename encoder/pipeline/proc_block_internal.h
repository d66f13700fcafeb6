#pragma once
// Between the block pool and the capture sink: the pipeline lock and the
// list operations that run under it.
#include "encoder/pipeline/proc_block.h"

plat::CriticalSection& PipelineLock();
void EncodeQueueAppendLocked(ProcBlock* block);
void ForEachQueuedLocked(void (*visit)(ProcBlock*, void*), void* context);
int LimitBlocksLocked(int n);
