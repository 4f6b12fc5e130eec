#include "HostThreads.h"

#include <alloca.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "HostLayout.h"
#include "OpenToRead.h"
#include "StopSignal.h"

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

// Whether the kernel applies the limit on processes to this process: not to root's (the real user), nor
// to one that may exceed its limits (CAP_SYS_RESOURCE or CAP_SYS_ADMIN in its effective set).
bool processLimitApplies() {
    if (::getuid() == 0) return false;
    const int fd = openToRead("/proc/self/status", O_CLOEXEC);
    if (fd < 0) return true;
    char text[4096] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    const char* line = got > 0 ? std::strstr(text, "\nCapEff:") : nullptr;
    if (!line) return true;
    const uint64_t effective = std::strtoull(line + 8, nullptr, 16);
    constexpr uint64_t kSysAdmin = uint64_t(1) << 21, kSysResource = uint64_t(1) << 24;
    return (effective & (kSysAdmin | kSysResource)) == 0;
}

// The limit on processes when it was set below the system's own default, half its most threads (where
// that can be read), and applies to this process: only then can a run of this tool reach it.
uint64_t loweredProcessLimit() {
    const uint64_t limit = softLimit(RLIMIT_NPROC, 1);
    if (!limit || !processLimitApplies()) return 0;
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
std::atomic<bool> gEditorWindowShown{false};
// The command's bound on its threads (setCommandThreads), and whether the pool's threads run for it.
std::atomic<int32_t> gCommandThreads{1};
std::mutex gPoolStartLock;
bool gPoolStarted = false;
std::atomic<bool> gPoolThreadRefused{false};
QtMessageHandler gFormerHandler = nullptr;

// Qt says that a thread of its own could not start only in a warning, on the thread that asked.
constexpr char kThreadCreationError[] = "QThread::start: Thread creation error";

void watchThreadStarts(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String(kThreadCreationError))) {
        gPoolThreadRefused.store(true);
        return;
    }
    if (gFormerHandler)
        gFormerHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

void guardToolkit(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const std::string line = toolkitGuardLine(type == QtFatalMsg, message.toStdString());
    if (line.empty()) {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    endRunAtOnce(line);
}

} // namespace

void installToolkitGuard() {
    qInstallMessageHandler(&guardToolkit);
}

void setEditorWindowShown(bool shown) {
    gEditorWindowShown.store(shown);
}

std::string toolkitGuardLine(bool fatal, const std::string& message) {
    if (message.rfind(kThreadCreationError, 0) == 0 && !gEditorWindowShown.load())
        return refusalText(ThreadRefusal(), "the toolkit");
    if (!fatal) return {};
    const std::string first = message.substr(0, message.find('\n'));
    return "the toolkit ended the run: " + (first.empty() ? std::string("a fatal error") : first);
}

int32_t usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return std::max(QThread::idealThreadCount(), 1);
    return std::max(CPU_COUNT(&set), 1);
}

void setCommandThreads(int32_t threads) {
    const int32_t processors = usableProcessors();
    const int32_t bound = threads > 0 ? std::min(threads, processors) : processors;
    gCommandThreads.store(bound);
    // Each heap arena of the C library holds 64 MB of address space, and every thread that allocates
    // would take one of its own, up to eight per processor of the machine.
    ::mallopt(M_ARENA_MAX, bound);
}

bool startToolkitThreads(std::string& error) {
    std::lock_guard<std::mutex> once(gPoolStartLock);
    if (gPoolStarted) return true;
    // None once a toolkit application has ended in this process (the module makes and ends one around
    // its setup): the pool's threads went with it, and the toolkit's conversions run on their callers.
    QThreadPool* pool = gPoolBroken.load() ? nullptr : QThreadPool::globalInstance();
    if (pool) {
        pool->setMaxThreadCount(gCommandThreads.load());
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
    if (!gPoolBroken.load()) return gPoolStarted = true;
    error = refusalText(ThreadRefusal(), "the toolkit's image workers");
    return false;
}

bool startCommandThreads(int32_t threads, std::string& error) {
    setCommandThreads(threads);
    return startToolkitThreads(error);
}

void stopToolkitThreads() {
    {
        std::lock_guard<std::mutex> once(gPoolStartLock);
        gPoolStarted = false;
    }
    if (gPoolBroken.load()) return;
    if (QThreadPool* pool = QThreadPool::globalInstance()) pool->waitForDone();
}

namespace {

constexpr std::size_t kPage = 4096;

// Touched from the top down, each page next to the last, as a deep call would.
__attribute__((noinline)) void touchStack(std::size_t bytes) {
    auto* room = static_cast<volatile char*>(alloca(bytes));
    for (std::size_t at = bytes; at >= kPage; at -= kPage) room[at - kPage] = 0;
}

} // namespace

std::size_t reserveMainThreadStack(std::size_t bytes) {
    // What is on the stack already (the environment, the arguments, main's callers) stays within the
    // limit too.
    constexpr std::size_t kKept = 512 * 1024;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = std::min<std::size_t>(bytes, limit.rlim_cur > kKept ? limit.rlim_cur - kKept : 0);
    bytes -= bytes % kPage;
    if (bytes) touchStack(bytes);
    return bytes;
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
