// The editor's two tab widgets. LockableTabWidget announces every tab switch that the user starts on its
// bar (a click on a tab, the Left and Right keys) before it happens, so that a listener can refuse it.
// CheckableTabsWidget is the flat tab widget of the filter settings side panel: bold, slightly taller
// tabs and a small flat menu button in the top-right corner. GUI thread only.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QSize>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include "ui/widgets/DPICapable.h"

class QKeyEvent;
class QMouseEvent;

class LockableTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit LockableTabBar(QWidget* parent = nullptr);

Q_SIGNALS:
    // A receiver that sets lock to true refuses the switch to index. Also sent for a click on the tab
    // that is already current.
    void currentChanging(int index, bool& lock);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // True when the event was refused and must not reach QTabBar.
    bool vetoMouseEvent(QMouseEvent* event);
};

class LockableTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit LockableTabWidget(QWidget* parent = nullptr);

    LockableTabBar* lockableTabBar() const { return bar_; }

Q_SIGNALS:
    // Relayed from the bar. Wheel turns over the bar and setCurrentIndex are not announced.
    void currentChanging(int index, bool& lock);

private:
    LockableTabBar* bar_;
};

// A widget whose layouts take its fixed size as its size hint.
class FixedSizeWidget : public QWidget {
    Q_OBJECT
public:
    explicit FixedSizeWidget(QWidget* parent = nullptr) : QWidget(parent) {}
    QSize sizeHint() const override { return size(); }
};

class CheckableTabsTabBar : public QTabBar, public DPICapable {
    Q_OBJECT
public:
    static constexpr int kExtraTabHeight = 2;

    explicit CheckableTabsTabBar(QWidget* parent = nullptr);

    // QTabBar's hint, taller by the scaled extra height. Public: the tab widget sizes its corner by it.
    QSize tabSizeHint(int index) const override;
};

class CheckableTabsWidget : public QTabWidget, public DPICapable {
    Q_OBJECT
public:
    static constexpr int kCornerWidth = 25;
    static constexpr int kCornerHeight = 22;
    static constexpr int kButtonSize = 20;

    explicit CheckableTabsWidget(QWidget* parent = nullptr);

    // Called once by the owner after the tabs were added.
    void createCornerWidget();
    void createTopRightButton(QWidget* parent);

    void adjustToDpi(bool resizeSelf) override;

    FixedSizeWidget* cornerFixedWidget() const { return cornerWidget_; }
    QPushButton* topRightButton() const { return topRightButton_; }

public Q_SLOTS:
    void setTopRightButtonEnabled(bool enabled);

Q_SIGNALS:
    void topRightButtonClicked();

private Q_SLOTS:
    void onStylistStyleChanged();

private:
    // "SidePanelMenuPopupButtonLight.png" in the reduced-brightness theme, else the normal image.
    QString buttonImageName() const;
    // The design size, scaled, with its height capped to the first tab's height less the margin.
    QSize cappedSize(int width, int height, int heightMargin) const;

    QPointer<FixedSizeWidget> cornerWidget_;
    QPointer<QPushButton> topRightButton_;
};
