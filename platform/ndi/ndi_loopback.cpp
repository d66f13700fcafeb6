// The loopback NDI runtime: the 27 entry points over TCP on 127.0.0.1.
// Senders listen on a port the system chooses and announce themselves by a
// small file in a folder of this user; finders list that folder; receivers
// connect and keep the latest picture of each field type and the sound in a
// queue, which the frame-sync hands out. Nothing leaves the machine.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/ndi/ndi_api.h"
#include "platform/ndi/ndi_wire.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"

#define NDI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Atomic because receiver threads log while a caller may be replacing the function. Null, the
// initial value, drops every message.
std::atomic<NdiLoopbackLogFn> g_log{nullptr};

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(int level, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Text longer than 511 characters is cut, since vsnprintf keeps the last byte for the
    // terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The pointer is loaded once, so the null test and the call see the same function even if it
    // is changed in between.
    if (NdiLoopbackLogFn f = g_log.load()) f(level, text);
}

// Senders and finders each work out the folder here, so two processes meet only if these variables
// agree in both. A variable that is set but empty counts as unset.
std::string AnnounceFolder() {
    if (const char* d = std::getenv("QV_NDI_LOOPBACK_DIR"); d && *d) return d;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) return std::string(r) + "/qvndi";
    return "/tmp/qvndi-" + std::to_string(plat::CurrentUserId());
}

bool ParseUrl(const char* url, plat::SocketAddress& out) {
    if (!url) return false;
    const char* colon = std::strrchr(url, ':');
    if (!colon) return false;
    std::string host(url, static_cast<size_t>(colon - url));
    uint32_t ip = 0;
    if (!plat::ParseIPv4(host.c_str(), ip) || (ip >> 24) != 127) return false;  // loopback only
    char* end = nullptr;
    const long port = std::strtol(colon + 1, &end, 10);
    // The whole rest must be a number: "5960x" stops strtol before the end and is refused, and an
    // empty port reads as 0 and is refused too.
    if (!end || *end || port <= 0 || port > 65535) return false;
    out = {ip, static_cast<uint16_t>(port)};
    return true;
}

