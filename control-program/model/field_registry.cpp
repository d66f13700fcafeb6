/*
 * Joins the nine field tables into lists and lookups, and installs the behaviour that single
 * fields need beyond their table rows. A group mask is resolved bit by bit to ids, and each id is
 * looked up in the global list, which yields pointers to the tables' own objects. The lists do not
 * own these objects. InitFieldTables has to run before hooks and flags are relied on, because the
 * lookups build the lists but do not install the set-up.
 */
#include "control-program/model/field_registry.h"

#include <mutex>

#include "control-program/model/coding_fields.h"
#include "control-program/model/decimal_text.h"
#include "control-program/model/decoder_network_fields.h"
#include "control-program/model/decoder_output_fields.h"
#include "control-program/model/decoder_status_fields.h"
#include "control-program/model/downmix_lut_fields.h"
#include "control-program/model/input_monitor_fields.h"
#include "control-program/model/network_fields.h"
#include "control-program/model/state_fields.h"
#include "control-program/model/status_fields.h"

namespace {

// Order matters: FindFieldById returns the first object whose id matches. Objects left out, such
// as o.genlock, o.standbyDelay and e.metaKitName, cannot be reached by id or group, but through
// their table or AllFieldObjects.
FieldList BuildGlobalList() {
    StateFields& s = StateTable();
    EncoderStatusFields& e = EncoderStatusTable();
    CodingFields& c = CodingTable();
    NetworkFields& n = NetworkTable();
    DecoderOutputFields& o = DecoderOutputTable();
    DecoderNetworkFields& dn = DecoderNetworkTable();
    DecoderStatusFields& d = DecoderStatusTable();
    InputMonitorFields& i = InputMonitorTable();
    DownmixLutFields& l = DownmixLutTable();
    // "dropEnc" and "abn_status" stand twice; both name the one object.
    return {&n.targetBitrate, &c.frameRate, &c.keyFrame, &n.vbr, &n.fec, &c.colorSpace, &c.nativeColorSpace,
            &c.bitDepth, &c.resolution, &c.audioCodec, &c.audioChannels, &c.sampleRate, &n.koplUse, &n.koplManual,
            &n.koplCwnd, &n.koplCwndMin, &n.koplCwndMax, &n.koplAckTo, &n.koplSndTo, &n.koplRttm, &n.koplJitter2p,
            &n.koplMaxBrt, &c.preferQuality, &c.preferQualityI, &c.preferQualityP, &c.deinterlace, &c.recycleIntra,
            &c.minmaxFilter, &c.softFilter, &c.odct, &n.decoderIP, &n.port, &n.ttl, &n.packetsize, &n.stuffing,
            &n.shuffle, &e.metaSlug, &e.metaLocation, &e.metaReporter, &e.metaProducer, &e.metaNetwork1,
            &c.dynamicRes, &c.dynamicStatus, &c.watermark, &c.previewOverlay, &s.inputsignal, &s.cnetworkmode,
            &s.curBitrate, &s.isStreaming, &s.isRecording, &s.abnStatus, &e.sdiError, &e.dropCapture, &e.dropEnc,
            &e.dropEnc, &e.frameDelay, &e.cshuffle, &e.cbuffer, &e.cbytes, &e.sentPackets, &e.captureDolbyRaw,
            &e.dolbyInfoPresent, &e.cPacketsize, &e.cDecoderIP, &e.cDecoderIP2, &e.cEncoderIP, &e.cEncoderIP2,
            &e.cDecoderMyIP, &e.isKopl, &i.cryptMode, &i.cryptKey, &e.version, &e.buildDate, &n.multiplex,
            &n.abnMaxb, &n.abnTime, &n.abnAvg, &n.abnUseabn, &s.abnStatus, &n.abnBitrate, &n.abnMaxDelay,
            &n.abnMinBitrate, &n.networkTestMaxMs, &n.force2ch, &c.restartSyncLoss, &s.dummy, &i.audioInput,
            &i.videoInput, &o.forceNoMeta, &o.dolbyVsOutput, &d.vemoVideo, &d.vemoDecip, &d.vemoFrate, &d.vemoProfi,
            &d.vemoFec, &d.vemoVbr, &d.vemoLaten, &d.vemoAudio, &d.vemoJitt1, &d.vemoJitt2, &d.vemoPort,
            &d.vemoField, &d.vemoCover, &d.vemoDolbyVsout, &d.vemoCrypt, &d.vemoDrm, &d.vemoTitle, &d.vemoLocat,
            &d.vemoRepor, &d.vemoProdu, &d.vemoBitra, &d.vemoBuffer, &d.vemoLost, &d.vemoRecvd, &l.lut3D, &l.lut3D1,
            &l.lut3D2, &l.lut1D, &l.lutFC, &dn.ipmode, &dn.ipmodeRo, &o.audioPassThrough, &o.disableDownmix,
            &o.downmixForce, &l.downmixType, &l.audioPassLevel, &l.forceResolution, &l.forceFPS, &l.forceLaced,
            &l.outputScaling, &l.downmixType2, &l.forceRGB, &i.downconvertHD, &l.space, &l.capRange, &l.capMatrix,
            &i.p2pPull, &i.p2pPort, &i.p2pTimeout, &i.p2pLifetime, &i.p2pDrm, &i.cdiMonState, &i.cdiMonIP,
            &i.cdiMonPort, &i.cdiMonDriver, &i.cdiMonStatus, &i.cdiLocalIP, &i.cdiAudCHs, &i.cdiColSpc,
            &i.bmdMonState, &i.bmdMonStatus, &o.sdiOutput, &o.sdiOutBits, &o.forceRgb, &o.hdrOverHdmi};
}

// Resolution values 0 to 3 go to the encoder as 3 to 0; 200 and above mean
// the value less 200 with down-conversion on.
std::string ResolutionSetCommand(int v) {
    // The 200 comes off first, so that 201 and 1 both reverse to 2; values outside 0 to 3 are not
    // reversed, so 5 and 205 both go out as 5.
    const int w = v >= 200 ? v - 200 : v;
    const int sent = (w >= 0 && w <= 3) ? 3 - w : w;
    return "set::resolution::" + std::to_string(sent);
}

// Splits one stored value into its two settings: 201 gives "set::resolution::2", "msleep:50" and
// "set::downconvert::1", while 1 gives the same first two and "set::downconvert::0".
std::vector<std::string> ResolutionSetCommands(int v) {
    return {ResolutionSetCommand(v), "msleep:50", v < 200 ? "set::downconvert::0" : "set::downconvert::1"};
}

// Undoes the reversal of ResolutionSetCommand, since 3 - (3 - n) is n: a sent 2 reads back as 1.
// The answer carries no down-conversion, so the added 200 does not come back.
int ResolutionAnswer(const std::string& answer, const PresetField* field, int fallback) {
    int n = 0;
    // An unreadable answer falls back to the field's default, or to -1 when there is no field to
    // ask.
    if (!ReadDecimalInt(answer, n)) return field ? field->DefaultInt(fallback) : -1;
    return (n >= 0 && n <= 3) ? 3 - n : n;
}

// Values 0, 1 and 2 map to actions 4012, 4013 and 4014; any other value yields an empty string.
std::string GenlockSetCommand(int v) {
    if (v < 0 || v > 2) return "";
    return "set::action::" + std::to_string(4012 + v);
}

// Gives the same 0 to 2 that GenlockSetCommand takes. The match is exact and case-sensitive; other
// text, an empty answer included, reads as 0.
int GenlockAnswer(const std::string& answer, const PresetField*, int) {
    if (answer == "REF") return 1;
    if (answer == "INP1") return 2;
    return 0;
}

std::string StandbyDelaySetCommand(int v) {
    // The decoder's steps are 1 to 30 seconds; any other delay (60 seconds
    // included) sends the first action.
    static const int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 30};
    // Step 0 stays when no delay matches; a match gives the position counted from 1, so 10 seconds
    // is step 4 and sends 5303 + 4 = 5307.
    int step = 0;
    // The bound 8 is the length of kDelays and has to change with it.
    for (int k = 0; k < 8; ++k)
        if (kDelays[k] == v) step = k + 1;
    return "set::action::" + std::to_string(5303 + step);
}

