// The application tests' shared set-up: the settings sandbox of the process and a toolkit
// application for the tests that show widgets.
#pragma once

#include <QApplication>

#include "SettingsSandbox.h"

// The process's sandbox, made by a global test environment before the first test.
SettingsSandbox& sandbox();

// A toolkit application for the lifetime of the test (the windowless platform under test).
class ScopedApplication {
public:
    ScopedApplication();
    ~ScopedApplication();

private:
    int argc_ = 1;
    char name_[8] = "zc_test";
    char* argv_[2] = {name_, nullptr};
    QApplication* app_ = nullptr;
};