// TCP may hand over a record in pieces, so this loops until n bytes are there. False means the
// stream ended or failed, perhaps after part of the bytes. With n of 0 it returns true without
// touching the socket.
bool ReceiveAll(plat::Socket s, uint8_t* p, size_t n) {
    while (n) {
        const long got = plat::SocketReceive(s, p, n, plat::kSocketWaitForever);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Turns decibels into an amplitude factor: level 0 gives 1, level 20 gives 10.
float Gain(int referenceLevel) { return std::pow(10.0f, static_cast<float>(referenceLevel) / 20.0f); }

// ---- sender ----

struct Sender {
    plat::Socket listener;
    std::string name, url, announce;
    // Points into name and url, so neither string may change once NDIlib_send_create has filled
    // this in.
    NDIlib_source_t source{};
    // Guards connections, closing, metadata and head, and is held while a record goes out, so that
    // records from different threads cannot mix on a socket.
    std::mutex m;
    std::condition_variable changed;
    std::vector<plat::Socket> connections;
    std::vector<plat::Socket> closing;  // shut down, closed by the watcher only
    std::string metadata;
    std::thread watcher;
    std::atomic<bool> stop{false};
    // Scratch buffer for the record being written, shared by picture, sound and metadata and kept
    // between calls to reuse its memory.
    std::vector<uint8_t> head;

    // The caller holds m. The socket is shut down but not closed, because Watch may be waiting on
    // a copy of the list outside the lock; closing here could let the system reuse the number
    // under it. A socket already dropped is not found, and nothing happens.
    void Drop(plat::Socket s) {
        for (size_t i = 0; i < connections.size(); ++i)
            if (connections[i] == s) {
                plat::SocketShutdown(s, plat::kShutdownBoth);
                closing.push_back(s);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
                changed.notify_all();
                return;
            }
    }
    // Sends to every receiver; one that does not take the record within a
    // second is dropped rather than stalling the others.
    void SendToAll(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
        // Failures are collected first, since Drop erases from the vector being walked. A receiver
        // that took only part of a record must go: it would read the next header from the middle
        // of the old one.
        std::vector<plat::Socket> failed;
        for (plat::Socket s : connections) {
            if (plat::SocketSendAll(s, a, an, 1000) != static_cast<long>(an) ||
                (bn && plat::SocketSendAll(s, b, bn, 1000) != static_cast<long>(bn)))
                failed.push_back(s);
        }
        for (plat::Socket s : failed) Drop(s);
    }
    // Thread body: closes dropped sockets, waits for activity, accepts receivers and notices when
    // they leave. The wait is bounded, so stop is seen without anything having to wake the thread.
    void Watch() {
        while (!stop) {
            std::vector<plat::Socket> list;
            {
                std::lock_guard<std::mutex> g(m);
                // No wait is running at this point and the new list is not built yet, so nothing
                // still uses these sockets.
                for (plat::Socket c : closing) plat::SocketClose(c);
                closing.clear();
                // The listener goes in first, so flags[0] is its flag and it survives the cut to
                // 64 entries.
                list.push_back(listener);
                list.insert(list.end(), connections.begin(), connections.end());
            }
            bool flags[65] = {};
            if (list.size() > 64) list.resize(64);
            if (plat::SocketWaitReadable(list.data(), list.size(), flags, 100) <= 0) continue;
            if (stop) break;
            if (flags[0]) {
                plat::Socket c = plat::SocketAccept(listener, nullptr, 0);
                if (c.Valid()) {
                    plat::SocketSetOption(c, plat::kSocketNoDelay, 1);
                    std::lock_guard<std::mutex> g(m);
                    // Added before the metadata is sent, so that Drop can find the socket if that
                    // send fails.
                    connections.push_back(c);
                    // A receiver that joins late gets the stored metadata here; those already
                    // connected got it from NDIlib_send_add_connection_metadata.
                    if (!metadata.empty()) {
                        ndiwire::WriteMetadata(head, metadata.data(), static_cast<uint32_t>(metadata.size()));
                        if (plat::SocketSendAll(c, head.data(), head.size(), 1000) != static_cast<long>(head.size()))
                            Drop(c);
                    }
                    changed.notify_all();
                }
            }
            for (size_t i = 1; i < list.size(); ++i) {
                if (!flags[i]) continue;
                // Receivers send nothing this runtime needs: read and drop,
                // and end the connection at its close.
                uint8_t scratch[4096];
                const long got = plat::SocketReceive(list[i], scratch, sizeof scratch, 0);
                if (got <= 0) {
                    // The lock is taken only now, so a sending thread may have dropped this socket
                    // meanwhile; Drop then finds nothing.
                    std::lock_guard<std::mutex> g(m);
                    Drop(list[i]);
                }
            }
        }
    }
};

// ---- receiver and frame-sync ----

struct Picture {
    // Its data and metadata pointers lead into the two members below, so the frame is good only
    // while this Picture lives and is not refilled.
    NDIlib_video_frame_v2_t frame{};
    std::vector<uint8_t> bytes;  // the record's payload, the picture inside it
    std::string metadata;        // terminated
};

// A thread runs Run, which connects and reconnects, and Serve, which reads records and passes them
// to Store. Frame-syncs read the results under m. The last picture and the queued sound outlast a
// lost connection.
struct Receiver {
    std::string name, url, recvName;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    std::mutex m;
    std::condition_variable wake;
    // Set only while a connection is in use, so that NDIlib_recv_destroy can shut it down and end
    // a blocked read.
    plat::Socket socket;
    // Latest picture of each frame format type, and the latest of any.
    std::shared_ptr<Picture> latest[4], any;
    // Pictures replaced by newer ones: refilled once no frame-sync holds
    // them, since a fresh buffer costs its page faults on every frame.
    std::vector<std::shared_ptr<Picture>> spares;
    // Queued sound, planar per channel, at the stream's rate.
    int rate = 0, channels = 0;
    // One queue per channel. All have the same length, since Store and the frame-sync add and
    // remove equal amounts on each; readers rely on this and look only at the size of the first.
    std::vector<std::deque<float>> sound;
    int64_t soundTimecode = 0;

    // Gives a replaced picture that nobody else holds, or a new one if all spares are still out
    // with a frame-sync.
    std::shared_ptr<Picture> TakeSpare() {
        std::lock_guard<std::mutex> g(m);
        for (size_t i = 0; i < spares.size(); ++i) {
            // Only replaced pictures are here, so no new holder can appear.
            if (spares[i].use_count() != 1) continue;
            // use_count is a relaxed read. The fence makes the last holder's reads come before the
            // refill that follows.
            std::atomic_thread_fence(std::memory_order_acquire);
            std::shared_ptr<Picture> p = std::move(spares[i]);
            spares.erase(spares.begin() + static_cast<std::ptrdiff_t>(i));
            return p;
        }
        return std::make_shared<Picture>();
    }
    // Keeps p for reuse unless it is still current. The caller holds m. The same picture can
    // arrive twice, from its type's slot and from any, so one already among the spares is not
    // added again. Beyond four spares the picture is simply let go.
    void Retire(std::shared_ptr<Picture> p) {
        if (!p || p == any) return;
        for (const auto& l : latest)
            if (l == p) return;
        for (const auto& sp : spares)
            if (sp == p) return;
        if (spares.size() < 4) spares.push_back(std::move(p));
    }
    // p holds the record's payload, which v points into.
    void Store(std::shared_ptr<Picture> p, const ndiwire::Video& v) {
        // Copied because metadata in the payload has no terminator, while p_metadata is handed out
        // as a C string.
        p->metadata.assign(reinterpret_cast<const char*>(v.metadata), v.metadataBytes);
        NDIlib_video_frame_v2_t& f = p->frame;
        f = NDIlib_video_frame_v2_t{};
        f.xres = v.xres;
        f.yres = v.yres;
        f.FourCC = v.fourcc;
        f.frame_rate_N = v.rateN;
        f.frame_rate_D = v.rateD;
        f.picture_aspect_ratio = v.aspect;
        f.frame_format_type = v.frameType;
        f.timecode = v.timecode;
        f.timestamp = v.timestamp;
        f.line_stride_in_bytes = v.stride;
        f.p_metadata = v.metadataBytes ? p->metadata.c_str() : nullptr;
        // Rebuilds the writable pointer from v.data's offset within bytes. A record without
        // picture bytes still gets a non-null pointer, which NDIlib_framesync_free_video needs as
        // its key.
        f.p_data = v.dataBytes ? p->bytes.data() + (v.data - p->bytes.data()) : p->bytes.data();
        // Until here only this thread knows p, so the lock covers just the swap.
        std::lock_guard<std::mutex> g(m);
        // The new picture takes its places before the old ones are retired, as Retire compares
        // with the current ones. Say A has type 2 and B, the newest, type 3. When C of type 2
        // arrives, A becomes a spare, while B leaves any but stays in latest[3].
        std::shared_ptr<Picture> type = std::move(latest[v.frameType & 3]), all = std::move(any);
        latest[v.frameType & 3] = p;
        any = std::move(p);
        Retire(std::move(type));
        Retire(std::move(all));
    }
    void Store(const ndiwire::Audio& a) {
        std::lock_guard<std::mutex> g(m);
        // Samples of another rate or channel count cannot follow the old ones in a queue, so a
        // format change throws away what was waiting.
        if (a.rate != rate || a.channels != channels) {
            rate = a.rate;
            channels = a.channels;
            sound.assign(static_cast<size_t>(channels), {});
        }
        soundTimecode = a.timecode;
        const float* planes = reinterpret_cast<const float*>(a.data);
        for (int c = 0; c < channels; ++c) {
            std::deque<float>& q = sound[static_cast<size_t>(c)];
            // The payload is planar: with 1024 samples, channel 1 starts at float 1024.
            q.insert(q.end(), planes + static_cast<size_t>(c) * a.samples, planes + static_cast<size_t>(c + 1) * a.samples);
            // A reader that stopped taking sound keeps at most 4 s.
            const size_t cap = static_cast<size_t>(rate) * 4;
            // The oldest samples go first. At 48000 Hz a queue stops at 192000 samples.
            if (q.size() > cap) q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(q.size() - cap));
        }
    }
    // One connection: records until it ends or one is bad.
    void Serve(plat::Socket s) {
        // Kept across records: sound and metadata are read into the same buffer, and only a stored
        // picture gives it away, after which a new one is taken.
        std::shared_ptr<Picture> next;
        uint8_t head[ndiwire::kHeaderBytes];
        while (!stop) {
            if (!ReceiveAll(s, head, sizeof head)) return;
            ndiwire::Header h;
            const char* why = "";
            // ParseHeader bounds the payload size, so the resize below cannot be driven past
            // kMaxPayload. After a bad record the start of the next one is unknown, so the
            // connection ends.
            if (ndiwire::ParseHeader(head, sizeof head, h, &why) != ndiwire::kOk) {
                Log(5, "Record from %s refused (%s), connection closed", url.c_str(), why);
                return;
            }
            if (!next) next = TakeSpare();
            std::vector<uint8_t>& payload = next->bytes;
            payload.resize(h.payload);
            // Read in full whatever the kind. Metadata is then ignored, but its bytes must leave
            // the stream before the next header.
            if (!ReceiveAll(s, payload.data(), payload.size())) return;
            if (h.kind == ndiwire::kVideo) {
                ndiwire::Video v;
                if (ndiwire::ParseVideo(payload.data(), payload.size(), v, &why) != ndiwire::kOk) {
                    Log(5, "Record from %s refused (%s), connection closed", url.c_str(), why);
                    return;
                }
                // Moving the shared pointer does not move the bytes, so v still points into the
                // right buffer.
                Store(std::move(next), v);
            } else if (h.kind == ndiwire::kAudio) {
                ndiwire::Audio a;
                if (ndiwire::ParseAudio(payload.data(), payload.size(), a, &why) != ndiwire::kOk) {
                    Log(5, "Record from %s refused (%s), connection closed", url.c_str(), why);
                    return;
                }
                Store(a);
            }
        }
    }
    // Tries to connect, serves until the connection ends, then pauses 50 ms and tries again until
    // stop. With an unusable URL it only repeats the pause, and connected stays 0.
    void Run() {
        plat::SocketAddress peer;
        const bool valid = ParseUrl(url.c_str(), peer);
        while (!stop) {
            plat::Socket s = valid ? plat::SocketCreate(plat::kSocketTcp) : plat::Socket{};
            if (s.Valid() && plat::SocketConnect(s, peer, 500)) {
                {
                    std::lock_guard<std::mutex> g(m);
                    socket = s;
                }
                // Checked after socket is published under m. Either NDIlib_recv_destroy saw the
                // socket and shut it down, or stop was already set and is seen here; otherwise
                // Serve could block for good.
                if (!stop) {
                    connected = 1;
                    Serve(s);
                    connected = 0;
                }
                std::lock_guard<std::mutex> g(m);
                // Cleared under the lock before the close below, so that NDIlib_recv_destroy
                // cannot shut down a number already closed and perhaps reused.
                socket = {};
            }
            plat::SocketClose(s);
            std::unique_lock<std::mutex> g(m);
            wake.wait_for(g, std::chrono::milliseconds(50), [&] { return stop.load(); });
        }
    }
};

struct FrameSync {
    // Not owned: the receiver must outlive every capture and queue-depth call made through this
    // frame-sync.
    Receiver* receiver;
    std::mutex m;
    // Pictures handed out and not yet freed, by data pointer. It is a multimap because the same
    // picture is handed out again until a newer one arrives, and each capture needs its own free.
    std::multimap<const uint8_t*, std::shared_ptr<Picture>> out;
};

struct Finder {
    std::vector<std::string> texts;
    // Points into texts. Both are rebuilt by each query, so a returned list holds only until the
    // next query or the finder's end.
    std::vector<NDIlib_source_t> list;
};

}  // namespace

