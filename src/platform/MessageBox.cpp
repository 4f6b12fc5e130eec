#include "plat/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace plat {
namespace {

BoxAnswer standardErrorPresenter(const BoxRequest& request) {
    std::fprintf(stderr, "[%s]\n%s\n", request.title.c_str(), request.text.c_str());
    std::fflush(stderr);
    return request.defaultAnswer;
}

std::atomic<BoxPresenter> gPresenter{&standardErrorPresenter};

} // namespace

BoxAnswer showMessageBox(const BoxRequest& request) { return gPresenter.load()(request); }

BoxPresenter setMessageBoxPresenter(BoxPresenter presenter) {
    return gPresenter.exchange(presenter ? presenter : &standardErrorPresenter);
}

} // namespace plat
