#pragma once
// The stand-in engine's base definitions: the character type, the text
// macro, the export macros of its modules and the engine's `check`.
#include <cstdint>

typedef char TCHAR;
#define TEXT(x) x

typedef std::int32_t int32;
typedef std::uint32_t uint32;
typedef std::uint8_t uint8;

#define QV_ENGINE_EXPORT __attribute__((visibility("default")))
#define CORE_API QV_ENGINE_EXPORT
#define COREUOBJECT_API QV_ENGINE_EXPORT
#define SLATECORE_API QV_ENGINE_EXPORT
#define UNREALED_API QV_ENGINE_EXPORT

// As the engine's check: a failed condition reports where and stops the
// process (it is compiled in every build type here).
[[noreturn]] CORE_API void StandInCheckFailed(const char* expression, const char* file, int line);
#define check(expr) ((expr) ? (void)0 : StandInCheckFailed(#expr, __FILE__, __LINE__))
