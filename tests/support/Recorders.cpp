/*
 * Turns the message-box presenter and the console sink into recorders through process-wide
 * globals. A BoxRecorder registers itself in an atomic pointer that the static present() reads; a
 * ConsoleRecorder points a mutex-guarded global at its vector. Constructors install the hooks and
 * destructors remove them. A second live recorder of one kind replaces the first in the globals,
 * and either destructor clears them.
 */
#include "Recorders.h"

#include <atomic>

#include "plat/Console.h"

namespace {
std::atomic<BoxRecorder*> gBoxRecorder{nullptr};
std::atomic<ConsoleRecorder*> gConsoleRecorder{nullptr};
std::mutex gConsoleMutex;
std::vector<std::string>* gConsoleWrites = nullptr;

// Writes that arrive while no recorder lives are dropped.
void consoleSink(std::string_view text) {
    std::lock_guard lock(gConsoleMutex);
    if (gConsoleWrites) gConsoleWrites->emplace_back(text);
}
} // namespace

BoxRecorder::BoxRecorder() {
    gBoxRecorder.store(this);
    previous_ = plat::setMessageBoxPresenter(&BoxRecorder::present);
}

// The earlier presenter is restored before the pointer is cleared.
BoxRecorder::~BoxRecorder() {
    plat::setMessageBoxPresenter(previous_);
    gBoxRecorder.store(nullptr);
}

plat::BoxAnswer BoxRecorder::present(const plat::BoxRequest& request) {
    BoxRecorder* self = gBoxRecorder.load();
    // With no recorder alive, the request's own default answer is returned.
    if (!self) return request.defaultAnswer;
    std::function<void(const plat::BoxRequest&)> callback;
    plat::BoxAnswer answer;
    {
        std::lock_guard lock(self->mutex_);
        self->boxes_.push_back(request);
        callback = self->callback_;
        answer = self->answer_;
    }
    // The callback runs outside the lock, so it can call boxes() or setAnswer() without
    // deadlocking on the non-recursive mutex.
    if (callback) callback(request);
    return answer;
}

std::vector<plat::BoxRequest> BoxRecorder::boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

size_t BoxRecorder::count() const {
    std::lock_guard lock(mutex_);
    return boxes_.size();
}

void BoxRecorder::onBox(std::function<void(const plat::BoxRequest&)> callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void BoxRecorder::setAnswer(plat::BoxAnswer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

ConsoleRecorder::ConsoleRecorder() {
    {
        std::lock_guard lock(gConsoleMutex);
        gConsoleWrites = &writes_;
    }
    gConsoleRecorder.store(this);
    plat::setConsoleSink(&consoleSink);
}

// The sink is unhooked first, and the pointer is then cleared under the lock, so a sink call
// already inside the lock finishes before writes_ is destroyed.
ConsoleRecorder::~ConsoleRecorder() {
    plat::setConsoleSink(nullptr);
    std::lock_guard lock(gConsoleMutex);
    gConsoleWrites = nullptr;
    gConsoleRecorder.store(nullptr);
}

std::vector<std::string> ConsoleRecorder::writes() const {
    std::lock_guard lock(gConsoleMutex);
    return writes_;
}

std::string ConsoleRecorder::text() const {
    std::string all;
    // The writes are joined with no separator, so "a" and "b" read back as "ab".
    for (const auto& w : writes()) all += w;
    return all;
}
