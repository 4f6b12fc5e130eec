// Helpers shared by the kernel tests.
#pragma once

#include "kernels/TerminateNotifier.h"

// Answers stop from its stopAt-th question on (never with stopAt 0) and counts the questions.
class CountingNotifier : public TerminateNotifier {
public:
    explicit CountingNotifier(int stopAt) : stopAt_(stopAt) {}
    bool shouldStop() override { return ++asked >= stopAt_ && stopAt_ > 0; }
    int asked = 0;

private:
    int stopAt_;
};
