/*
 * Maps process priority classes to and from nice values through a replaceable PrioritySource, by
 * default getpriority and setpriority on the calling process.
 */
#include "plat/Priority.h"

#include <atomic>
#include <cerrno>
#include <sys/resource.h>

namespace plat {
namespace {

// Nice values standing for each class.
constexpr int kNice[] = {19, 10, 0, -5, -10, -20};

PriorityClass systemGet() {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    // getpriority can legitimately return -1, so only errno, cleared first, tells a failure apart;
    // a failed read reports Normal.
    if (errno != 0) return PriorityClass::Normal;
    if (nice <= -20) return PriorityClass::Realtime;
    if (nice <= -10) return PriorityClass::High;
    if (nice < 0) return PriorityClass::AboveNormal;
    if (nice == 0) return PriorityClass::Normal;
    if (nice < 19) return PriorityClass::BelowNormal;
    return PriorityClass::Idle;
}

// kNice is indexed in the enum's order, so each class set reads back as itself: -5 gives
// AboveNormal, -10 High.
bool systemSet(PriorityClass c) { return setpriority(PRIO_PROCESS, 0, kNice[static_cast<int>(c)]) == 0; }

const PrioritySource kSystem{&systemGet, &systemSet};
std::atomic<const PrioritySource*> gPrioritySource{&kSystem};

} // namespace

PriorityClass processPriorityClass() { return gPrioritySource.load()->get(); }
bool setProcessPriorityClass(PriorityClass c) { return gPrioritySource.load()->set(c); }
void setPrioritySource(const PrioritySource* source) { gPrioritySource.store(source ? source : &kSystem); }

} // namespace plat
