#pragma once
// One control-port request while the dispatcher resolves it, and the key
// families it tries in order. Internal to the control port.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoder/core/byte_sink.h"

class CPHPSender;
struct ControlReply;

enum class PhpMode { kGet, kSet, kBare };

struct PhpRequest {
    CPHPSender* server = nullptr;
    ControlReply* reply = nullptr;  // the caller's, for this request alone
    ByteSink* connection = nullptr;
    PhpMode mode = PhpMode::kBare;
    bool readOnly = false;
    char lower[128] = {};        // the key, lower-cased
    const char* argument = "";   // after the key's "::"; keeps its case
    const char* path = "";       // the request after its prefix (menu walks)
    char answer[1024] = {};      // scratch for answers built in place

    bool Get() const { return mode == PhpMode::kGet; }
    bool Set() const { return mode == PhpMode::kSet; }
    // The first character decides most of the hundreds of comparisons a
    // menu path passes before its walk: checked inline before the call.
    bool Is(const char* lowerName) const { return lower[0] == lowerName[0] && std::strcmp(lower, lowerName) == 0; }
    bool Starts(const char* lowerPrefix) const;

    // Answers into the request's reply; each returns true (handled).
    bool Result(const char* text) const;
    bool ResultInt(long value) const;
    bool ResultFlag(bool on) const;
    bool Done() const;
    bool Unsupported() const;
    bool Unknown() const;
    bool ResultFormat(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

// Numbers in arguments: optional blanks and sign, then decimal digits up to
// the first other character; no digits give 0; values past 32 bits clamp.
int PhpArgInt(const char* text);
double PhpArgDouble(const char* text);

// ASCII comparison without regard to case over at most n characters.
bool PhpSameNoCase(const char* a, const char* b, size_t n);

// The key families, each true when it answered the request. A key used in
// a mode its family does not list is not answered, so resolution goes on.
bool PhpSettingKeys(PhpRequest& r);
bool PhpLateSettingKeys(PhpRequest& r);  // "HDR_HDMI", "SDILink"
bool PhpStatusKeys(PhpRequest& r);

// Test hooks: recording goes through these (default: the program layer's
// StartRecordToFile and CloseRecordFile).
using PhpStartRecordFn = int (*)(const char* path, int send);
using PhpCloseRecordFn = void (*)();
void PhpSetRecordHooksForTest(PhpStartRecordFn start, PhpCloseRecordFn close);
int PhpStartRecord(const char* path, int send);
void PhpCloseRecord();

// The smoothed KOPL latency estimate in milliseconds.
int PhpKoplLatencyMs();
