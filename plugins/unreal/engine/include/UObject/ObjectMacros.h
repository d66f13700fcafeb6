#pragma once
#include "HAL/Platform.h"

// Object flags, with the engine's values.
enum EObjectFlags : uint32 {
  RF_NoFlags = 0x00000000,
  RF_Public = 0x00000001,
  RF_Standalone = 0x00000002,
  RF_MarkAsNative = 0x00000004,
  RF_Transactional = 0x00000008,
  RF_ClassDefaultObject = 0x00000010,
  RF_ArchetypeObject = 0x00000020,
  RF_Transient = 0x00000040,
};
inline EObjectFlags operator|(EObjectFlags a, EObjectFlags b) {
  return static_cast<EObjectFlags>(static_cast<uint32>(a) | static_cast<uint32>(b));
}

// Markers the header tool reads; they expand to nothing in the compiler.
#define UCLASS(...)
#define UPROPERTY(...)
#define UFUNCTION(...)

// GENERATED_BODY() names the body the header tool wrote for the class at
// this line of this header (the generated header defines CURRENT_FILE_ID
// and <file id>_<line>_GENERATED_BODY).
#define BODY_MACRO_COMBINE_INNER(A, B, C, D) A##B##C##D
#define BODY_MACRO_COMBINE(A, B, C, D) BODY_MACRO_COMBINE_INNER(A, B, C, D)
#define GENERATED_BODY() BODY_MACRO_COMBINE(CURRENT_FILE_ID, _, __LINE__, _GENERATED_BODY)