// The answer as a number without a validity test.
int PlainNumberAnswer(const std::string& answer, const PresetField* field, int fallback) {
    int n = 0;
    if (ReadDecimalInt(answer, n)) return n;
    return field ? field->DefaultInt(fallback) : -1;
}

// Writes flags, hints and hooks straight into the table objects. Members are named directly, so
// fields outside the global list, such as o.genlock, are set up as well.
void InstallFieldSetup() {
    EncoderStatusFields& e = EncoderStatusTable();
    CodingFields& c = CodingTable();
    NetworkFields& n = NetworkTable();
    DecoderOutputFields& o = DecoderOutputTable();
    InputMonitorFields& i = InputMonitorTable();
    DownmixLutFields& l = DownmixLutTable();
    StateFields& s = StateTable();

    // The braced list needs one common pointer type, so a field of a derived class must be cast to
    // PresetField*, as e.metaKitName is.
    for (PresetField* f : {&e.metaSlug, &e.metaLocation, &e.metaProducer, &e.metaReporter, &e.metaNetwork1,
                           static_cast<PresetField*>(&e.metaKitName), &l.lut3D, &l.lut3D1, &l.lut3D2, &l.lut1D,
                           &l.lutFC, &i.p2pDrm, &i.cdiMonIP, &i.cdiMonDriver})
        f->allowEmptyAnswer = true;
    // The LUT fields hold file paths, which may contain a colon or percent sign; the two flags
    // cover the two directions.
    for (PresetField* f : {&l.lut3D, &l.lut3D1, &l.lut3D2, &l.lut1D, &l.lutFC}) {
        f->decodeAnswer = true;
        f->encodeValue = true;
    }
    // Each hint starts with the unit; a semicolon and an explanation follow where there is one.
    n.koplCwnd.hintText = "packets; Maximum packets in flight for all interfaces";
    n.koplCwndMin.hintText = "packets; Minimum window size for an interface";
    n.koplCwndMax.hintText = "packets; Maximum window size for an interface";
    n.koplAckTo.hintText = "ms; Acknowledgement timeout";
    n.koplSndTo.hintText = "ms; How long interface is to wait before switching to ping/echo mode";
    n.koplRttm.hintText = "times; Number of times a packet is resent";
    n.koplJitter2p.hintText = "percent; 0 - no prebuffer, 100 - twice delay";
    n.koplMaxBrt.hintText = "percent; Total bandwidth including resent packets";
    i.p2pTimeout.hintText = "sec";
    i.p2pLifetime.hintText = "hour";

    // The set hooks and the answer hook reverse the same range, so they have to be changed
    // together or a stored value would read back as a different one.
    c.resolution.setCommandHook = ResolutionSetCommand;
    c.resolution.setCommandListHook = ResolutionSetCommands;
    c.resolution.answerHook = ResolutionAnswer;
    o.genlock.fixedGetCommand = "get::action::4010";
    o.genlock.answerHook = GenlockAnswer;
    o.genlock.setCommandHook = GenlockSetCommand;
    o.standbyDelay.fixedGetCommand = "get::action::4036";
    o.standbyDelay.answerHook = PlainNumberAnswer;
    o.standbyDelay.setCommandHook = StandbyDelaySetCommand;
    s.dummy.localOnly = true;
    i.downconvertHD.answerHook = PlainNumberAnswer;
}

}  // namespace

