// The base of every page's toolbar, with icons it may draw straight on its surface (a right-aligned row
// with their own tool tips), and the square push button the toolbars use.
#pragma once

#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "ui/widgets/DPICapable.h"

class BaseFiltrationTaskEditorForm;
class CommonEditorPage;
class QAction;
class QMouseEvent;
class ZITask;

class CommonToolbar : public QWidget, public DPICapable {
    Q_OBJECT

public:
    struct PaintedIcon {
        QPixmap pixmap;
        QString toolTip;
    };

    explicit CommonToolbar(QWidget* parent);
    ~CommonToolbar() override;

    // Drawn in key order; the keys are the indices 0 .. n - 1.
    QMap<int, PaintedIcon> paintedIcons;
    // Global mouse position of the last tool tip served from a painted icon.
    QPoint lastToolTipPos;
    // Set by the page right after construction; the accessors and connectFormSignals need it.
    CommonEditorPage* page = nullptr;

    BaseFiltrationTaskEditorForm* editorForm() const;
    ZITask* task() const;
    // A subclass returns its main child widget.
    virtual QWidget* primaryWidget();
    virtual void connectFormSignals();
    // Where icon k of the painted row stands.
    QPoint paintedIconPos(int k) const;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

protected Q_SLOTS:
    virtual void updateControlsState();

private Q_SLOTS:
    void onRefreshToolTipTimeout();
};

// A push button that reports raw mouse presses and releases and may mirror an action's state.
class SquareButton : public QPushButton {
    Q_OBJECT

public:
    explicit SquareButton(QWidget* parent);

    QAction* action = nullptr;
    // Mirrored properties: 1 text, 2 icon, 4 enabled, 8 tool tip, 16 checkable, 32 checked.
    uint syncMask = 63;

Q_SIGNALS:
    void mousePressed(QMouseEvent* e);
    void mouseReleased(QMouseEvent* e);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private Q_SLOTS:
    void actionChanged();
};
