#include "ui/widgets/WidgetServices.h"

#include <QApplication>

#include "app/ToolkitServices.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/icons/IconNames.h"

namespace {

AppStylist* makeApplicationStylist(QApplication* application) {
    return new ApplicationStylist(application);
}

// The host's window cannot be wrapped here: a free-standing widget on the host's screen stands for it,
// as DPI source and as the parent of last resort.
QWidget* makeCenteredHostWindowWrapper(void*) {
    auto* wrapper = new DPICapableWidget<QWidget, QWidget*>(nullptr);
    centerOnScreen(wrapper);
    return wrapper;
}

} // namespace

void installWidgetServices() {
    ToolkitServices& services = toolkitServices();
    services.registerResources = &initIconResources;
    services.unregisterResources = &cleanupIconResources;
    services.makeStylist = &makeApplicationStylist;
    services.makeDpiProbe = &makeDpiProbeWidget;
    services.makeHostWindowWrapper = &makeCenteredHostWindowWrapper;
}
