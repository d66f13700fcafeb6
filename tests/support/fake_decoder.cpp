/*
 * Answers decoder control requests from an in-memory key store, so that tests need no real device.
 * Serve returns the blanket reply if one is set; otherwise it runs Apply on the store and sends a
 * scripted reply or Apply's own answer, then adds any stall. Tests read and change the same state
 * from outside, so both sides take mutex_. Apply and SetKey take no lock themselves and rely on
 * Serve holding it.
 */
#include "tests/support/fake_decoder.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Key and value pairs that the constructor copies into the store. SetKey matches requests against
// the held keys, so a key that itself contains "::" has to be held before a set request can write
// it.
const char* const kSeed[][2] = {
    // Status rows of the info page, in its order.
    {"INFO::VIDEO", "1920x1080"},
    {"INFO::IP", "192.0.2.20"},
    {"INFO::STANDARD", "59.94"},
    {"INFO::PROFILE", "Rec.709"},
    {"INFO::FEC", "10%"},
    {"INFO::SHUFFLE", "1"},
    {"INFO::LATENCY", "ON"},
    {"INFO::AUDIO", "PCM 2ch"},
    {"INFO::JITTER", "200"},
    {"INFO::JITTER2", "100"},
    {"port", "1770"},
    {"OUTPUT::FIELDS", "Progressive"},
    {"codec_version", "5"},
    {"DolbyTunneling", "0"},
    {"EncryptionState", "1"},
    {"IpMode", "1"},
    {"INFO::METADATA::SLUG", "Evening news"},
    {"INFO::METADATA::LOCATION", "Studio 2"},
    {"INFO::METADATA::REPORTER", "A. Reporter"},
    {"INFO::METADATA::PRODUCER", "B. Producer"},
    {"INFO::BITRATE", "12000"},
    {"INFO::BUFFER", "85"},
    {"INFO::LOST", "0"},
    {"INFO::RECOV", "0"},
    {"INFO::LatencyInfo", "120"},
    {"INFO::METADATA::NETWORK1", ""},
    {"audiolevels", "2:180:90"},
    // Encryption.
    {"EncryptionKey", "0123456789abcdef"},
    // Output settings.
    {"standby_video", "0"},
    {"action::4036", "1"},
    {"latency", "0"},
    {"show_audio", "0"},
    {"show_timer", "0"},
    {"SDILink", "0"},
    {"videooutbits", "10"},
    {"forcergb", "0"},
    {"HDR_HDMI", "0"},
    {"ForceNoMeta", "0"},
    {"DolbyUHDonly", "0"},
    {"ForceColorSpace", "0"},
    {"ForceRangeInput", "-1"},
    {"ForceTransFunc", "-1"},
    {"ForceMasterMin", "0.005"},
    {"ForceMasterMax", "500"},
    {"ForceResolution", "0"},
    {"ForceFPS", "0"},
    {"ForceLaced", "0"},
    {"OutputScaling", "0"},
    {"DisableDownmix", "0"},
    {"DownmixForce", "0"},
    {"DownmixType", "0"},
    {"LUT_3d1_file", ""},
    {"LUT_3d2_file", ""},
    {"LUT_1d_file", ""},
    {"LUT_fc_file", ""},
    // Network.
    {"dec_net", "0"},
    {"MulticastIP", "239.1.1.1"},
    {"network::autojitter", "OFF"},
    {"autojittertimeout", "10"},
    {"jitter", "200"},
    {"jitter2", "100"},
    {"IpLiveConn", ""},
    {"IpSession", ""},
};

// "set::action::n": 5303 + step stores the standby delay that
// "get::action::4036" reads (step 1..8: 1, 2, 5, 10, 15, 20, 25, 30 s;
// 0: 60 s).
constexpr int kStandbyDelays[] = {60, 1, 2, 5, 10, 15, 20, 25, 30};

