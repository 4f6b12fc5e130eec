// The widgets shared by both filter settings panels, built in code: the preset bar (load, save, undo,
// redo, reset, preset information and the preset name field) above the Temporal, Spatial and General
// tabs, each a vertical scroll panel over a mode comment label.
#pragma once

#include <QtGlobal>

class CheckableTabsWidget;
class FileNameEditWithPopup;
class MenuButton;
class ModeCommentLabel;
class QGroupBox;
class QHBoxLayout;
class QPushButton;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;
class QWidget;
class SidePanelScrollArea;
class VerticalScrollPanel;

namespace Ui {

class previewPageSidePanel {
public:
    static constexpr int kPanelWidth = 290;
    static constexpr int kPanelHeight = 294;

    QVBoxLayout* panelLayout = nullptr;
    QGroupBox* filterSettingsGroupBox = nullptr;
    QVBoxLayout* groupBoxLayout = nullptr;
    QWidget* filterSettingsWidget = nullptr;
    QVBoxLayout* filterSettingsLayout = nullptr;

    QWidget* presetWidget = nullptr;
    QWidget* profileNameWidget = nullptr;
    QVBoxLayout* profileNameLayout = nullptr;
    QHBoxLayout* hboxLayout = nullptr;
    QToolButton* presetOpenButton = nullptr;
    QToolButton* presetSaveButton = nullptr;
    QSpacerItem* spacer1 = nullptr;
    MenuButton* undoButton = nullptr;
    MenuButton* redoButton = nullptr;
    QToolButton* resetButton = nullptr;
    QSpacerItem* spacer2 = nullptr;
    QToolButton* presetInfoButton = nullptr;
    FileNameEditWithPopup* presetNameEdit = nullptr;

    CheckableTabsWidget* filterSettingsTabs = nullptr;
    QWidget* temporalTab = nullptr;
    QWidget* spatialTab = nullptr;
    QWidget* performanceTab = nullptr;
    VerticalScrollPanel* temporalScrollPanel = nullptr;
    VerticalScrollPanel* spatialScrollPanel = nullptr;
    VerticalScrollPanel* performanceScrollPanel = nullptr;
    ModeCommentLabel* temporalModeCommentLabel = nullptr;
    ModeCommentLabel* spatialModeCommentLabel = nullptr;
    ModeCommentLabel* performanceModeCommentLabel = nullptr;

    // The scroll area inside each tab's scroll panel.
    SidePanelScrollArea* temporalScrollArea() const;
    SidePanelScrollArea* spatialScrollArea() const;
    SidePanelScrollArea* performanceScrollArea() const;

    // Builds every widget into the panel, sets the texts and leaves the Temporal tab current.
    void setupUi(QWidget* panel);
    void retranslateUi(QWidget* panel);
};

} // namespace Ui
