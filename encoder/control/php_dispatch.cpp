// The request grammar and the order in which a request is resolved: built-in
// keys, the late settings keys, the registered keys, the front-panel menu
// path; the bare commands and the bitrate-negotiation commands.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder/control/front_panel.h"
#include "encoder/control/php_request.h"
#include "encoder/control/php_sender.h"
#include "encoder/control/registered_keys.h"
#include "encoder/core/log.h"
#include "encoder/core/profile.h"
#include "encoder/core/regular_file.h"
#include "encoder/core/stream_requests.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/version.h"
#include "encoder/net/negotiation/abn.h"
#include "encoder/net/net_layer.h"
#include "encoder/output/preview.h"
#include "encoder/pipeline/pipeline.h"
#include "encoder/pipeline/codec_registry.h"
#include "encoder/video/lut.h"
#include "platform/fs.h"

// Takes the text of one control-port request apart and finds the handler that answers it.
// CPHPSender::Dispatch fills a PhpRequest with mode, key and argument; requests without a "get::"
// or "set::" prefix go to BareCommand, the others through the key families until one returns true,
// with MenuWalk as the last resort. Handlers write their answer through the PhpRequest helpers
// into the caller's reply, except for images and the log, which go straight to the connection.
// Read-only peers are refused at two points: Dispatch turns away every "set::", and BareCommand
// asks Changes before it runs anything.
#define PHP_LOG(level, ...) LogPrint(level, AppTimeMs(), "PHPP", __VA_ARGS__)

bool PhpReplyDone(ControlReply* reply) { return PhpReplyAddPair(reply, "result", "DONE"); }
bool PhpReplyResultText(ControlReply* reply, const char* text) {
    return PhpReplyAddPair(reply, "result", text ? text : "");
}
bool PhpReplyResultFlag(ControlReply* reply, int flag) { return PhpReplyAddPair(reply, "result", flag ? "1" : "0"); }

// Compares with the lower-cased key, so a prefix holding capitals would never match.
bool PhpRequest::Starts(const char* lowerPrefix) const {
    return std::strncmp(lower, lowerPrefix, std::strlen(lowerPrefix)) == 0;
}
bool PhpRequest::Result(const char* text) const { return PhpReplyResultText(reply, text); }
bool PhpRequest::ResultInt(long value) const { return PhpReplyAddResult(reply, static_cast<int32_t>(value)); }
bool PhpRequest::ResultFlag(bool on) const { return PhpReplyResultFlag(reply, on ? 1 : 0); }
bool PhpRequest::Done() const { return PhpReplyDone(reply); }
bool PhpRequest::Unsupported() const { return Result("unsupported"); }
bool PhpRequest::Unknown() const { return Result("unknown"); }
bool PhpRequest::ResultFormat(const char* format, ...) const {
    // Longer answers are cut to 1023 characters; vsnprintf still ends them with a NUL.
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return Result(text);
}

// The digits are gathered without their sign and clamped on the way, and the sign is applied
// before the final range check. "5000000000" stops at 4294967296 and returns INT_MAX; with a minus
// it returns INT_MIN. The intermediate limit lies outside the int range on both sides, so clamped
// numbers still reach those checks.
int PhpArgInt(const char* text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        // Past 32 bits the number only clamps; it never wraps.
        if (value > 1LL << 32) value = 1LL << 32;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Follows strtod and not the digit rule of PhpArgInt, so exponents, "inf" and "nan" come through
// too; a caller that needs a range has to check it.
double PhpArgDouble(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }

// True when n characters agree or both texts end together before that. With n of 0 it is true for
// any pair, which is why MenuWalk stops at an empty path part before comparing.
bool PhpSameNoCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Folds through unsigned char and only A to Z, so bytes above 127 must match exactly and
        // the locale plays no part.
        const auto fold = [](char c) {
            const unsigned char u = static_cast<unsigned char>(c);
            return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
        };
        if (fold(a[i]) != fold(b[i])) return false;
        // Both texts have ended here, since the characters were just found equal; going on would
        // read past the terminators.
        if (!a[i]) return true;
    }
    return true;
}

