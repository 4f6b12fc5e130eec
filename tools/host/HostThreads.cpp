#include "HostThreads.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QString>
#include <QThreadPool>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "HostLayout.h"
#include "OpenToRead.h"

namespace zhost {

std::function<bool()> threadStartFailureHook;

namespace {

constexpr uint kToolkitThreadStack = 1024 * 1024;

// A limit of this process, in the units ulimit shows, or 0 when there is none.
uint64_t softLimit(int resource, uint64_t unit) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return std::max<uint64_t>(uint64_t(limit.rlim_cur) / unit, 1);
}

// The limit on processes when it was set below the system's own default, half its most threads (where
// that can be read): only then can a run of this tool reach it.
uint64_t loweredProcessLimit() {
    const uint64_t limit = softLimit(RLIMIT_NPROC, 1);
    if (!limit) return 0;
    char text[32] = {};
    const int fd = openToRead("/proc/sys/kernel/threads-max", O_CLOEXEC);
    if (fd < 0) return limit;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    const uint64_t most = got > 0 ? std::strtoull(text, nullptr, 10) : 0;
    return most > 0 && limit >= most / 2 ? 0 : limit;
}

std::string limitsText() {
    const uint64_t processes = loweredProcessLimit();
    const uint64_t memory = softLimit(RLIMIT_AS, 1024);
    std::string text;
    if (processes) text = "the limit on processes is " + std::to_string(processes) + " (ulimit -u)";
    if (memory)
        text += std::string(text.empty() ? "the limit" : " and the one") + " on memory is " +
                std::to_string(memory) + " KB (ulimit -v)";
    if (text.empty()) return "the system's limit on threads or its memory is reached";
    return text;
}

std::atomic<bool> gPoolBroken{false};
std::atomic<bool> gPoolThreadRefused{false};
QtMessageHandler gFormerHandler = nullptr;

// Qt says that a thread of its own could not start only in a warning, on the thread that asked.
void watchThreadStarts(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("QThread::start: Thread creation error"))) {
        gPoolThreadRefused.store(true);
        return;
    }
    if (gFormerHandler)
        gFormerHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

bool startToolkitThreads(std::string& error) {
    // None once a toolkit application has ended in this process (the module makes and ends one around
    // its setup): the pool's threads went with it, and the toolkit's conversions run on their callers.
    QThreadPool* pool = gPoolBroken.load() ? nullptr : QThreadPool::globalInstance();
    if (pool) {
        pool->setExpiryTimeout(-1);
        // A conversion's share of a frame needs little stack, and a limit on memory counts every byte.
        pool->setStackSize(kToolkitThreadStack);
        // Each task holds its thread until every one has started, so that each needs a thread of its own.
        struct Gate {
            std::mutex lock;
            std::condition_variable changed;
            int running = 0;
            bool open = false;
        };
        const auto gate = std::make_shared<Gate>();
        const int count = pool->maxThreadCount();
        gFormerHandler = qInstallMessageHandler(&watchThreadStarts);
        int asked = 0;
        for (; asked < count && !gPoolThreadRefused.load(); ++asked)
            pool->start([gate] {
                std::unique_lock<std::mutex> guard(gate->lock);
                ++gate->running;
                gate->changed.notify_all();
                gate->changed.wait(guard, [&] { return gate->open; });
            });
        qInstallMessageHandler(gFormerHandler);
        std::unique_lock<std::mutex> guard(gate->lock);
        if (gPoolThreadRefused.load())
            gPoolBroken.store(true);
        else // every start succeeded: each task runs
            gate->changed.wait(guard, [&] { return gate->running == asked; });
        gate->open = true;
        gate->changed.notify_all();
    }
    if (!gPoolBroken.load()) return true;
    error = refusalText(ThreadRefusal(), "the toolkit's image workers");
    return false;
}

void stopToolkitThreads() {
    if (gPoolBroken.load()) return;
    if (QThreadPool* pool = QThreadPool::globalInstance()) pool->waitForDone();
}

bool toolkitPoolBroken() {
    return gPoolBroken.load();
}

std::string threadRefusalText() {
    return "the system refused a new thread: " + limitsText();
}

std::string refusalText(const std::bad_alloc& refusal, const std::string& what) {
    if (dynamic_cast<const ThreadRefusal*>(&refusal))
        return "the system refused a new thread for " + what + ": " + limitsText();
    return "not enough memory for " + what;
}

std::string moduleRefusalText(int32_t result, const std::string& what) {
    if (result == layout::kResultOutOfMemory) return refusalText(std::bad_alloc(), what);
    if (result == layout::kResultThreadRefused) return refusalText(ThreadRefusal(), what);
    return {};
}

} // namespace zhost
