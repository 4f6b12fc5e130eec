// The frame of the filter settings side panel: a scroll area without scroll bars between an up and a
// down arrow button that scroll it, repeatedly while held. GUI thread only.
#pragma once

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;
class ScrollButton;
class SidePanelScrollArea;

class VerticalScrollPanel : public QWidget {
    Q_OBJECT

public:
    explicit VerticalScrollPanel(QWidget* parent = nullptr);

    // The form's widgets, reachable by the owner.
    QVBoxLayout* verticalLayout;
    ScrollButton* scrollUpButton;
    QWidget* scrollAreaContainer;
    QHBoxLayout* scrollAreaContainerLayout;
    SidePanelScrollArea* scrollArea;
    QWidget* scrollAreaWidgetContents;
    ScrollButton* scrollDownButton;

private Q_SLOTS:
    void onStylistStyleChanged();
};
