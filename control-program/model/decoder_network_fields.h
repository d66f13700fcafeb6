/*
 * Groups a decoder's receive settings in one struct, reached by member through
 * DecoderNetworkTable() or as a list through DecoderNetworkTableFields(). Some rows share their
 * third string, so only the first string tells the rows of this table apart.
 */
#pragma once
// How a decoder receives: plain or multicast, jitter buffers and automatic
// jitter control, the receive port, the pull-stream request, its IP mode.
#include "control-program/model/preset_field.h"

struct DecoderNetworkFields {
    PresetField_SUB_INT decNet{"dec_net", "IP Mode", "dec_net", 0, {{0, "IP"}, {1, "IP Multicast"}}};
    PresetField multicastIP{"MulticastIP", "Multicast IP", "MulticastIP", "127.0.0.1"};
    PresetField_ONOFF autojitter{"autojitter", "Auto Jitter", "network::autojitter", 0};
    PresetField_INT autojitterTo{"autojitter_to", "Timeout (sec)", "autojittertimeout", 0};
    PresetField_INT decJitter{"dec_jitter", "Jitter", "jitter", 0};
    PresetField_INT decJitter2{"dec_jitter2", "Jitter 2", "jitter2", 0};
    // Has the same third string, "jitter", as decJitter, and decNetJitter2 shares "jitter2" with
    // decJitter2; a search by that string alone matches two rows.
    PresetField_INT decNetJitter{"dec_net_jitter", "Jitter", "jitter", 0};
    PresetField_INT decNetJitter2{"dec_net_jitter2", "Jitter 2", "jitter2", 0};
    PresetField_INT decPort{"dec_port", "Port", "port", 1770};
    PresetField_SUB_INT pulldecSv{"pulldec_sv", "Mode", "pulldec_sv", 0, {{0, "Custom"}}};
    PresetField pulldecIpv4{"pulldec_ipv4", "IPv4", "pulldec_ipv4", "127.0.0.1"};
    PresetField_INT pulldecPort{"pulldec_port", "Port", "pulldec_port", 1770};
    PresetField pulldecUser{"pulldec_user", "Login", "pulldec_user", ""};
    PresetField pulldecPwd{"pulldec_pwd", "Password", "pulldec_pwd", ""};
    PresetField pulldecDrm{"pulldec_drm", "Group/DRM", "pulldec_drm", ""};
    PresetField pulldecRep{"pulldec_rep", "Reporter", "pulldec_rep", ""};
    PresetField pulldecProd{"pulldec_prod", "Producer", "pulldec_prod", ""};
    PresetField_SUB_INT ipmode{"ipmode", "IpMode", "IpMode", 0,
                               {{0, "DISABLED"}, {1, "Unicast"}, {2, "Server"}, {3, "Multicast"}, {4, "Session"}}};
    // The read-only twin of ipmode, with the same third string. Keep both lists of pairs equal, or
    // one value would carry two different labels.
    PresetField_SUB_INT_RO ipmodeRo{"ipmode_ro", "IpMode", "IpMode", 0,
                                    {{0, "DISABLED"}, {1, "Unicast"}, {2, "Server"}, {3, "Multicast"}, {4, "Session"}}};

    // Runs after the members above are built, so the mark lands on a finished field. The password
    // is the only row marked here.
    DecoderNetworkFields() { pulldecPwd.secret = true; }
};

DecoderNetworkFields& DecoderNetworkTable();
// Its field objects in table order.
const std::vector<PresetField*>& DecoderNetworkTableFields();