// ---- runtime ----

NDI_EXPORT bool NDIlib_is_supported_CPU() { return true; }
NDI_EXPORT bool NDIlib_initialize() { return true; }
NDI_EXPORT void NDIlib_destroy() {}

NDI_EXPORT void QvNdiLoopbackSetLog(NdiLoopbackLogFn f) { g_log = f; }

// ---- finder ----

NDI_EXPORT NDIlib_find_instance_t NDIlib_find_create_v2(const NDIlib_find_create_t*) { return new Finder; }

NDI_EXPORT const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t f, uint32_t* count) {
    auto* finder = static_cast<Finder*>(f);
    if (count) *count = 0;
    if (!finder) return nullptr;
    finder->texts.clear();
    finder->list.clear();
    const std::string folder = AnnounceFolder();
    std::vector<std::string> names;
    plat::ListDirectory(folder.c_str(), names);
    for (const std::string& n : names) {
        // At least five characters, so a file called just ".ndi" is passed over.
        if (n.size() < 5 || n.compare(n.size() - 4, 4, ".ndi") != 0) continue;
        const std::string path = folder + "/" + n;
        int64_t size = 0;
        int error = 0;
        const int file = plat::FileOpenReadRegular(path.c_str(), &size, &error);
        if (file == plat::kNoFile) continue;
        char text[1024] = {};
        // At most 1023 bytes are accepted, so the zeroed buffer keeps a terminator for strchr and
        // the URL string.
        const int64_t got = size > 0 && size < static_cast<int64_t>(sizeof text) ? plat::FileReadAll(file, text, static_cast<size_t>(size)) : -1;
        plat::FileClose(file);
        if (got <= 0) continue;
        const char* newline = std::strchr(text, '\n');
        if (!newline) continue;
        std::string name(text, static_cast<size_t>(newline - text));
        std::string url(newline + 1);
        while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
        plat::SocketAddress a;
        // ParseUrl is used only as a check here: entries that do not name a loopback address and
        // port are left out.
        if (name.empty() || !ParseUrl(url.c_str(), a)) continue;
        finder->texts.push_back(name);
        finder->texts.push_back(url);
    }
    // Done once texts is complete: growing the vector moves its strings, which could leave earlier
    // c_str pointers dangling.
    for (size_t i = 0; i + 1 < finder->texts.size(); i += 2)
        finder->list.push_back({finder->texts[i].c_str(), finder->texts[i + 1].c_str()});
    if (count) *count = static_cast<uint32_t>(finder->list.size());
    return finder->list.empty() ? nullptr : finder->list.data();
}

