#pragma once
// The control program's one channel to the encoder: one TCP connection per
// command to the encoder's control port, the command sent as it stands, the
// answer read until the encoder closes or falls silent, handed on as raw
// bytes, as the text after the last "result=", or printed.
#include <cstddef>

// Answer modes, combined as bits.
enum ControlAnswerMode : int {
    kRawCopy = 1,     // the answer bytes unchanged (images, logs)
    kOnlyResult = 2,  // the text after the last "result="
    kQuiet = 4,       // nothing printed when no reply buffer is given
};

// The longest answer the client ever reads, plus its terminating zero.
inline constexpr int kControlWorkBufferSize = 819200;
// The caller's buffer of SendEncCmdDefaultSize: a type of its own, so that
// no smaller buffer can be passed with this size.
struct DefaultReplyBuffer {
    static constexpr int kSize = 163840;
    char bytes[kSize];
};
static_assert(sizeof(DefaultReplyBuffer) == DefaultReplyBuffer::kSize);

// The process-wide encoder address (at most 99 characters, default
// "127.0.0.1") and port (default 1802), written during start-up.
// A longer address is refused, with a line on the error stream.
bool SetEncoderAddress(const char* address);
const char* EncoderAddress();
void SetEncoderPort(int port);
int EncoderPort();

// Result: the bytes placed in reply (a zero is written behind them when
// size > 0); 0 when nothing was placed there; -1 when no connection could
// be made or the send failed. "msleep:N" with N > 0 sleeps N ms instead.
int ControlPortClient(const char* command, const char* address, int port, char* reply, int size, int mode);
int SendEncCmd(const char* command, const char* address, int port, int rawCopy, int onlyResult, char* reply,
               int size);
int SendEncCmdDefaultSize(const char* command, const char* address, int port, int rawCopy, int onlyResult,
                          DefaultReplyBuffer& reply);

// Hands on n received bytes (zero bytes are data) by mode: into reply
// (capacity size, never written past, terminated) or printed. Bytes beyond
// what the capacity allows are dropped. Returns the client's result.
int HandOnAnswer(const char* answer, size_t n, int mode, char* reply, int size);

// Starts and stops the socket library for the process: 0 on success, -1
// otherwise.
int SocketsStart();
int SocketsStop();
