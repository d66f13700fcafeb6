#pragma once
// A scripted decoder peer for the decoder-mode pages, on FakeControlPort:
// a key store that "set::" requests write (answer "result=DONE") and
// "get::" requests read ("result=" and the value; "result=unknown" for a
// key it does not hold), seeded with every key the decoder pages ask.
// "set::IpMode::n" takes effect at the next "restart"; after each
// "restart", "isrestarting" answers "1" twice, then "0". "getjpg" and
// "getbmp" answer a small picture. Canned or hostile answers per request,
// a stall before every answer, silence and closes are scriptable; the
// request log keeps the order of arrival.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_control_port.h"

class FakeDecoder {
public:
    FakeDecoder();
    FakeDecoder(const FakeDecoder&) = delete;
    FakeDecoder& operator=(const FakeDecoder&) = delete;

    int Port() const { return peer_.Port(); }
    FakeControlPort& Peer() { return peer_; }

    // The request texts in the order they arrived.
    std::vector<std::string> Requests() const;
    // The request texts from position `from` of the log on.
    std::vector<std::string> RequestsSince(size_t from) const;
    size_t RequestCount() const { return peer_.Requests().size(); }
    int Asked(const std::string& request) const;

    // The store: what "get::key" answers after "result=".
    std::string Value(const std::string& key) const;
    bool Holds(const std::string& key) const;
    void SetValue(const std::string& key, std::string value);
    void Forget(const std::string& key);
    // The IP mode "get::IpMode" answers (as "restart" made it current).
    int IpMode() const;
    int Restarts() const;

    // `request` (exact text) gets `reply` instead of the store's answer,
    // `times` times (-1: until cleared); a set request still writes the store.
    void Script(const std::string& request, FakeReply reply, int times = -1);
    void ClearScript(const std::string& request);
    // Every request gets `reply` (a decoder that never answers:
    // FakeReply::Silence(); one that closes at once:
    // FakeReply::CloseWithoutAnswer()); nullopt returns to normal.
    void AnswerEverything(std::optional<FakeReply> reply);
    // Pause before every answer.
    void StallEveryAnswer(int ms);

    // The default pictures.
    static const std::string& Jpeg();
    static const std::string& Bmp();

private:
    struct Canned {
        FakeReply reply;
        int times;
    };
    FakeReply Serve(const std::string& request);
    std::string Apply(const std::string& request);
    std::string SetKey(const std::string& rest);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> store_;
    std::map<std::string, Canned> scripts_;
    std::optional<FakeReply> everything_;
    int stallMs_ = 0;
    int pendingIpMode_ = -1;
    int restartingLeft_ = 0;
    int restarts_ = 0;
    FakeControlPort peer_;  // last: its thread calls Serve
};