NDI_EXPORT void NDIlib_find_destroy(NDIlib_find_instance_t f) { delete static_cast<Finder*>(f); }

// ---- receiver ----

NDI_EXPORT NDIlib_recv_instance_t NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t* settings) {
    // The URL is what Run connects to, so a source given by name alone is not enough.
    if (!settings || !settings->source_to_connect_to.p_url_address) return nullptr;
    auto* r = new Receiver;
    r->name = settings->source_to_connect_to.p_ndi_name ? settings->source_to_connect_to.p_ndi_name : "";
    r->url = settings->source_to_connect_to.p_url_address;
    r->recvName = settings->p_ndi_recv_name ? settings->p_ndi_recv_name : "";
    // Started last, since Run reads url at once. The strings are copies, so the caller's settings
    // need not outlive this call.
    r->thread = std::thread([r] { r->Run(); });
    return r;
}

// Does nothing: a receiver stays with the URL it was created with.
NDI_EXPORT void NDIlib_recv_connect(NDIlib_recv_instance_t, const NDIlib_source_t*) {}

NDI_EXPORT void NDIlib_recv_destroy(NDIlib_recv_instance_t p) {
    auto* r = static_cast<Receiver*>(p);
    if (!r) return;
    {
        // Setting stop under m means Run is either before its test of stop or already waiting, so
        // the wake-up is not lost.
        std::lock_guard<std::mutex> g(r->m);
        r->stop = true;
        // Ends the read in Serve, which has no time limit. The close is left to Run, which owns
        // the socket.
        if (r->socket.Valid()) plat::SocketShutdown(r->socket, plat::kShutdownBoth);
        r->wake.notify_all();
    }
    r->thread.join();
    delete r;
}

