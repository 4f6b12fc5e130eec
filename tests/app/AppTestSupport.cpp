/*
 * Once per test process, a global test environment selects the offscreen platform unless
 * QT_QPA_PLATFORM is already set, and creates the shared settings sandbox. ScopedApplication
 * creates a QApplication only when none exists.
 */
#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

SettingsSandbox* gSandbox = nullptr;

class SandboxEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        gSandbox = new SettingsSandbox();
    }
    void TearDown() override {
        delete gSandbox;
        gSandbox = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

} // namespace

SettingsSandbox& sandbox() {
    return *gSandbox;
}

ScopedApplication::ScopedApplication() {
    // If an application already exists, app_ stays null, so the destructor leaves that application
    // alone.
    if (!QCoreApplication::instance()) app_ = new QApplication(argc_, argv_);
}

ScopedApplication::~ScopedApplication() {
    delete app_;
}
