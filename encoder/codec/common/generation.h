#pragma once
// What the linked codec generation tells the rest of the encoder.

// Codec library version of this build's generation: 3205 or 5105.
int BuildCodecVersion();
// 3 or 5.
int BuildCodecGeneration();