const unsigned char kJpeg[] = {
  0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01,
  0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43,
  0x00, 0x0a, 0x07, 0x07, 0x08, 0x07, 0x06, 0x0a, 0x08, 0x08, 0x08, 0x0b,
  0x0a, 0x0a, 0x0b, 0x0e, 0x18, 0x10, 0x0e, 0x0d, 0x0d, 0x0e, 0x1d, 0x15,
  0x16, 0x11, 0x18, 0x23, 0x1f, 0x25, 0x24, 0x22, 0x1f, 0x22, 0x21, 0x26,
  0x2b, 0x37, 0x2f, 0x26, 0x29, 0x34, 0x29, 0x21, 0x22, 0x30, 0x41, 0x31,
  0x34, 0x39, 0x3b, 0x3e, 0x3e, 0x3e, 0x25, 0x2e, 0x44, 0x49, 0x43, 0x3c,
  0x48, 0x37, 0x3d, 0x3e, 0x3b, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x0a, 0x0b,
  0x0b, 0x0e, 0x0d, 0x0e, 0x1c, 0x10, 0x10, 0x1c, 0x3b, 0x28, 0x22, 0x28,
  0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b,
  0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b,
  0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b,
  0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b, 0x3b,
  0x3b, 0x3b, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x1b, 0x00, 0x30, 0x03,
  0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xff, 0xc4, 0x00,
  0x16, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x04, 0xff, 0xc4, 0x00,
  0x19, 0x10, 0x00, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x61, 0x01, 0x12, 0x51,
  0xff, 0xc4, 0x00, 0x16, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x06,
  0xff, 0xc4, 0x00, 0x19, 0x11, 0x00, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x01,
  0x02, 0x13, 0x61, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11,
  0x03, 0x11, 0x00, 0x3f, 0x00, 0x8c, 0x88, 0x11, 0x0a, 0x48, 0x81, 0x10,
  0xaa, 0xf7, 0x49, 0xcb, 0x93, 0x51, 0x02, 0x21, 0x49, 0x10, 0x22, 0x07,
  0xba, 0x17, 0x26, 0xa2, 0x04, 0x42, 0x92, 0x20, 0x44, 0x0f, 0x74, 0x2e,
  0x51, 0x44, 0x08, 0x86, 0xed, 0x71, 0xc1, 0xae, 0x38, 0x62, 0xda, 0xb1,
  0x77, 0x18, 0x30, 0xa2, 0x04, 0x43, 0x76, 0xb8, 0xe0, 0xd7, 0x1c, 0x0d,
  0x58, 0x63, 0x06, 0x14, 0x40, 0x88, 0x6e, 0xd7, 0x1c, 0x1a, 0xe3, 0x81,
  0xab, 0x0c, 0x60, 0xff, 0xd9
};

// Builds a 24-bit uncompressed bitmap: 54 header bytes, then the rows, each padded to a multiple
// of four bytes as the format demands. A width of 48 gives 144 bytes with no padding, while a
// width of 5 needs 15 and takes 16. For 48 by 27 the file is 54 + 144 * 27 = 3942 bytes.
std::string MakeBmp(int width, int height) {
    const int row = (width * 3 + 3) / 4 * 4;
    const uint32_t dataBytes = static_cast<uint32_t>(row * height);
    std::string b(54 + dataBytes, '\0');
    // Writing byte by byte gives the little-endian order of the format whatever the host's own
    // order is.
    auto put16 = [&](size_t at, uint32_t v) {
        b[at] = static_cast<char>(v & 0xff);
        b[at + 1] = static_cast<char>((v >> 8) & 0xff);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xffff);
        put16(at + 2, v >> 16);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    // The pixels start after the 14-byte file header and the 40-byte info header.
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    // A positive height means that rows are stored bottom up, so y = 0 below is the lowest row of
    // the picture.
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, 24);
    put32(34, dataBytes);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t at = 54 + static_cast<size_t>(y * row + x * 3);
            b[at] = static_cast<char>(200);                   // blue
            // The divisor is the full height, so the ramp stops short of 255: the last of 27 rows
            // gets 26 * 255 / 27 = 245.
            b[at + 1] = static_cast<char>(y * 255 / height);  // green
            b[at + 2] = static_cast<char>(x * 255 / width);   // red
        }
    return b;
}

}  // namespace

const std::string& FakeDecoder::Jpeg() {
    // The length is passed because the data contains zero bytes, at which a string built from the
    // pointer alone would end.
    static const std::string jpeg(reinterpret_cast<const char*>(kJpeg), sizeof kJpeg);
    return jpeg;
}

const std::string& FakeDecoder::Bmp() {
    static const std::string bmp = MakeBmp(48, 27);
    return bmp;
}

// The callback captures this, so the object must stay at one address. The lock keeps the seeding
// from overlapping a Serve call on the peer's thread.
FakeDecoder::FakeDecoder() : peer_([this](const std::string& request) { return Serve(request); }) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& kv : kSeed) store_[kv[0]] = kv[1];
}

std::vector<std::string> FakeDecoder::Requests() const { return RequestsSince(0); }

std::vector<std::string> FakeDecoder::RequestsSince(size_t from) const {
    std::vector<std::string> texts;
    const auto log = peer_.Requests();
    // A start at or past the end of the log gives an empty list.
    for (size_t i = from; i < log.size(); ++i) texts.push_back(log[i].text);
    return texts;
}

int FakeDecoder::Asked(const std::string& request) const {
    int n = 0;
    for (const auto& r : peer_.Requests()) n += r.text == request;
    return n;
}

// A missing key and a key with an empty value both give an empty string; Holds tells them apart.
std::string FakeDecoder::Value(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = store_.find(key);
    return it == store_.end() ? std::string() : it->second;
}

bool FakeDecoder::Holds(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_.count(key) != 0;
}

