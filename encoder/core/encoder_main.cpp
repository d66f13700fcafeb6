/*
 * Brings the encoder process up in a fixed order, polls about every 100 ms for requested work and
 * takes everything down again. EncoderMain fills the shared command line, opens the log and the
 * settings profile, sets up network, modules, capture and encoder, then hands over to RunMainLoop
 * and finally Shutdown. Requests reach the loop through shared marks and codes (StopMark,
 * StartMark, RestartCode, ExitFlag) that it reads once per cycle. Command-line options travel by
 * way of the profile, so they must be written there before the parts that read it are initialised.
 */
#include "encoder/core/encoder_main.h"

#include <cstring>

#include "encoder/control/front_panel.h"
#include "encoder/core/command_line.h"
#include "encoder/core/cpu_features.h"
#include "encoder/core/log.h"
#include "encoder/core/module.h"
#include "encoder/core/profile.h"
#include "encoder/core/setting_commands.h"
#include "encoder/core/stream_control.h"
#include "encoder/core/sysutil.h"
#include "encoder/core/text.h"
#include "encoder/core/version.h"
#include "encoder/kernels/kernel_install.h"
#include "encoder/net/net_layer.h"
#include "encoder/pipeline/pipeline.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/signals.h"
#include "platform/thread.h"

namespace {

#define MAIN_LOG(level, ...) LogPrint(level, AppTimeMs(), "MAIN", __VA_ARGS__)

// Held in a writable global so the compiler cannot fold the conversion.
volatile double roundingProbe = 0.9;
// A non-zero value makes EncoderMain give up before it takes the application lock.
unsigned comResult = 0;

// Early failures end the program with this status, so whoever started it
// sees that it did not run.
constexpr int kStartupFailed = 1;

ProfileSection* S() { return ProfileGlobal(); }

// Carried from one status refresh to the next within a single RunMainLoop call; lastRefresh is in
// MultimediaTimeMs milliseconds.
struct LoopState {
    bool refreshStarted = false;
    uint32_t lastRefresh = 0;
    int8_t spinner = 0;
    int lastFrames = 0;
};

// Shows the address and input format while offline, and bitrate, quality and queue figures while
// sending. The marker is changed before each step, so the last number set tells which step was
// entered.
void RefreshStatusLines(LoopState& st) {
    static const char* const modeNames[] = {"IP", "T1", "ASI"};
    static const char spin[] = {'|', '/', '-', '+'};
    if (OfflineFlag.load()) {
        SetMainLoopMarker(21);
        char address[64];
        int flag = 0;
        GetPrimaryAddressText(0, address, &flag);
        if (std::strlen(address) < 14) LcdPrintLine1("IP %s", address);
        else LcdPrintLine1("%s", address);
        VideoFormat f;
        CaptureGetInputFormat(&f);
        if (f.width && f.height && f.rate) LcdPrintLine2("%ux%u STOP", f.width, f.height);
        else LcdPrintLine2("NO SIGNAL STOP");
        return;
    }
    SetMainLoopMarker(22);
    const int frames = CaptureFrameCount();
    // The '$' stays when no frame arrived since the last refresh; a moving spinner means capture
    // is delivering.
    char mark = '$';
    if (frames != st.lastFrames) {
        // Masking with 3 keeps the index in 0 to 3 even when the 8-bit counter wraps to negative:
        // 127 gives 3, and the following -128 gives 0.
        mark = spin[st.spinner & 3];
        ++st.spinner;
    }
    st.lastFrames = frames;
    SetMainLoopMarker(23);
    int q1 = 0, q2 = 0;
    VideoEncoderQuality(&q1, &q2);
    const int mode = NetworkMode.load();
    // A mode outside the table falls back to "IP" instead of reading past it. The division by 1024
    // turns a bitrate of 3072 into "3.0M".
    LcdPrintLine1("%s %1.1fM QC=%d,%d", mode >= 0 && mode <= 2 ? modeNames[mode] : "IP",
                  NET_GetCurrentBitrate() / 1024.0, q1, q2);
    SetMainLoopMarker(24);
    LcdPrintLine2("%s%cV=%d,%d", VideoSizeText(StreamVideoFormat()), mark, CaptureQueueDepth(),
                  CaptureDroppedFrames());
}

// The producers stop first: capture, then encoder, then sending, before the record file and
// network layer are closed. CreateModules and CaptureSystemInit were given the profile, so
// ProfileClose has to stay behind CloseModules and CaptureSystemShutdown.
void Shutdown() {
    // An operator who asks again while the steps run means "now".
    plat::StopSignalsEndAtOnce();
    MAIN_LOG(3, "Encoder close and finalization");
    CaptureStop();
    Encoder_Close();
    EnableNetworkSend = 0;
    CloseRecordFile();
    NET_LayerClose();
    StopModules();
    CaptureClose();
    // The handle is swapped out of the global before it is closed, so whoever reads FrameStatsFile
    // afterwards finds kNoFile and not a closed handle.
    plat::FileClose(FrameStatsFile.exchange(plat::kNoFile));
    EncCloseLCD(0, 1);
    Encoder_Exit();
    CloseModules();
    CaptureSystemShutdown();
    ProfileClose();
}

}  // namespace

