#include "ui/viewers/ViewerFrame.h"

#include <QResizeEvent>

ViewerFrame::ViewerFrame(QWidget* parent) : QFrame(parent) {}

void ViewerFrame::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    if (e->size() != e->oldSize()) Q_EMIT resized();
}
