// The frame that holds a page's zoom views. Whatever floats over the views (the navigator panel, the
// editor's overlays) follows the frame's size through resized().
#pragma once

#include <QFrame>

class ViewerFrame : public QFrame {
    Q_OBJECT

public:
    explicit ViewerFrame(QWidget* parent = nullptr);

Q_SIGNALS:
    // After the frame's size changed.
    void resized();

protected:
    void resizeEvent(QResizeEvent* e) override;
};