namespace {

// The request as the log may show it: a pass phrase never reaches the log,
// which "getlog" serves to read-only peers.
void LogRequest(const char* text) {
    static const char kKey[] = "set::encryptionkey::";
    if (PhpSameNoCase(text, kKey, sizeof kKey - 1) && std::strncmp(text, "set::", 5) == 0) {
        // The precision ends the output right behind the key's "::", so the prefix appears as it
        // was sent and the value is replaced by stars.
        PHP_LOG(3, "request: %.*s***", static_cast<int>(sizeof kKey - 1), text);
        return;
    }
    PHP_LOG(3, "request: %s", text);
}

bool FrontPanelKeys(PhpRequest& r) {
    if (r.Is("action")) {
        const int n = PhpArgInt(r.argument);
        if (r.server->Debug()) PHP_LOG(2, "Action id=%d", n);
        // Numbers below 1 count as not handled, so the request goes on to the later key families.
        if (n < 1) return false;
        // The action runs before the text is fetched, so a set answers with the text as read after
        // it.
        if (r.Set()) LcdCallAction(n);
        // The returned pointer need not be r.answer, as the item texts include literals; only the
        // pointer is used from here on.
        const char* text = LcdCallGetText(n, r.answer, sizeof r.answer);
        if (!text || !*text) text = "NONE";
        if (r.server->Debug()) PHP_LOG(2, "result=%s", text);
        return r.Result(text);
    }
    if (r.Is("app_version")) {
        // __DATE__ is "Mmm dd yyyy" with a blank before a one-digit day.
        const char* date = __DATE__;
        char day[3] = {date[4] == ' ' ? date[5] : date[4], date[4] == ' ' ? '\0' : date[5], '\0'};
        return r.ResultFormat("%s build %.3s %s %.4s %s", GetVersionShort(), date, day, date + 7, __TIME__);
    }
    if (r.Is("codec_version")) return r.ResultFormat("QVE-L%u", static_cast<unsigned>(CodecGeneration()));
    return false;
}

// The menu path after the prefix ("INFO::T-BIT"), matched item by item by
// prefix without regard to case.
bool MenuWalk(PhpRequest& r) {
    // Each round matches one "::" part against the current table and goes down into the item's
    // submenu. For "INFO::T-BIT" the first part has length 4, p then moves 4 + 2 characters, and
    // the second part has length 5.
    const LcdMenuItem* table = LcdMenuRoot();
    if (!table) return r.Unknown();
    int found = -1;
    const char* p = r.path;
    // The walk ends at a value table, a missing submenu, an empty part or a part without a match.
    // found keeps the deepest match so far, so a path whose tail matches nothing still answers for
    // its last known item.
    while (table && !LcdIsValueTable(table)) {
        const size_t length = std::strcspn(p, ":");
        if (length == 0) break;
        // The first item whose name begins with the part wins, so table order decides between
        // names that share a beginning.
        const LcdMenuItem* item = table;
        while (item->name && !PhpSameNoCase(item->name, p, length)) ++item;
        if (!item->name) break;
        found = item->id;
        if (r.server->Debug())
            PHP_LOG(3, "Item sz %i req:%s -> menu:%s action %i", static_cast<int>(length), p, item->name, found);
        table = item->next;
        p += length;
        // A single colon is not skipped; the next part then has length 0 and ends the walk.
        if (p[0] == ':' && p[1] == ':') p += 2;
    }
    // Covers both no match at all and a matched item whose id is 0 or less.
    if (found <= 0) return r.Unknown();
    if (r.server->Debug()) PHP_LOG(3, "LCD Action %s #%i %s", r.Set() ? "SET" : "GET", found, r.path);
    if (r.Set() && LcdActionInstalled()) LcdCallSelect(found);
    const char* text = LcdCallGetText(found, r.answer, sizeof r.answer);
    if (!text || !*text) text = "NONE";
    if (r.server->Debug()) PHP_LOG(3, "LCD action GET string:%s", text);
    return r.Result(text);
}

// Returns out so that the call can stand inside Result. 1023 reads "1023 Kbps" and 1536 reads
// "1.50 Mbps".
const char* BitrateText(int kbps, char* out, size_t size) {
    if (kbps > 1023)
        std::snprintf(out, size, "%2.2f Mbps", kbps / 1024.0);
    else
        std::snprintf(out, size, "%d Kbps", kbps);
    return out;
}

// Commands that change the encoder, refused to read-only peers.
bool Changes(const PhpRequest& r) {
    // A new bare command that changes the encoder must be added here, because BareCommand consults
    // nothing else before running it for a read-only peer.
    static const char* const kChanging[] = {"halt", "quit", "restart", "start", "stop", "testabn", "abn_stop",
                                            "abn_accept", "abn_cancel", "abn_next", "reset_sdi_error",
                                            "resetmipi"};
    for (const char* c : kChanging)
        if (r.Is(c)) return true;
    // Prefix tests, so that the numbered forms such as "abn_start3" are refused as well.
    return r.Starts("abn_start") || r.Starts("abn_stream");
}

// "abn_start" .. "abn_start4" and "abn_stream" with 1, 2, 3 or 7: the digit, or -1.
int LaunchNumber(const char* rest, const char* allowed) {
    // Has to come first: on an empty rest, rest[1] would lie behind the terminator, and strchr
    // would find the NUL as if it were an allowed digit.
    if (!*rest) return 0;
    if (rest[1] || !std::strchr(allowed, rest[0])) return -1;
    return rest[0] - '0';
}

// The queries read the shared negotiation state and answer at once. The operator commands only
// store a code in abn.control, so their "1" says that the code was stored, not that it has taken
// effect.
bool NegotiationCommand(PhpRequest& r) {
    AbnStateData& abn = AbnState();
    char text[64];
    if (r.Is("abn_vbr")) {
        ProfileSection* s = ProfileGlobal();
        // Preset to "0", which is the answer when there is no global profile section.
        char value[256] = "0";
        if (s) s->GetString("ABN_VBR", value, "0", sizeof value);
        return r.Result(value);
    }
    if (r.Is("abn_status")) return r.ResultInt(abn.running.load());
    if (r.Is("abn_time_left")) return r.ResultInt(abn.secondsLeft.load());
    if (r.Is("abn_bitrate")) return r.Result(BitrateText(abn.bitrate.load(), text, sizeof text));
    if (r.Is("abn_min_bitrate")) {
        const int b = abn.lowestBitrate.load();
        // Zero or less means no lower limit is set and reads as ANY, as for the delay below.
        return r.Result(b > 0 ? BitrateText(b, text, sizeof text) : "ANY");
    }
    if (r.Is("abn_max_delay")) {
        const int d = abn.maxLatency.load();
        if (d <= 0) return r.Result("ANY");
        return r.ResultFormat("%1.1f sec", d / 1000.0);
    }
    static const struct {
        const char* command;
        const char* line;
        int code;
    } kOperator[] = {{"abn_stop", "ABN_STOP received", 1},
                     {"abn_accept", "ABN_ACCEPT received", 1},
                     {"abn_cancel", "ABN CANCEL received", 2},
                     {"abn_next", "ABN NEXT received", 3}};
    for (const auto& c : kOperator) {
        if (!r.Is(c.command)) continue;
        PHP_LOG(3, "%s", c.line);
        abn.control = c.code;
        return r.Result("1");
    }
    static const struct {
        const char* prefix;
        const char* digits;  // the numbers the command may end in
        const char* line;
        void (*launch)(int);
    } kLaunches[] = {{"abn_start", "1234", "ABN START #%d received", ABN_Launch},
                     {"abn_stream", "1237", "ABN STREAM #%d received", ABN_LaunchWithPresets}};
    for (const auto& l : kLaunches) {
        if (!r.Starts(l.prefix)) continue;
        // What follows the prefix must be nothing or one listed digit: "abn_stream7" launches 7,
        // "abn_stream" launches 0, and "abn_stream4" is unsupported.
        const int n = LaunchNumber(r.lower + std::strlen(l.prefix), l.digits);
        if (n < 0) return r.Unsupported();
        // The table's line serves as the format string, so each one must hold exactly one %d.
        PHP_LOG(3, l.line, n);
        l.launch(n);
        return r.Result("1");
    }
    return r.Unsupported();
}

// LUT checks open the file as a regular file first: a FIFO would block the
// one server thread and a device is never a LUT.
const char* CheckLutKind(const char* path) {
    int error = 0;
    const int file = OpenRegularFile(path, nullptr, &error);
    if (file == plat::kNoFile) return "ERR";
    // Closed at once, since the checks below take the path and not this handle. The first check
    // that accepts the file names its kind.
    plat::FileClose(file);
    if (CheckLut1DFile(path)) return "1D3";
    if (CheckLut3DFile(path)) return "3D";
    if (CheckColourFile(path)) return "FC";
    return "ERR";
}

bool CaptureCommand(PhpRequest& r) {
    using Getter = int (*)(char*, size_t);
    static const struct {
        const char* command;
        Getter get;
    } kTexts[] = {{"capture_fw_version", CaptureGetFwVersion}, {"capture_hw_version", CaptureGetHwVersion},
                  {"capture_sw_version", CaptureGetSwVersion}, {"capture_name", CaptureGetName},
                  {"capture_input", CaptureGetInputName},      {"capture_status", CaptureGetStatus}};
    for (const auto& t : kTexts) {
        if (!r.Is(t.command)) continue;
        // Emptied first, so a getter that writes nothing gives an empty result.
        r.answer[0] = 0;
        t.get(r.answer, sizeof r.answer);
        return r.Result(r.answer);
    }
    return r.Unsupported();
}

// Returns the dispatcher's result: 1 answer in the reply, 0 answer sent.
int BareCommand(PhpRequest& r) {
    if (r.readOnly && Changes(r)) return r.Unsupported();
    if (r.Is("checklutfile")) return r.Result(CheckLutKind(r.argument));
    if (!std::strncmp(r.lower, "getbmp", 6) || !std::strncmp(r.lower, "getjpg", 6) ||
        !std::strncmp(r.lower, "getfhd", 6)) {
        // The fourth letter picks the image kind: b is 0, j is 1, and f is 2. Only six characters
        // were compared, so longer keys with these beginnings land here too.
        const int kind = r.lower[3] == 'b' ? 0 : r.lower[3] == 'j' ? 1 : 2;
        PreviewSendImage(kind, *r.connection);
        return 0;
    }
    if (r.Is("getlog")) {
        LogSendBuffered(*r.connection);
        return 0;
    }
    if (r.Is("halt")) {
        PHP_LOG(3, "Service HALT request");
        SystemEmergencyExit("PHP Service HALT request");
        return 1;  // only when a test hook let the exit return: nothing is sent
    }
    if (r.Is("quit")) {
        PHP_LOG(3, "Service QUIT request");
        ApplicationExit("PHP Service QUIT request");
        return r.Result("1");
    }
    if (r.Is("restart")) {
        PHP_LOG(3, "PHP Restart request");
        RaiseRestartEvent("PHP: command restart", 2);
        return r.Result("1");
    }
    // Keys with these two prefixes end in their own handler, which answers "unsupported" for a
    // name it lacks; nothing below sees them.
    if (r.Starts("abn")) return NegotiationCommand(r);
    if (r.Starts("capture_")) return CaptureCommand(r);
    if (r.Is("isrestarting")) return r.ResultFlag(IsEncoderRestarting() != 0);
    if (r.Is("kopl_latency")) return r.ResultFormat("%1.1f sec", PhpKoplLatencyMs() / 1000.0);
    if (r.Is("reset_sdi_error")) {
        CaptureSdiErrors(nullptr, true);
        return r.Result("1");
    }
    if (r.Is("resetmipi")) {
        CaptureResetMipi();
        return r.Result("1");
    }
    if (r.Is("sdi_error")) return r.ResultInt(CaptureSdiErrors(nullptr, false));
    if (r.Is("start")) {
        PHP_LOG(3, "START STREAM received");
        // Only schedules the start, so the "1" does not mean that the stream is already running.
        ScheduleStartStream(0);
        return r.Result("1");
    }
    if (r.Is("stop")) {
        PHP_LOG(3, "STOP STREAM received");
        ScheduleStopStream();
        return r.Result("1");
    }
    if (r.Is("testabn")) {
        ABN_StartOrCancel();
        return r.Result("1");
    }
    return r.Unsupported();
}

}  // namespace