// Concurrent callers wait until the set-up is complete, and a call that ends in an exception
// leaves it to be tried again. The two group maps are called only to build them early.
void InitFieldTables() {
    static std::once_flag done;
    std::call_once(done, [] {
        FieldGroups();
        FieldGroupNames();
        InstallFieldSetup();
    });
}

const FieldList& GlobalFieldList() {
    static const FieldList list = BuildGlobalList();
    return list;
}

// Joins the tables' own lists in a fixed order of tables, so an object appears here even when
// BuildGlobalList leaves it out.
const FieldList& AllFieldObjects() {
    static const FieldList all = [] {
        FieldList out;
        for (const FieldList* t : {&StateTableFields(), &EncoderStatusTableFields(), &CodingTableFields(),
                                   &NetworkTableFields(), &DecoderOutputTableFields(), &DecoderNetworkTableFields(),
                                   &DecoderStatusTableFields(), &InputMonitorTableFields(), &DownmixLutTableFields()})
            out.insert(out.end(), t->begin(), t->end());
        return out;
    }();
    return all;
}

// Keys are bit numbers of the group mask; 11, 16 and 18 have no group. Ids must match a fieldId of
// the global list exactly, because FieldListForGroups silently drops an unknown one.
const std::map<int, std::vector<std::string>>& FieldGroups() {
    static const std::map<int, std::vector<std::string>> groups = {
        {0, {"Resolution", "ColorSpace", "NativeColorSpace", "KeyFrame", "BitDepth", "FrameRate", "PreferQuality",
             "PreferQualityI", "PreferQualityP", "Deinterlace", "MinmaxFilter", "SoftFilter", "ODCT", "RecycleIntra",
             "DynamicStatus", "DynamicRes", "AudioCodec", "AudioChannels", "SampleRate"}},
        {1, {"TargetBitrate", "VBR", "stuffing", "decoderIP", "port", "ttl", "packetsize", "FEC", "shuffle"}},
        {2, {"AudioInput", "VideoInput"}},
        {3, {"Meta_Network1", "Meta_Slug", "Meta_Location", "Meta_Reporter", "Meta_Producer"}},
        {4, {"kopl-use", "kopl-manual", "kopl-cwnd", "kopl-cwndmin", "kopl-cwndmax", "kopl-ackto", "kopl-sndto",
             "kopl-rttm", "kopl-jitter2p", "kopl-maxbrt"}},
        {5, {"Resolution", "ColorSpace", "NativeColorSpace", "KeyFrame", "RecycleIntra", "BitDepth", "FrameRate",
             "PreferQuality", "PreferQualityI", "PreferQualityP", "Deinterlace", "MinmaxFilter", "SoftFilter", "ODCT",
             "DynamicStatus", "DynamicRes"}},
        {6, {"AudioCodec", "AudioChannels", "SampleRate"}},
        {7, {"AudioInput", "VideoInput"}},
        {8, {"PreviewOverlay"}},
        {9, {"crypt_mode", "crypt_key"}},
        {10, {"inputsignal", "cnetworkmode", "cur_bitrate", "isStreaming", "isRecording", "abn_status", "sdi_error",
              "dropCapture", "dropEnc", "frame_delay", "cshuffle", "cbuffer", "cbytes", "sent_packets", "c_packetsize",
              "c_decoderIP", "c_decoderIP2", "c_encoderIP", "c_encoderIP2", "is_kopl"}},
        {12, {"version", "build_date", "c_encoderIP"}},
        {13, {"kopl-use"}},
        {14, {"kopl-manual", "kopl-cwnd", "kopl-cwndmin", "kopl-cwndmax", "kopl-ackto", "kopl-sndto", "kopl-rttm",
              "kopl-jitter2p", "kopl-maxbrt"}},
        {15, {"multiplex"}},
        {17, {"vemo_video", "vemo_decip", "vemo_frate", "vemo_profi", "vemo_fec", "cshuffle", "vemo_vbr", "vemo_audio",
              "vemo_jitt1", "vemo_jitt2", "vemo_port", "vemo_field", "vemo_cover", "vemo_dolby_vsout", "vemo_crypt",
              "ipmode_ro", "vemo_title", "vemo_locat", "vemo_repor", "vemo_produ", "vemo_bitra", "vemo_buffer",
              "vemo_lost", "vemo_recvd"}},
        {19, {"AudioPassThrough", "DisableDownmix", "DownmixForce", "DownmixType", "AudioPassLevel"}},
        {20, {"ForceResolution", "ForceFPS", "ForceLaced", "OutputScaling"}},
        {21, {"DisableDownmix", "DownmixType2"}},
        {22, {"ForceResolution", "ForceFPS", "ForceLaced", "OutputScaling", "DisableDownmix", "DownmixForce",
              "DownmixType"}},
        {23, {"LUT_3D1", "LUT_3D2", "LUT_1D", "LUT_FC"}},
        {24, {"p2p_port", "p2p_drm", "p2p_lifetime", "p2p_timeout"}},
        {25, {"CDIMonState", "CDIMonIP", "CDIMonPort", "CDILocalIP", "CDIAudCHs", "CDIColSpc", "CDIMonStatus"}},
        {26, {"BMDMonState", "sdi_output", "sdi_out_bits", "HDR_OVER_HDMI", "BMDMonStatus"}},
    };
    return groups;
}

