// The frame that holds a page's zoom views. Whatever floats over the views (the navigator panel, the
// editor's overlays) follows the frame's size through resized(); the page draws over it after each paint
// and may take its mouse presses.
#pragma once

#include <QFrame>

class QMouseEvent;
class QPaintEvent;

class ViewerFrame : public QFrame {
    Q_OBJECT

public:
    explicit ViewerFrame(QWidget* parent = nullptr);

Q_SIGNALS:
    // After the frame's size changed.
    void resized();
    // After the frame's own paint.
    void painted(QWidget* sender);
    // The ordinary press handling runs only when no receiver set handled.
    void mousePressed(QWidget* sender, QMouseEvent* e, bool& handled);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
};
