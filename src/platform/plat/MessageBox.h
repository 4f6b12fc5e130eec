// Message boxes. The toolkit layer installs a presenter that shows a real box while a GUI application
// runs; without one the title and text go to standard error and the box's default answer is returned.
// Tests install a recorder.
#pragma once

#include <string>

namespace plat {

enum class BoxButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class BoxAnswer { Ok, Cancel, Yes, No, Abort };
enum class BoxIcon { None, Information, Warning, Error, Question };

struct BoxRequest {
    std::string title;
    std::string text;
    BoxButtons buttons = BoxButtons::Ok;
    BoxIcon icon = BoxIcon::None;
    BoxAnswer defaultAnswer = BoxAnswer::Ok;
    bool taskModal = false; // every window of the calling thread is disabled while it shows
};

using BoxPresenter = BoxAnswer (*)(const BoxRequest& request);

BoxAnswer showMessageBox(const BoxRequest& request);
// Installs a presenter and returns the previous one; nullptr restores the standard-error presenter.
BoxPresenter setMessageBoxPresenter(BoxPresenter presenter);

} // namespace plat
