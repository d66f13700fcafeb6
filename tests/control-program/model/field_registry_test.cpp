// The global field list, the groups and the one-time set-up.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "control-program/model/coding_fields.h"
#include "control-program/model/field_registry.h"
#include "control-program/model/input_monitor_fields.h"
#include "control-program/model/network_fields.h"
#include "control-program/model/status_fields.h"

namespace {

// Turns a field list into its ids so that order and content can be compared as plain strings. A
// null list gives an empty result, which matters because group lookups return null when no group
// matches. The tests around it pin down the global list, the full set of field objects, the lists
// picked by group bits and the lookup by id. They all work on shared tables, so the order of
// entries and the one-time set-up are part of what is checked.
std::vector<std::string> Ids(const FieldList* list) {
    std::vector<std::string> ids;
    if (list)
        for (const PresetField* f : *list) ids.push_back(f->fieldId);
    return ids;
}

// Order and repeats are deliberate parts of the expectation: "dropEnc" and "abn_status" each
// appear twice. Adding or moving a field in the global list means changing this text as well.
TEST(FieldRegistry, GlobalListHoldsItsIdsInOrder) {
    const std::vector<std::string> expected = {
        "TargetBitrate", "FrameRate", "KeyFrame", "VBR", "FEC", "ColorSpace", "NativeColorSpace", "BitDepth",
        "Resolution", "AudioCodec", "AudioChannels", "SampleRate", "kopl-use", "kopl-manual", "kopl-cwnd",
        "kopl-cwndmin", "kopl-cwndmax", "kopl-ackto", "kopl-sndto", "kopl-rttm", "kopl-jitter2p", "kopl-maxbrt",
        "PreferQuality", "PreferQualityI", "PreferQualityP", "Deinterlace", "RecycleIntra", "MinmaxFilter",
        "SoftFilter", "ODCT", "decoderIP", "port", "ttl", "packetsize", "stuffing", "shuffle", "Meta_Slug",
        "Meta_Location", "Meta_Reporter", "Meta_Producer", "Meta_Network1", "DynamicRes", "DynamicStatus",
        "Watermark", "PreviewOverlay", "inputsignal", "cnetworkmode", "cur_bitrate", "isStreaming", "isRecording",
        "abn_status", "sdi_error", "dropCapture", "dropEnc", "dropEnc", "frame_delay", "cshuffle", "cbuffer",
        "cbytes", "sent_packets", "captureDolbyRaw", "dolbyInfoPresent", "c_packetsize", "c_decoderIP",
        "c_decoderIP2", "c_encoderIP", "c_encoderIP2", "c_decoderMyIP", "is_kopl", "crypt_mode", "crypt_key",
        "version", "build_date", "multiplex", "abn_maxb", "abn_time", "abn_avg", "abn_useabn", "abn_status",
        "abn_bitrate", "abn_max_delay", "abn_min_bitrate", "NetworkTestMaxMs", "force2ch", "restart_sync_loss",
        "dummy", "AudioInput", "VideoInput", "ForceNoMeta", "dolby_vs_output", "vemo_video", "vemo_decip",
        "vemo_frate", "vemo_profi", "vemo_fec", "vemo_vbr", "vemo_laten", "vemo_audio", "vemo_jitt1", "vemo_jitt2",
        "vemo_port", "vemo_field", "vemo_cover", "vemo_dolby_vsout", "vemo_crypt", "vemo_drm", "vemo_title",
        "vemo_locat", "vemo_repor", "vemo_produ", "vemo_bitra", "vemo_buffer", "vemo_lost", "vemo_recvd", "LUT_3D",
        "LUT_3D1", "LUT_3D2", "LUT_1D", "LUT_FC", "ipmode", "ipmode_ro", "AudioPassThrough", "DisableDownmix",
        "DownmixForce", "DownmixType", "AudioPassLevel", "ForceResolution", "ForceFPS", "ForceLaced",
        "OutputScaling", "DownmixType2", "ForceRGB", "downconvertHD", "space", "capRange", "capMatrix", "p2p_pull",
        "p2p_port", "p2p_timeout", "p2p_lifetime", "p2p_drm", "CDIMonState", "CDIMonIP", "CDIMonPort",
        "CDIMonDriver", "CDIMonStatus", "CDILocalIP", "CDIAudCHs", "CDIColSpc", "BMDMonState", "BMDMonStatus",
        "sdi_output", "sdi_out_bits", "force_rgb", "HDR_OVER_HDMI"};
    const FieldList& list = GlobalFieldList();
    EXPECT_EQ(Ids(&list), expected);
    // A set of pointers folds repeated entries, so the 153 counts objects and not list positions.
    const std::set<const PresetField*> objects(list.begin(), list.end());
    EXPECT_EQ(objects.size(), 153u);
    // Each id must lead back to the very same object. Two different objects sharing an id would
    // fail here, since a lookup can return only one of them.
    for (const PresetField* f : objects) EXPECT_EQ(FindFieldById(f->fieldId), f) << f->fieldId;
}

// Covers all field objects, not just those in the global list, and therefore has a larger count.
// Equal sizes for the list and the id set prove that no id is used twice.
TEST(FieldRegistry, TablesHold187FieldsWithDistinctIds) {
    const FieldList& all = AllFieldObjects();
    EXPECT_EQ(all.size(), 187u);
    std::set<std::string> ids;
    for (const PresetField* f : all) ids.insert(f->fieldId);
    EXPECT_EQ(ids.size(), 187u);
    EXPECT_EQ(all.front()->fieldId, "dummy");
    EXPECT_EQ(all.back()->fieldId, "capMatrix");
}

TEST(FieldRegistry, GroupsListTheirFields) {
    InitFieldTables();
    // Groups are chosen by bits, here bit 10. The caller owns the returned list, but the fields it
    // points to belong to the tables.
    const std::unique_ptr<FieldList> status = FieldListForGroups(1u << 10);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->size(), 20u);
    EXPECT_EQ(status->front()->fieldId, "inputsignal");
    EXPECT_EQ(status->back()->fieldId, "is_kopl");
    // A bit without a group gives null, not an empty list, and so does a mask of 0; callers have
    // to test the pointer.
    EXPECT_EQ(FieldListForGroups(1u << 11), nullptr);
    EXPECT_EQ(FieldListForGroups(0), nullptr);
    // Bits 0 and 5 together. The lists are joined without removing repeats, so Resolution stands
    // at position 0 and again at position 19.
    const std::unique_ptr<FieldList> twice = FieldListForGroups(1u | (1u << 5));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->size(), 35u);
    const std::vector<std::string> ids = Ids(twice.get());
    EXPECT_EQ(ids[0], "Resolution");
    EXPECT_EQ(ids[19], "Resolution");
    // Ids copies the strings, so the temporary list may be destroyed at the end of this statement.
    // Bits 1 and 3 are combined, with the metadata fields after the network ones.
    const std::vector<std::string> networkThenMetadata = Ids(FieldListForGroups(2u | 8u).get());
    ASSERT_EQ(networkThenMetadata.size(), 14u);
    EXPECT_EQ(networkThenMetadata.front(), "TargetBitrate");
    EXPECT_EQ(networkThenMetadata[9], "Meta_Network1");
    // Bit 8 has a group but no name, so every named group leaves it out.
    EXPECT_EQ(Ids(FieldListForGroups(1u << 8).get()), std::vector<std::string>{"PreviewOverlay"});
    const auto& names = FieldGroupNames();
    EXPECT_EQ(names.size(), 23u);
    // Two names may stand for the same mask, so the number of names does not tell the number of
    // groups.
    EXPECT_EQ(names.at("ver"), names.at("version"));
    EXPECT_EQ(names.at("vemo_info"), 1u << 17);
    EXPECT_EQ(Ids(FieldListForGroups(names.at("vemo_info")).get()).size(), 24u);
    EXPECT_EQ(FieldGroups().size(), 24u);
}