// The text must be NUL-terminated besides having a length, because the key search and the argument
// treat it as a C string. The argument points into it and is not copied.
int CPHPSender::Dispatch(const char* text, size_t length, ByteSink& connection, bool readOnly,
                         ControlReply& reply) {
    PhpRequest r;
    r.server = this;
    r.reply = &reply;
    r.connection = &connection;
    r.readOnly = readOnly;
    // A null text becomes the empty one, whose NUL brings the length down to 0 below; the empty
    // key is then unsupported.
    if (!text) text = "";
    // The text ends at its first NUL: bytes behind one are not part of it.
    if (const void* nul = std::memchr(text, 0, length)) length = static_cast<size_t>(static_cast<const char*>(nul) - text);
    if (Debug()) LogRequest(text);

    // Six characters means at least one behind the prefix. A lone "get::" therefore stays bare, is
    // read as the key "get" and ends as unsupported. The prefix itself must be in lower case.
    if (length >= 6 && !std::strncmp(text, "get::", 5))
        r.mode = PhpMode::kGet;
    else if (length >= 6 && !std::strncmp(text, "set::", 5))
        r.mode = PhpMode::kSet;
    const char* key = r.mode == PhpMode::kBare ? text : text + 5;
    r.path = key;
    // Refused before the key is looked at, so the families need no check of their own for set
    // requests.
    if (r.Set() && readOnly) return r.Unsupported();

    const size_t keyLength = std::strcspn(key, ":");
    // 127 is the most that raw and r.lower hold beside their terminator, so the copy below depends
    // on this test.
    if (keyLength == 0 || keyLength > 127) return r.Unsupported();
    if (key[keyLength] == ':') {
        if (key[keyLength + 1] != ':') return r.Unsupported();
        // For "set::FEC::5" the key length is 3 and the argument starts at key + 5, which is "5".
        // Without a "::" behind the key it stays empty.
        r.argument = key + keyLength + 2;
    }
    char raw[128];
    std::memcpy(raw, key, keyLength);
    raw[keyLength] = 0;
    PhpKeyNormalise(raw, r.lower, sizeof r.lower);

    if (r.mode == PhpMode::kBare) return BareCommand(r);

    // The order is the precedence: the first family to return true has answered, and the rest are
    // not called.
    if (FrontPanelKeys(r) || PhpStatusKeys(r) || PhpSettingKeys(r) || PhpLateSettingKeys(r)) return 1;
    if (PhpRunRegisteredKey(r.lower, r.Set(), r.argument, &reply)) return 1;
    // Works on r.path and not on r.lower, as a menu path can run over several "::" parts while
    // r.lower holds only the first.
    MenuWalk(r);
    return 1;
}