void FakeDecoder::SetValue(const std::string& key, std::string value) {
    std::lock_guard<std::mutex> lock(mutex_);
    store_[key] = std::move(value);
}

void FakeDecoder::Forget(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    store_.erase(key);
}

// Takes no lock here because Value does, and locking the non-recursive mutex twice would be an
// error. A missing or non-numeric value reads as 0.
int FakeDecoder::IpMode() const { return std::atoi(Value("IpMode").c_str()); }

int FakeDecoder::Restarts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return restarts_;
}

void FakeDecoder::Script(const std::string& request, FakeReply reply, int times) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second script for the same request replaces the first one together with its remaining
    // count.
    scripts_[request] = Canned{std::move(reply), times};
}

void FakeDecoder::ClearScript(const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_.erase(request);
}

void FakeDecoder::AnswerEverything(std::optional<FakeReply> reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    everything_ = std::move(reply);
}

void FakeDecoder::StallEveryAnswer(int ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    stallMs_ = ms;
}

FakeReply FakeDecoder::Serve(const std::string& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    FakeReply reply;
    if (everything_) {
        // This path skips Apply, so requests neither change the store nor use up the count of a
        // script.
        reply = *everything_;
    } else {
        // The store changes even when the answer is scripted.
        const std::string answer = Apply(request);
        auto it = scripts_.find(request);
        if (it != scripts_.end()) {
            reply = it->second.reply;
            // With times = 2 the first request lowers the count to 1 and the second to 0, which
            // removes the script. Zero or a negative count is never lowered, so such a script
            // stays until ClearScript. The reply is copied before the erase destroys it.
            if (it->second.times > 0 && --it->second.times == 0) scripts_.erase(it);
        } else {
            reply = FakeReply::Answer(answer);
        }
    }
    // The stall is added to a first pause that the reply already has. A reply without pieces has
    // nothing to delay.
    if (stallMs_ > 0 && !reply.pieces.empty()) {
        if (reply.pauseMs.empty()) reply.pauseMs.push_back(0);
        reply.pauseMs[0] += stallMs_;
    }
    return reply;
}

// With "INFO::VIDEO" held, "INFO::VIDEO::x" gives that key, where a cut at the first "::" would
// give "INFO". "jitter2::50" does not match the held "jitter", since the text after it is not
// "::". "action::5306" matches no seeded key and falls back to "action", the name that Apply tests
// for.
std::string FakeDecoder::SetKey(const std::string& rest) {
    // The longest held key that the text starts with, "::" and the value;
    // else the text up to the first "::".
    std::string key;
    for (const auto& kv : store_) {
        const std::string& k = kv.first;
        // The prefix test comes first because it proves that the text is at least as long as the
        // key, which the later compare at k.size() needs to stay in range.
        if (k.size() > key.size() && rest.compare(0, k.size(), k) == 0 &&
            (rest.size() == k.size() || rest.compare(k.size(), 2, "::") == 0))
            key = k;
    }
    if (key.empty()) key = rest.substr(0, rest.find("::"));
    return key;
}

// Carries out one request on the store and returns the answer text. The caller must hold mutex_.
std::string FakeDecoder::Apply(const std::string& request) {
    if (request == "getjpg") return Jpeg();
    if (request == "getbmp") return Bmp();
    if (request == "restart") {
        ++restarts_;
        restartingLeft_ = 2;
        // A pending mode of -1 means that none was set since the last restart, and the current one
        // stays.
        if (pendingIpMode_ >= 0) store_["IpMode"] = std::to_string(pendingIpMode_);
        pendingIpMode_ = -1;
        return "result=DONE";
    }
    if (request == "isrestarting") {
        if (restartingLeft_ > 0) {
            --restartingLeft_;
            return "result=1";
        }
        return "result=0";
    }
    if (request == "start" || request == "stop") return "result=DONE";
    if (request.rfind("get::", 0) == 0) {
        auto it = store_.find(request.substr(5));
        return it == store_.end() ? "result=unknown" : "result=" + it->second;
    }
    if (request.rfind("set::", 0) == 0) {
        const std::string rest = request.substr(5);
        const std::string key = SetKey(rest);
        // The 2 skips the "::" after the key. A request that ends at the key or right after the
        // separator stores an empty value.
        const std::string value = rest.size() > key.size() + 2 ? rest.substr(key.size() + 2) : std::string();
        if (key == "IpMode") {
            pendingIpMode_ = std::atoi(value.c_str());
        } else if (key == "action") {
            const int n = std::atoi(value.c_str());
            // The range check keeps the index within the nine delays: 5306 gives index 3 and
            // stores "5", and 5311 gives the last entry, "30". Other action numbers are answered
            // with DONE but change nothing.
            if (n >= 5303 && n <= 5311) store_["action::4036"] = std::to_string(kStandbyDelays[n - 5303]);
        } else {
            store_[key] = value;
        }
        return "result=DONE";
    }
    return "result=unsupported";
}
