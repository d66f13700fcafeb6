#pragma once
// Opening the record file named over the control port. The path stays the
// operator's choice, but the stream never lands on the encoder's own files
// and never replaces a file that is not an earlier record: the settings
// profile, its backup and the log file are refused; a ".." part is refused
// (a relative path reads from the working folder); an existing file is
// emptied only when it is a regular file that begins with the record
// header; what does not exist is created without following a link.
#include <cstdio>

enum class RecordPathVerdict {
    kOpened,
    kParentPart,      // a ".." part
    kEncoderFile,     // the settings profile, its backup or the log file
    kNotARecord,      // an existing file that is not an earlier record
    kCannotOpen,      // the system refused (error number given)
};

// The files a record never replaces: paths (none where absent) and the
// open log file's number (negative when none).
struct RecordProtectedFiles {
    const char* profile = nullptr;
    const char* backup = nullptr;
    int logFile = -1;
};

// The first bytes of every record file: "QVEL" and 0x00089401, little-endian.
constexpr unsigned char kRecordMagic[8] = {'Q', 'V', 'E', 'L', 0x01, 0x94, 0x08, 0x00};

// A stream positioned at the start of an empty file, or null with the
// reason (and, for kCannotOpen, the system's error number in *error).
std::FILE* OpenRecordPath(const char* path, const RecordProtectedFiles& protectedFiles, RecordPathVerdict* verdict,
                          int* error = nullptr);
// Words for the log line of a refusal.
const char* RecordPathVerdictText(RecordPathVerdict verdict);
