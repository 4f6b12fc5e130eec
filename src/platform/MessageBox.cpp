#include "plat/MessageBox.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>

namespace plat {
namespace {

BoxAnswer standardErrorPresenter(const BoxRequest& request) {
    std::fprintf(stderr, "[%s]\n%s\n", request.title.c_str(), request.text.c_str());
    std::fflush(stderr);
    return request.defaultAnswer;
}

} // namespace
} // namespace plat

// The system's boxes are one per process, whichever module asks for one. A program whose copy of this
// layer exports this slot (zephra-host does) answers the boxes of every module it loads, which have
// copies of their own: theirs find the program's slot and use it in place of their own.
extern "C" {
__attribute__((visibility("default"))) std::atomic<plat::BoxPresenter> zcMessageBoxPresenter{
    &plat::standardErrorPresenter};
}

namespace plat {
namespace {

std::atomic<BoxPresenter>& presenterSlot() {
    static std::atomic<BoxPresenter>* const slot = [] {
        void* program = ::dlsym(RTLD_DEFAULT, "zcMessageBoxPresenter");
        return program ? static_cast<std::atomic<BoxPresenter>*>(program) : &zcMessageBoxPresenter;
    }();
    return *slot;
}

} // namespace

BoxAnswer showMessageBox(const BoxRequest& request) { return presenterSlot().load()(request); }

BoxPresenter setMessageBoxPresenter(BoxPresenter presenter) {
    return presenterSlot().exchange(presenter ? presenter : &standardErrorPresenter);
}

} // namespace plat
