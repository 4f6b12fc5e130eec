// A stylist on the test's application, known to the application context as the editor's would be. The
// application's style and sheet are put back when it goes.
#pragma once

#include <QApplication>
#include <QString>
#include <QStyle>

#include "app/AppContext.h"
#include "ui/widgets/ApplicationStylist.h"

class ScopedStylist {
public:
    ScopedStylist() : styleName_(QApplication::style()->objectName()), stylist(new ApplicationStylist(qApp)) {
        appStylist = stylist;
    }
    ~ScopedStylist() {
        appStylist = nullptr;
        delete stylist;
        qApp->setStyleSheet(QString());
        QApplication::setStyle(styleName_);
    }
    ScopedStylist(const ScopedStylist&) = delete;
    ScopedStylist& operator=(const ScopedStylist&) = delete;

private:
    const QString styleName_;

public:
    ApplicationStylist* const stylist;
};