NDI_EXPORT int NDIlib_recv_get_no_connections(NDIlib_recv_instance_t p) {
    auto* r = static_cast<Receiver*>(p);
    return r ? r->connected.load() : 0;
}

NDI_EXPORT NDIlib_framesync_instance_t NDIlib_framesync_create(NDIlib_recv_instance_t p) {
    return p ? new FrameSync{static_cast<Receiver*>(p), {}, {}} : nullptr;
}

// Also releases pictures that were captured but not freed, so their frames must not be used
// afterwards. The receiver is left alone.
NDI_EXPORT void NDIlib_framesync_destroy(NDIlib_framesync_instance_t p) { delete static_cast<FrameSync*>(p); }

// Samples per channel, not the total over all channels.
NDI_EXPORT int NDIlib_framesync_audio_queue_depth(NDIlib_framesync_instance_t p) {
    auto* fs = static_cast<FrameSync*>(p);
    if (!fs) return 0;
    std::lock_guard<std::mutex> g(fs->receiver->m);
    return fs->receiver->sound.empty() ? 0 : static_cast<int>(fs->receiver->sound[0].size());
}

// Exactly the samples asked, at the channels asked: what the queue lacks is
// silence. Zero samples asks only for the stream's format.
NDI_EXPORT void NDIlib_framesync_capture_audio(NDIlib_framesync_instance_t p, NDIlib_audio_frame_v2_t* frame,
                                               int rate, int channels, int samples) {
    if (!frame) return;
    *frame = {};
    auto* fs = static_cast<FrameSync*>(p);
    if (!fs) return;
    Receiver* r = fs->receiver;
    std::lock_guard<std::mutex> g(r->m);
    // Before the first sound record both values are 0.
    if (samples <= 0 || channels <= 0) {
        frame->sample_rate = r->rate;
        frame->no_channels = r->channels;
        return;
    }
    samples = std::min(samples, ndiwire::kMaxSamples);
    channels = std::min(channels, ndiwire::kMaxChannels);
    // The trailing parentheses zero the buffer, which is where the silence comes from.
    auto* data = new float[static_cast<size_t>(channels) * static_cast<size_t>(samples)]();
    const size_t queued = r->sound.empty() ? 0 : r->sound[0].size();
    const size_t take = std::min(queued, static_cast<size_t>(samples));
    // Goes through all channels of the stream, also those not asked for, to keep the queues
    // equally long. With 800 samples queued in stereo and 1024 asked on one channel, 800 are
    // copied, 224 stay silent, and both queues lose 800.
    for (int c = 0; c < static_cast<int>(r->sound.size()); ++c) {
        std::deque<float>& q = r->sound[static_cast<size_t>(c)];
        if (c < channels) std::copy(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(take), data + static_cast<size_t>(c) * samples);
        q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(take));
    }
    frame->sample_rate = rate;
    frame->no_channels = channels;
    frame->no_samples = samples;
    frame->timecode = r->soundTimecode;
    frame->p_data = data;
    frame->channel_stride_in_bytes = samples * 4;
}

