// Test stand-ins for the message box and the error console: they record what the code showed.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plat/MessageBox.h"

// Records every message box shown while it lives and answers with a chosen answer.
class BoxRecorder {
public:
    BoxRecorder();
    ~BoxRecorder();
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<plat::BoxRequest> boxes() const;
    size_t count() const;
    // Called for every box before it is answered (on the showing thread).
    void onBox(std::function<void(const plat::BoxRequest&)> callback);
    void setAnswer(plat::BoxAnswer answer);

private:
    static plat::BoxAnswer present(const plat::BoxRequest& request);
    mutable std::mutex mutex_;
    std::vector<plat::BoxRequest> boxes_;
    std::function<void(const plat::BoxRequest&)> callback_;
    plat::BoxAnswer answer_ = plat::BoxAnswer::Ok;
    plat::BoxPresenter previous_ = nullptr;
};

// Collects what is written to the error console while it lives.
class ConsoleRecorder {
public:
    ConsoleRecorder();
    ~ConsoleRecorder();
    ConsoleRecorder(const ConsoleRecorder&) = delete;
    ConsoleRecorder& operator=(const ConsoleRecorder&) = delete;

    std::string text() const;
    std::vector<std::string> writes() const;

private:
    std::vector<std::string> writes_;
};