// Lookup is by exact id and within the global list alone. "watermark" fails because of its small
// letter, and "Genlock" fails because the global list does not hold it.
TEST(FieldRegistry, LookupsFindOnlyTheGlobalList) {
    EXPECT_EQ(FindFieldById("Watermark"), &CodingTable().watermark);
    EXPECT_EQ(FindFieldById("Meta_KitName"), nullptr);
    EXPECT_EQ(FindFieldById("Genlock"), nullptr);
    EXPECT_EQ(FindFieldById("watermark"), nullptr);
    EXPECT_EQ(FindFieldById("dropEnc"), &EncoderStatusTable().dropEnc);
}

// Proves that a second InitFieldTables call writes nothing: the hint is changed by hand, the call
// is repeated, and the change must survive.
TEST(FieldRegistry, SetUpHappensOnce) {
    InitFieldTables();
    NetworkFields& n = NetworkTable();
    EXPECT_EQ(n.koplAckTo.hintText, "ms; Acknowledgement timeout");
    EXPECT_EQ(InputMonitorTable().p2pLifetime.hintText, "hour");
    EXPECT_TRUE(EncoderStatusTable().metaKitName.allowEmptyAnswer);
    EXPECT_FALSE(EncoderStatusTable().cbuffer.allowEmptyAnswer);
    EXPECT_TRUE(InputMonitorTable().cryptKey.secret);
    n.koplAckTo.hintText = "changed";
    InitFieldTables();
    EXPECT_EQ(n.koplAckTo.hintText, "changed");
    // The original hint goes back because the table outlives this test; a repeated run in the same
    // process would otherwise fail at the first hint check.
    n.koplAckTo.hintText = "ms; Acknowledgement timeout";
    EXPECT_EQ(LutKindNames()[3], "False Color");
}

}  // namespace
