#pragma once
// The encrypted part of a pull-stream request: the attribute "enc_data"
// holds base64 of an RC6-32/20/16 cipher text (each 16-byte block on its
// own, no chaining) of a complete XML message padded with zeros to whole
// blocks. The RC6 key is the first 16 characters of a key text, packed as
// four little-endian words, each plus a time value.
#include <cstdint>
#include <string>
#include <vector>

// Stops at the first "=" or non-alphabet character; groups of 2 or 3 give
// 1 or 2 bytes.
std::vector<uint8_t> Base64DecodeText(const char* text);

constexpr int kRc6Rounds = 20;
constexpr int kRc6ScheduleWords = 2 * kRc6Rounds + 4;
// The 44 round-key words for the key text and time value.
void Rc6KeySchedule(const char* keyText, uint32_t timeValue, uint32_t (&s)[kRc6ScheduleWords]);
void Rc6DecryptBlocks(uint8_t* buffer, size_t blocks, const char* keyText, uint32_t timeValue);

// The inner XML text (all decoded bytes, zero padding included), or empty
// when it cannot be decrypted.
std::string DecryptRequestData(const char* base64, const char* keyText, uint32_t timeValue);