// Stop runs before the network menu and start comes last, so a stop and a start pending in the
// same cycle are carried out in that order. During a restart the function returns at once and the
// marks stay set for a later cycle.
void RunScheduledCalls() {
    SetMainLoopMarker(31);
    if (RestartInProgress.load() || AbnState().running.load()) return;
    ABN_RunScheduledCalls();
    if (StopMark.load()) {
        MAIN_LOG(3, "Sheduled call StopStream");
        SetMainLoopMarker(34);
        StopStream();
    }
    if (NetSetupMark.load()) {
        MAIN_LOG(3, "Sheduled call SetUpNetworkMenu");
        SetMainLoopMarker(32);
        SetUpNetworkMenu();
    }
    // A start waits while a restart code is pending; RunMainLoop looks at that code right after
    // this function returns.
    if (StartMark.load() && !RestartCode.load()) {
        MAIN_LOG(3, "Sheduled call StartStream");
        SetMainLoopMarker(33);
        StartStream_Internal();
    }
}

// The ttl argument only feeds the closing log line. The limit that RunCyclesOver tests is set
// beforehand by RunCyclesBegin.
void RunMainLoop(int ttl) {
    LoopState st;
    // The first cycle runs even when the start-up's restart pauses used the
    // cycles up: the scheduled calls and the status lines run once.
    for (int i = 0; (i == 0 || !RunCyclesOver()) && !ExitFlag.load(); ++i, RunCycleDone()) {
        SetMainLoopMarker(1);
        // Sleeping at the head of the cycle means a signal that arrives during the pause is seen
        // before any scheduled call runs.
        if (i > 0) plat::SleepMs(100);
        SetMainLoopMarker(2);
        // A stop request (interrupt, terminate) ends the program the one
        // way it ends: the exit flag, with the watchdog armed.
        if (const int sig = plat::StopSignalReceived()) {
            char reason[48];
            splprintf(reason, sizeof reason, "%s received", plat::SignalName(sig));
            ApplicationExit(reason);
            break;
        }
        RunScheduledCalls();
        const int code = RestartCode.load();
        // This code is obeyed even while AbnState is running, whereas the other codes wait for it
        // to finish. There is no break here: the rest of the cycle still runs and the loop
        // condition ends it.
        if (code == 888) {
            SetMainLoopMarker(5);
            ApplicationExit("Need_Restart_Fast==888");
        } else if (code != 0 && !AbnState().running.load()) {
            SetMainLoopMarker(7);
            MAIN_LOG(4, ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>> Encoder_Need_Restart_Fast received!");
            RestartVideoEncoder(2);
        }
        SetMainLoopMarker(10);
        const uint32_t now = plat::MultimediaTimeMs();
        SetMainLoopMarker(17);
        if (!st.refreshStarted) {
            st.refreshStarted = true;
            // Backdating by 1000 ms makes the first eligible cycle refresh at once. The arithmetic
            // is unsigned, so it also holds when now is below 1000.
            st.lastRefresh = now - 1000;
        }
        // The unsigned difference stays right when the millisecond counter wraps. lastRefresh does
        // not move during a restart, so the lines are renewed soon after it ends.
        if (!RestartInProgress.load() && !AbnState().running.load() && now - st.lastRefresh > 400u) {
            st.lastRefresh = now;
            RefreshStatusLines(st);
        }
        SetMainLoopMarker(25);
    }
    if (!ExitFlag.load() && RunCyclesOver())
        MAIN_LOG(3, "ttl: %d cycles run, the run ends", ttl);
}

// One object for the whole process, created at the first call; its options are there only after
// EncoderMain has called Set.
CommandLine& GlobalCommandLine() {
    static CommandLine line;
    return line;
}

void EncoderMainSetComResultForTest(unsigned result) { comResult = result; }

// Multiplex, address, port and bitrate take the option first, then the stored setting, then the
// built-in default. Most other options touch the profile only when given, so stored values survive
// a start without them.
int ApplyCommandLineOptions(const CommandLine& c) {
    ProfileSection* s = S();
    char text[256];
    char current[256];
    s->SetString("Meta_GPS_X", "");
    s->SetString("Meta_GPS_Y", "");
    s->SetInt("Multiplex", c.GetInt("multiplex", s->GetInt("Multiplex", 2)));
    // Two buffers are needed: current holds the stored value that serves as default while text
    // receives the option.
    s->GetString("DecoderIP", current, "127.0.0.1", sizeof current);
    SetDecoderIP(0, c.GetString("dip", current, text, sizeof text));
    SetUdpPort(c.GetInt("port", s->GetInt("udp_port", 1770)), 0);
    SetTargetBitrateInEffect(c.GetInt("bitrate", s->GetInt("TargetBitrate", 3000)));
    s->GetString("BufferSuze", current, "0.8", sizeof current);
    s->SetString("BufferSuze", current);
    if (c.Has("drm")) s->SetString("Meta_Network1", c.GetString("drm", "corvastel", text, sizeof text));
    if (c.Has("reporter")) s->SetString("Meta_Reporter", c.GetString("reporter", "reporter", text, sizeof text));
    // Order decides when these options are combined: upd overrides kopl, and koplm, coming last,
    // switches UseMPUDP on again.
    if (c.Has("kopl")) s->SetInt("UseMPUDP", 1);
    if (c.Has("upd")) s->SetInt("UseMPUDP", 0);
    if (c.Has("koplm")) {
        s->SetInt("ManualKOPL", c.GetInt("koplm", 1));
        s->SetInt("UseMPUDP", 1);
    }
    static const struct {
        const char* option;
        const char* key;
        int def;
    } ints[] = {{"ack", "MPUDP_ACK_TO", 200},   {"cwndmin", "MPUDP_CWND_MIN", 75}, {"cwndmax", "MPUDP_CWND_MAX", 75},
                {"rttx", "JITTER_RTT_X", 2},    {"j2", "JITTER2_PERCENT", 40}};
    for (const auto& o : ints)
        if (c.Has(o.option)) s->SetInt(o.key, c.GetInt(o.option, o.def));
    if (c.Has("delay")) s->SetString("BufferSuze", c.GetString("delay", "0.8", text, sizeof text));
    static const char* const texts[] = {"int0", "int1", "int2", "int3", "int4", "int5", "int6",
                                        "intskip", "intskip1", "intskip2", "intskip3", "intskip4"};
    for (const char* o : texts)
        if (c.Has(o)) s->SetString(o, c.GetString(o, "none", text, sizeof text));
    if (c.Has("psnr")) PsnrEnabled = 1;
    if (c.Has("proc")) {
        // Appending: statistics of an earlier run are kept, never overwritten
        // in place.
        const char* path = c.GetString("proc", "default.txt", text, sizeof text);
        FrameStatsFile = plat::FileOpenWrite(path, true);
    }
    return c.GetInt("ttl", 0);
}

int EncoderMain(int argc, char** argv) {
    // Converting 0.9 to int must cut to 0; a build that rounds would yield 1 and is refused.
    if (static_cast<int>(roundingProbe) != 0) {
        MAIN_LOG(5, "COMPILER ROUNDING ERROR!!. CHECK COMPILATION OPTIONS");
        return kStartupFailed;
    }
    if (!plat::InstallStopSignals()) MAIN_LOG(4, "Stop signals keep their default action");
    CommandLine& line = GlobalCommandLine();
    line.Set(argc, argv);
    char text[512];
    if (line.Has("logfile")) LogOpenFile(line.GetString("logfile", "logfile.txt", text, sizeof text), 0);
    MAIN_LOG(3, "\n\n----------------------------------------------------------------");
    MAIN_LOG(3, "%s (%s) built %s %s version %s", GetVersionNumber() < 4.0f ? "Brannock" : "Caddlow",
             BuildIdentityText(), __DATE__, __TIME__, GetVersionText());
    if (!CheckAvxSupport()) return kStartupFailed;
    if (comResult != 0) {
        MAIN_LOG(3, "Initialization of COM failed - result = %08x.", comResult);
        return kStartupFailed;
    }
    ApplicationLock();
    MAIN_LOG(3, "Initializing Application...");

    char xml[321] = "";
    if (line.Has("xml")) {
        // A cut name would be another file: the user's settings ignored and
        // defaults stored under the cut name. Refused, as a failed start.
        const char* given = line.GetString("xml", "", nullptr, 0);
        if (*given && plat::ExpandEnvironment(given, xml, sizeof xml) == 0) {
            MAIN_LOG(5, "Settings file name \"%s\" longer than %u characters, refused", given,
                     static_cast<unsigned>(sizeof xml - 1));
            return kStartupFailed;
        }
    }
    const bool humanReadable = argc > 0 && argv[0] && std::strcmp(argv[0], "./encoder") == 0;
    ProfileInit(nullptr, xml[0] ? xml : "settings.xml", "KV_HD_ENCODER", humanReadable);
    // The profile can name a log file only once it is loaded, so this second chance comes after
    // ProfileInit. A name on the command line wins.
    if (!line.Has("logfile")) {
        char logFile[256];
        S()->GetString("LogFile", logFile, "", sizeof logFile);
        if (logFile[0]) LogOpenFile(logFile, 0);
    }
    if (line.Has("avcheck")) AvCheckValue = line.GetInt("avcheck", -1);
    if (NET_LayerInit() != 0) return kStartupFailed;

    CreateModules(S(), &line);
    PixelKernelsInit();
    ApplyCodecGeneration();
    MAIN_LOG(3, "System    PID %i", static_cast<int>(plat::CurrentProcessId()));
    // Runs before CaptureSystemInit and Encoder_Init, so the profile handed to capture already
    // carries the options.
    const int ttl = ApplyCommandLineOptions(line);
    RunCyclesBegin(ttl);
    NET_SetStreamId(0);
    NetworkMode = 0;
    S()->SetInt("Network", 0);
    CaptureSystemInit(S());
    Encoder_Init();
    LcdMenuInit();
    EncInitLCD();
    StartModules();

    MAIN_LOG(3, "Starting Encoder");
    EnableNetworkSend = 2;
    // Sending starts by itself unless EnableAutoStart is 0 or a pull stream is enabled. With the
    // default and no pull stream this gives 1, OfflineFlag becomes 0 and RestartVideoEncoder gets
    // 1.
    EnableNetworkSend = S()->GetInt("EnableAutoStart", 1) != 0 && !PullStreamIsEnabled() ? 1 : 0;
    OfflineFlag = EnableNetworkSend.load() ? 0 : 1;
    RestartVideoEncoder(EnableNetworkSend.load());

    RunMainLoop(ttl);
    Shutdown();
    return 0;
}
