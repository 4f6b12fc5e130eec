// The stop notifier the engine hands to the kernels. Kernels receive the address of the job's notifier
// pointer, ask only when a notifier is set, never change it, and return at once when it answers yes.
#pragma once

class TerminateNotifier {
public:
    virtual bool shouldStop() = 0;
    virtual ~TerminateNotifier() = default;
};

// True when a notifier is set and asks to stop.
inline bool isNotifierSet(TerminateNotifier* const* notifier) {
    return notifier != nullptr && *notifier != nullptr && (*notifier)->shouldStop();
}