NDI_EXPORT void NDIlib_framesync_free_audio(NDIlib_framesync_instance_t, NDIlib_audio_frame_v2_t* frame) {
    if (!frame) return;
    // Matches the new[] in NDIlib_framesync_capture_audio. Clearing the pointer makes a second
    // free of the same frame do nothing.
    delete[] frame->p_data;
    frame->p_data = nullptr;
}

// The latest picture of the asked field type; for a progressive request, or
// when no picture of that type came yet, the latest of any type.
NDI_EXPORT void NDIlib_framesync_capture_video(NDIlib_framesync_instance_t p, NDIlib_video_frame_v2_t* frame,
                                               int32_t type) {
    if (!frame) return;
    *frame = {};
    auto* fs = static_cast<FrameSync*>(p);
    if (!fs) return;
    std::shared_ptr<Picture> pic;
    {
        // Only the pointer is copied under the receiver's lock; this reference then keeps the
        // picture from being refilled. The lock is released before fs->m is taken, so the two are
        // not held together.
        std::lock_guard<std::mutex> g(fs->receiver->m);
        if (type == NDIlib_frame_format_type_field_0 || type == NDIlib_frame_format_type_field_1)
            pic = fs->receiver->latest[type];
        if (!pic) pic = fs->receiver->any;
    }
    if (!pic) return;
    *frame = pic->frame;
    std::lock_guard<std::mutex> g(fs->m);
    // No pixels are copied: the frame points into the picture, and this entry holds it until the
    // free.
    fs->out.emplace(frame->p_data, std::move(pic));
}

NDI_EXPORT void NDIlib_framesync_free_video(NDIlib_framesync_instance_t p, NDIlib_video_frame_v2_t* frame) {
    auto* fs = static_cast<FrameSync*>(p);
    if (!fs || !frame || !frame->p_data) return;
    std::lock_guard<std::mutex> g(fs->m);
    // Entries with the same pointer hold the same picture, so it does not matter which one goes.
    // An unknown pointer releases nothing but is still cleared in the frame.
    auto it = fs->out.find(frame->p_data);
    if (it != fs->out.end()) fs->out.erase(it);
    frame->p_data = nullptr;
}

// ---- sender ----

