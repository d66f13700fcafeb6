// The entry around the library's: logs failing statuses, and on load gives
// the library a multi-thread suite when the host's is missing or unusable
// (the library refuses such a host before the factory's load runs).
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "ofxMultiThread.h"
#include "ofxsImageEffect.h"
#include "ofxsSupportPrivate.h"
#include "platform/thread.h"
#include "plugins/openfx/ofx/varn_plugin.h"
#include "plugins/openfx/plug_log.h"

namespace {

// What Index() answers on this thread: 0 until RunJob() sets a share number.
thread_local unsigned t_index = 0;
// Set by RunJob() alone, so a thread that never ran a job answers 0 in IsSpawned().
thread_local bool t_spawned = false;

// One share of a MultiThread() call. It lives in that call's vector, which stays alive until the
// threads are joined.
struct Job {
    OfxThreadFunctionV1* func;
    unsigned index, count;
    void* arg;
};

void* RunJob(void* p) {
    Job* j = static_cast<Job*>(p);
    t_index = j->index;
    t_spawned = true;
    j->func(j->index, j->count, j->arg);
    return nullptr;
}

// Runs func n times and returns when all shares are done. With n = 3, shares 1 and 2 go to new
// threads and share 0 runs on the calling thread; with n of 0 or 1 no thread is started.
OfxStatus MultiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg) {
    if (!func) return kOfxStatFailed;
    if (n <= 1) {
        func(0, 1, arg);
        return kOfxStatOK;
    }
    // Sized once and never grown, since the threads hold pointers to its elements.
    std::vector<Job> jobs(n);
    std::vector<plat::Thread*> threads(n, nullptr);
    for (unsigned i = 1; i < n; ++i) {
        jobs[i] = Job{func, i, n, arg};
        threads[i] = plat::ThreadStart(&RunJob, &jobs[i]);
    }
    // The caller may itself be a share of an outer call, so its index is put back after share 0.
    const unsigned saved = t_index;
    t_index = 0;
    func(0, n, arg);
    t_index = saved;
    for (unsigned i = 1; i < n; ++i) {
        if (threads[i])
            plat::ThreadJoin(threads[i]);
        else
            func(i, n, arg);  // the system refused a thread: its share runs here
    }
    return kOfxStatOK;
}

// At least 1, as a count of 0 would be unusable to a caller dividing work by it.
OfxStatus NumCPUs(unsigned int* n) {
    if (!n) return kOfxStatFailed;
    *n = static_cast<unsigned>(std::max(1, plat::ProcessorCount()));
    return kOfxStatOK;
}
OfxStatus Index(unsigned int* i) {
    if (!i) return kOfxStatFailed;
    *i = t_index;
    return kOfxStatOK;
}
int IsSpawned() { return t_spawned ? 1 : 0; }
OfxStatus MutexCreate(OfxMutexHandle* m, int lockCount) {
    if (!m) return kOfxStatFailed;
    auto* mutex = new std::recursive_mutex;
    // The creating thread holds the new mutex lockCount times and must unlock it as often before
    // another thread can get in. Repeated locking by one thread is why the mutex is recursive.
    for (int i = 0; i < lockCount; ++i) mutex->lock();
    *m = reinterpret_cast<OfxMutexHandle>(mutex);
    return kOfxStatOK;
}
OfxStatus MutexDestroy(const OfxMutexHandle m) {
    if (!m) return kOfxStatErrBadHandle;
    delete reinterpret_cast<std::recursive_mutex*>(m);
    return kOfxStatOK;
}
OfxStatus MutexLock(const OfxMutexHandle m) {
    if (!m) return kOfxStatErrBadHandle;
    reinterpret_cast<std::recursive_mutex*>(m)->lock();
    return kOfxStatOK;
}
OfxStatus MutexUnLock(const OfxMutexHandle m) {
    if (!m) return kOfxStatErrBadHandle;
    reinterpret_cast<std::recursive_mutex*>(m)->unlock();
    return kOfxStatOK;
}
OfxStatus MutexTryLock(const OfxMutexHandle m) {
    if (!m) return kOfxStatErrBadHandle;
    return reinterpret_cast<std::recursive_mutex*>(m)->try_lock() ? kOfxStatOK : kOfxStatFailed;
}

// Filled by position, so the order must stay that of the suite's struct.
const OfxMultiThreadSuiteV1 kOwnSuite = {MultiThread, NumCPUs, Index, IsSpawned, MutexCreate,
                                          MutexDestroy, MutexLock, MutexUnLock, MutexTryLock};

// The copy the library sees as its host after WrapHost(). It is static because gHost keeps
// pointing to it.
OfxHost g_wrapped;
const OfxHost* g_real = nullptr;
const OfxMultiThreadSuiteV1* g_threadSuite = nullptr;

// The host's suite when it works: present, gives a real mutex, and answers
// the processor count.
bool HostSuiteUsable(const OfxMultiThreadSuiteV1* s) {
    if (!s || !s->mutexCreate || !s->mutexDestroy || !s->multiThreadNumCPUs || !s->multiThread) return false;
    OfxMutexHandle m = nullptr;
    // A success status with a null handle also counts as unusable. The probe mutex is destroyed at
    // once.
    if (s->mutexCreate(&m, 0) != kOfxStatOK || !m) return false;
    s->mutexDestroy(m);
    unsigned n = 0;
    return s->multiThreadNumCPUs(&n) == kOfxStatOK && n > 0;
}

// Replaces only version 1 of the multi-thread suite; other requests go to the real host unchanged.
const void* FetchSuite(OfxPropertySetHandle host, const char* name, int version) {
    if (name && std::strcmp(name, kOfxMultiThreadSuite) == 0 && version == 1) return g_threadSuite;
    return g_real->fetchSuite(host, name, version);
}

void WrapHost() {
    OfxHost* current = OFX::Private::gHost;
    // A second load finds the wrapper already in place. Wrapping it again would make g_real point
    // to g_wrapped, and FetchSuite() would call itself without end.
    if (!current || current == &g_wrapped || !current->fetchSuite) return;
    g_real = current;
    const auto* hostSuite =
        static_cast<const OfxMultiThreadSuiteV1*>(current->fetchSuite(current->host, kOfxMultiThreadSuite, 1));
    const bool usable = HostSuiteUsable(hostSuite);
    g_threadSuite = usable ? hostSuite : &kOwnSuite;
    if (!usable) PlugLogNow(4, "OFXP", "Host multi-thread suite unusable, the plug-in's own is used");
    // g_real and g_threadSuite are set by now, so FetchSuite() can answer as soon as gHost is
    // switched.
    g_wrapped = *current;
    g_wrapped.fetchSuite = &FetchSuite;
    OFX::Private::gHost = &g_wrapped;
}

// The three reply statuses are ordinary answers to an action, not failures, and are not logged.
bool Quiet(OfxStatus s) {
    return s == kOfxStatOK || s == kOfxStatReplyYes || s == kOfxStatReplyNo || s == kOfxStatReplyDefault;
}

}  // namespace

OfxStatus VarnPluginFactory::EntryPoint(const char* action, const void* handle, OfxPropertySetHandle in,
                                        OfxPropertySetHandle out) {
    // Must come before mainEntry(), which fetches the suites through gHost during the load action.
    if (action && std::strcmp(action, kOfxActionLoad) == 0) WrapHost();
    const OfxStatus s = OFX::FactoryMainEntryHelper<VarnPluginFactory>::mainEntry(action, handle, in, out);
    if (!Quiet(s)) PlugLogNow(5, "OFXS", "EXCEPTION %s", OFX::mapStatusToString(s));
    return s;
}
