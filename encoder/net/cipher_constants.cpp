// The values come from the CMake cache (QV_CIPHER_*): decoders and stored
// keys depend on them, so they are set once and never changed.
#include "encoder/net/cipher_keys.h"

uint32_t CipherCheckSeed() { return QV_CIPHER_CHECK_SEED; }
const char* CipherDefaultPhrase() { return QV_CIPHER_DEFAULT_PHRASE; }
const char* CipherKeySalt() { return QV_CIPHER_SALT; }
const char* CipherPadText() { return QV_CIPHER_PAD_TEXT; }