NDI_EXPORT NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* settings) {
    if (!settings || !settings->p_ndi_name || !*settings->p_ndi_name) return nullptr;
    const std::string folder = AnnounceFolder();
    if (!plat::MakePrivateDirectory(folder.c_str())) {
        Log(5, "Announcement folder %s is not a private folder of this user", folder.c_str());
        return nullptr;
    }
    plat::Socket l = plat::SocketCreate(plat::kSocketTcp);
    // Port 0 lets the system choose; SocketLocalAddress then writes the real port into local, and
    // the URL and file name use it.
    plat::SocketAddress local{plat::kLoopbackAddress, 0};
    if (!l.Valid() || !plat::SocketBind(l, local) || !plat::SocketListen(l, 16) || !plat::SocketLocalAddress(l, local)) {
        plat::SocketClose(l);
        return nullptr;
    }
    auto* s = new Sender;
    s->listener = l;
    // For host "studio" and name "Cam" this gives "studio (Cam)".
    s->name = plat::LocalHostName() + " (" + settings->p_ndi_name + ")";
    s->url = plat::SocketAddressText(local);
    s->source = {s->name.c_str(), s->url.c_str()};
    // Process id and port, such as 4321-50712.ndi, keep several senders apart, also within one
    // process.
    s->announce = folder + "/" + std::to_string(plat::CurrentProcessId()) + "-" + std::to_string(local.port) + ".ndi";
    const std::string text = s->name + "\n" + s->url + "\n";
    // Written only once the socket listens, so a finder that reads the file can already connect.
    const int file = plat::FileOpenWrite(s->announce.c_str(), false);
    if (file == plat::kNoFile || !plat::FileWriteAll(file, text.data(), text.size())) {
        plat::FileClose(file);
        plat::RemoveFile(s->announce.c_str());
        plat::SocketClose(l);
        delete s;
        return nullptr;
    }
    plat::FileClose(file);
    // Started after the last step that can fail: the error paths above delete the Sender, and
    // destroying a running std::thread would end the program.
    s->watcher = std::thread([s] { s->Watch(); });
    return s;
}

NDI_EXPORT void NDIlib_send_destroy(NDIlib_send_instance_t p) {
    auto* s = static_cast<Sender*>(p);
    if (!s) return;
    // Removed first, so that finders stop listing a sender that is going away.
    plat::RemoveFile(s->announce.c_str());
    s->stop = true;
    // After the join the watcher no longer touches the lists, so they are walked without the lock.
    // No other call on this sender may still be running.
    s->watcher.join();
    for (plat::Socket c : s->connections) {
        plat::SocketShutdown(c, plat::kShutdownBoth);
        plat::SocketClose(c);
    }
    for (plat::Socket c : s->closing) plat::SocketClose(c);
    plat::SocketClose(s->listener);
    delete s;
}

NDI_EXPORT int NDIlib_send_get_no_connections(NDIlib_send_instance_t p, uint32_t timeoutMs) {
    auto* s = static_cast<Sender*>(p);
    if (!s) return 0;
    std::unique_lock<std::mutex> g(s->m);
    // Waits only while nobody is connected; a timeout of 0 returns the present count at once.
    // Watch signals changed after each accept.
    if (timeoutMs && s->connections.empty())
        s->changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return !s->connections.empty(); });
    return static_cast<int>(s->connections.size());
}

NDI_EXPORT const NDIlib_source_t* NDIlib_send_get_source_name(NDIlib_send_instance_t p) {
    auto* s = static_cast<Sender*>(p);
    return s ? &s->source : nullptr;
}

NDI_EXPORT void NDIlib_send_add_connection_metadata(NDIlib_send_instance_t p, const NDIlib_metadata_frame_t* m) {
    auto* s = static_cast<Sender*>(p);
    if (!s || !m || !m->p_data) return;
    // Without a positive length the text must be terminated.
    const size_t n = m->length > 0 ? static_cast<size_t>(m->length) : std::strlen(m->p_data);
    if (n > ndiwire::kMaxMetadata) return;
    std::lock_guard<std::mutex> g(s->m);
    s->metadata.assign(m->p_data, n);
    ndiwire::WriteMetadata(s->head, s->metadata.data(), static_cast<uint32_t>(n));
    s->SendToAll(s->head.data(), s->head.size(), nullptr, 0);
}

NDI_EXPORT void NDIlib_send_clear_connection_metadata(NDIlib_send_instance_t p) {
    auto* s = static_cast<Sender*>(p);
    if (!s) return;
    std::lock_guard<std::mutex> g(s->m);
    // Affects only receivers that connect later; those connected are told nothing.
    s->metadata.clear();
}

