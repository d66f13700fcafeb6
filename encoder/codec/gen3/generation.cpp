/*
 * Returns the codec version 3205 and generation 3 as constants.
 */
#include "encoder/codec/common/generation.h"

int BuildCodecVersion() { return 3205; }
int BuildCodecGeneration() { return 3; }
