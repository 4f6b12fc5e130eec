// The widgets of the profile page's "Device Noise Profile" panel, built in code: the profile name
// field with its load, save and inspect buttons, the device name and mode fields, the quality box and
// the mode comment at the bottom.
#pragma once

#include <QtGlobal>

class DoubleClickableLabel;
class FileNameEditWithPopup;
class FlatGroupBox;
class ModeCommentLabel;
class PercentLabel;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace Ui {

class profilePageSimpleSidePanel {
public:
    static constexpr int kPanelWidth = 290;
    static constexpr int kPanelHeight = 536;
    // Character limit of the device name field (the panel also limits its UTF-8 bytes).
    static constexpr int kDeviceNameMaxLength = 50;

    QVBoxLayout* vboxLayout = nullptr;
    QGroupBox* deviceNoiseProfileGroupBox = nullptr;
    QVBoxLayout* vboxLayout1 = nullptr;
    QWidget* deviceNoiseProfileWidget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;

    QWidget* profileNameWidget = nullptr;
    QVBoxLayout* vboxLayout2 = nullptr;
    QHBoxLayout* hboxLayout = nullptr;
    // Icon buttons; their "..." text shows only where no icon can be drawn.
    QToolButton* profileOpenButton = nullptr;
    QToolButton* profileSaveButton = nullptr;
    QSpacerItem* spacerItem = nullptr;
    QToolButton* profileInfoButton = nullptr;
    FileNameEditWithPopup* profileNameEdit = nullptr;

    QVBoxLayout* vboxLayout3 = nullptr;
    DoubleClickableLabel* deviceNameAndModeCaptionLabel = nullptr;
    QLineEdit* deviceNameEdit = nullptr;
    QPlainTextEdit* deviceModeEdit = nullptr;

    FlatGroupBox* simpleQualityMatchGroupBox = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* qualityCaptionLabel = nullptr;
    // The advanced panel points these three at its own lower part's widgets.
    PercentLabel* qualityLabel = nullptr;
    QSpacerItem* spacerItem1 = nullptr;
    QLabel* matchCaptionLabel = nullptr;
    PercentLabel* matchLabel = nullptr;

    QSpacerItem* spacerItem2 = nullptr;
    ModeCommentLabel* modeCommentLabel = nullptr;

    // Builds every widget into the panel and sets the texts.
    void setupUi(QWidget* panel);
    void retranslateUi(QWidget* panel);
};

} // namespace Ui