// Sends at once: the frame may be reused as soon as the call returns, which
// is more than the asynchronous form promises.
NDI_EXPORT void NDIlib_send_send_video_v2(NDIlib_send_instance_t p, const NDIlib_video_frame_v2_t* f) {
    auto* s = static_cast<Sender*>(p);
    if (!s || !f || !f->p_data) return;
    ndiwire::Video v;
    v.xres = f->xres;
    v.yres = f->yres;
    v.fourcc = f->FourCC;
    v.rateN = f->frame_rate_N;
    v.rateD = f->frame_rate_D;
    v.aspect = f->picture_aspect_ratio;
    v.frameType = f->frame_format_type;
    v.stride = f->line_stride_in_bytes;
    v.timecode = f->timecode;
    v.timestamp = f->timestamp;
    v.metadata = reinterpret_cast<const uint8_t*>(f->p_metadata);
    v.metadataBytes = f->p_metadata ? static_cast<uint32_t>(std::min<size_t>(std::strlen(f->p_metadata), ndiwire::kMaxMetadata)) : 0;
    // UYVY at 1920 x 1080 with a stride of 3840 gives 4147200 bytes. A result of 0 means the size
    // could not be worked out from the format, and stride times height is used instead.
    uint64_t bytes = ndiwire::PictureBytes(f->FourCC, f->xres, f->yres, f->line_stride_in_bytes);
    if (!bytes) bytes = static_cast<uint64_t>(std::max(0, f->line_stride_in_bytes)) * static_cast<uint64_t>(std::max(0, f->yres));
    // Checked in 64 bits before the narrowing below. A larger record would be refused by
    // ParseHeader and cost the connection, so the frame is skipped.
    if (bytes + ndiwire::kVideoFixedBytes + v.metadataBytes > ndiwire::kMaxPayload) return;
    v.dataBytes = static_cast<uint32_t>(bytes);
    std::lock_guard<std::mutex> g(s->m);
    ndiwire::WriteVideoHead(s->head, v);
    // The picture goes out straight from the caller's memory as a second part, so only the head is
    // built here.
    s->SendToAll(s->head.data(), s->head.size(), f->p_data, bytes);
}

NDI_EXPORT void NDIlib_send_send_video_async_v2(NDIlib_send_instance_t p, const NDIlib_video_frame_v2_t* f) {
    NDIlib_send_send_video_v2(p, f);
}

NDI_EXPORT void NDIlib_util_audio_to_interleaved_16s_v2(const NDIlib_audio_frame_v2_t* src,
                                                        NDIlib_audio_frame_interleaved_16s_t* dst) {
    if (!src || !dst || !dst->p_data) return;
    dst->sample_rate = src->sample_rate;
    dst->no_channels = src->no_channels;
    dst->no_samples = src->no_samples;
    dst->timecode = src->timecode;
    if (!src->p_data) return;
    // At level 0 a sample of 1.0 becomes 32767; at level 20 it takes 10.0 to get there.
    const float scale = 32767.0f / Gain(dst->reference_level);
    // The stride is in bytes, the index below in floats.
    const int stride = src->channel_stride_in_bytes / 4;
    for (int i = 0; i < src->no_samples; ++i)
        for (int c = 0; c < src->no_channels; ++c) {
            const float v = std::nearbyint(src->p_data[static_cast<size_t>(c) * stride + i] * scale);
            // Clamped before the cast, because converting a float outside the int16_t range is
            // undefined. At level 0, 1.5 would come to about 49150 and is held at 32767.
            dst->p_data[static_cast<size_t>(i) * src->no_channels + c] =
                static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, v)));
        }
}

NDI_EXPORT void NDIlib_util_send_send_audio_interleaved_16s(NDIlib_send_instance_t p,
                                                            const NDIlib_audio_frame_interleaved_16s_t* a) {
    auto* s = static_cast<Sender*>(p);
    if (!s || !a || !a->p_data || a->no_channels <= 0 || a->no_channels > ndiwire::kMaxChannels ||
        a->no_samples <= 0 || a->no_samples > ndiwire::kMaxSamples || a->sample_rate <= 0)
        return;
    const size_t n = static_cast<size_t>(a->no_samples), k = static_cast<size_t>(a->no_channels);
    std::vector<float> planar(n * k);
    const float scale = Gain(a->reference_level) / 32767.0f;
    // From interleaved to planar: with 480 stereo samples, sample 3 of channel 1 moves from index
    // 7 to 483. This is done before the lock, which then covers only the sending.
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < k; ++c) planar[c * n + i] = a->p_data[i * k + c] * scale;
    ndiwire::Audio h;
    h.rate = a->sample_rate;
    h.channels = a->no_channels;
    h.samples = a->no_samples;
    h.timecode = a->timecode;
    std::lock_guard<std::mutex> g(s->m);
    ndiwire::WriteAudioHead(s->head, h, static_cast<uint32_t>(planar.size() * 4));
    s->SendToAll(s->head.data(), s->head.size(), reinterpret_cast<const uint8_t*>(planar.data()), planar.size() * 4);
}
