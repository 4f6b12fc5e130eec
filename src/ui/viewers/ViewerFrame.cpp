/*
 * Re-emits the frame's resize, paint and mouse-press events as signals after the base handling, so
 * other objects can react to them.
 */
#include "ui/viewers/ViewerFrame.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>

ViewerFrame::ViewerFrame(QWidget* parent) : QFrame(parent) {}

void ViewerFrame::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    // An event whose old and new sizes are equal emits nothing.
    if (e->size() != e->oldSize()) Q_EMIT resized();
    e->accept();
}

void ViewerFrame::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    Q_EMIT painted(this);
    e->accept();
}

void ViewerFrame::mousePressEvent(QMouseEvent* e) {
    bool handled = false;
    Q_EMIT mousePressed(this, e, handled);
    if (!handled) QFrame::mousePressEvent(e);
    e->accept();
}