// Turns bit numbers into masks that can be combined with |: "codec" is 1, "network" 2, both
// together 3. Groups 7 and 8 have no name here and are reached by their bits.
const std::map<std::string, uint32_t>& FieldGroupNames() {
    static const std::map<std::string, uint32_t> names = [] {
        const std::pair<const char*, int> bits[] = {
            {"codec", 0},          {"network", 1},      {"inputs", 2},       {"metadata", 3},
            {"transport", 4},      {"video", 5},        {"audio", 6},        {"encryption", 9},
            {"status", 10},        {"version", 12},     {"ver", 12},         {"usekopl", 13},
            {"kopl", 14},          {"udp", 15},         {"vemo_info", 17},   {"audio_source_conf", 19},
            {"dec_ov_video", 20},  {"dec_ov_audio", 21}, {"dec_ov_video_audio", 22}, {"lut_conf", 23},
            {"p2p_conf", 24},      {"cdimon_conf", 25}, {"bmdmon_conf", 26}};
        std::map<std::string, uint32_t> out;
        for (const auto& [name, bit] : bits) out[name] = 1u << bit;
        return out;
    }();
    return names;
}

// Resolves the ids of each set group through FindFieldById. Mask 0x804 has bits 2 and 11: bit 2
// gives AudioInput and VideoInput, bit 11 has no group and adds nothing. The caller owns the
// returned list but not the fields in it.
std::unique_ptr<FieldList> FieldListForGroups(uint32_t mask) {
    auto list = std::make_unique<FieldList>();
    const auto& groups = FieldGroups();
    for (int bit = 0; bit < 32; ++bit) {
        if (!(mask & (1u << bit))) continue;
        const auto it = groups.find(bit);
        if (it == groups.end()) continue;
        for (const std::string& id : it->second)
            if (PresetField* f = FindFieldById(id)) list->push_back(f);
    }
    // Callers must test for null: a zero mask, a mask of bits without groups or ids that are all
    // unknown end here.
    if (list->empty()) return nullptr;
    return list;
}

// A linear scan with an exact, case-sensitive comparison. The pointer leads to the shared table
// object, so writes through it affect every user.
PresetField* FindFieldById(const std::string& id) {
    for (PresetField* f : GlobalFieldList())
        if (f->fieldId == id) return f;
    return nullptr;
}

// The initial entries equal the labels of the four fields in group 23, in the same order. The
// array is shared, so a replaced name stays for later callers.
std::array<std::string, 4>& LutKindNames() {
    static std::array<std::string, 4> names = {"Look 3D LUT", "Calibration 3D LUT", "Calibration 1D LUT",
                                               "False Color"};
    return names;
}
