/*
 * Builds the shared filter settings widget tree in code instead of from a form file. setupUi fixes
 * the panel's width and nests a bold "Filter Settings" group box around a normal-weight inner
 * widget. That widget holds the preset bar (a row of icon buttons above the preset name field) and
 * a tabs widget with three pages. Helpers in the anonymous namespace build each fixed-size bar
 * button and each tab page, and hand the page's scroll panel and comment label back through
 * out-pointers. retranslateUi sets the visible texts and needs every widget to exist already.
 */
#include "ui/preview/PreviewPageSidePanelForm.h"

#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/widgets/FileNameEditWithPopup.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/TabWidgets.h"
#include "ui/widgets/VerticalScrollPanel.h"

namespace {

QIcon smallIcon(const char* name) {
    QIcon icon;
    // Only the Normal/Off state gets a file; Qt derives the disabled and other looks of the icon
    // from it.
    icon.addFile(QStringLiteral(":/icons/small/") + QLatin1String(name), QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

// Templated so QToolButton and MenuButton bars share one builder; Button needs a QWidget*
// constructor and setIcon.
template <class Button>
Button* makeBarButton(QWidget* parent, const char* name, const char* iconName, int width) {
    auto* button = new Button(parent);
    button->setObjectName(QLatin1String(name));
    // Equal minimum and maximum fix the size at width by 23 pixels: the plain tool buttons are
    // square at 23, the two MenuButtons are 33 wide.
    button->setMinimumSize(width, 23);
    button->setMaximumSize(width, 23);
    button->setIcon(smallIcon(iconName));
    return button;
}

// One tab page: a vertical scroll panel above a mode comment label.
QWidget* makeTabPage(const char* name, const char* panelName, const char* labelName,
                     VerticalScrollPanel** outPanel, ModeCommentLabel** outLabel) {
    auto* page = new QWidget();
    page->setObjectName(QLatin1String(name));
    auto* layout = new QVBoxLayout(page);
    // Zero spacing and margins let the scroll panel and the label fill the page edge to edge, with
    // the panel above the label.
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new VerticalScrollPanel(page);
    panel->setObjectName(QLatin1String(panelName));
    layout->addWidget(panel);
    auto* label = new ModeCommentLabel(page);
    label->setObjectName(QLatin1String(labelName));
    layout->addWidget(label);
    *outPanel = panel;
    *outLabel = label;
    // The out-pointers are written only after both widgets exist, so the caller never receives a
    // half-built page.
    return page;
}

} // namespace

namespace Ui {

SidePanelScrollArea* previewPageSidePanel::temporalScrollArea() const {
    // Null before setupUi has created the panel, because the member starts as nullptr.
    return temporalScrollPanel ? temporalScrollPanel->scrollArea : nullptr;
}

SidePanelScrollArea* previewPageSidePanel::spatialScrollArea() const {
    return spatialScrollPanel ? spatialScrollPanel->scrollArea : nullptr;
}

SidePanelScrollArea* previewPageSidePanel::performanceScrollArea() const {
    return performanceScrollPanel ? performanceScrollPanel->scrollArea : nullptr;
}

void previewPageSidePanel::setupUi(QWidget* panel) {
    // A name the caller already set is kept; only an unnamed panel gets the default.
    if (panel->objectName().isEmpty()) panel->setObjectName(QStringLiteral("previewPageSidePanel"));
    // The width is pinned at kPanelWidth (290) by the matching minimum and maximum; the height of
    // 294 is only an initial size that layouts may change.
    panel->resize(kPanelWidth, kPanelHeight);
    panel->setMinimumWidth(kPanelWidth);
    panel->setMaximumWidth(kPanelWidth);

    panelLayout = new QVBoxLayout(panel);
    panelLayout->setObjectName(QStringLiteral("panelLayout"));
    panelLayout->setSpacing(0);
    // Only the bottom gets a margin, 3 pixels.
    panelLayout->setContentsMargins(0, 0, 0, 3);

    filterSettingsGroupBox = new QGroupBox(panel);
    filterSettingsGroupBox->setObjectName(QStringLiteral("filterSettingsGroupBox"));
    QFont boldFont = filterSettingsGroupBox->font();
    boldFont.setBold(true);
    // Weight 75 is Qt's bold weight. Child widgets inherit this font, so the inner widget below
    // resets it.
    boldFont.setWeight(75);
    filterSettingsGroupBox->setFont(boldFont);
    groupBoxLayout = new QVBoxLayout(filterSettingsGroupBox);
    groupBoxLayout->setObjectName(QStringLiteral("groupBoxLayout"));
    groupBoxLayout->setSpacing(0);
    groupBoxLayout->setContentsMargins(2, 2, 2, 2);

    filterSettingsWidget = new QWidget(filterSettingsGroupBox);
    filterSettingsWidget->setObjectName(QStringLiteral("filterSettingsWidget"));
    QFont normalFont = filterSettingsWidget->font();
    normalFont.setBold(false);
    // Back to weight 50 (normal), so only the group box title stays bold.
    normalFont.setWeight(50);
    filterSettingsWidget->setFont(normalFont);
    filterSettingsLayout = new QVBoxLayout(filterSettingsWidget);
    filterSettingsLayout->setObjectName(QStringLiteral("filterSettingsLayout"));
    filterSettingsLayout->setSpacing(2);
    filterSettingsLayout->setContentsMargins(0, 0, 0, 0);

    // The preset bar.
    presetWidget = new QWidget(filterSettingsWidget);
    presetWidget->setObjectName(QStringLiteral("presetWidget"));
    auto* presetLayout = new QVBoxLayout(presetWidget);
    presetLayout->setSpacing(0);
    presetLayout->setContentsMargins(0, 0, 0, 0);
    profileNameWidget = new QWidget(presetWidget);
    profileNameWidget->setObjectName(QStringLiteral("profileNameWidget"));
    // Fixed at 48 pixels: the 23-pixel button row plus 2 of spacing plus the 22-pixel name field
    // make 47.
    profileNameWidget->setMinimumHeight(48);
    profileNameWidget->setMaximumHeight(48);
    profileNameLayout = new QVBoxLayout(profileNameWidget);
    profileNameLayout->setObjectName(QStringLiteral("profileNameLayout"));
    profileNameLayout->setSpacing(2);
    profileNameLayout->setContentsMargins(0, 0, 0, 0);

    hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    hboxLayout->setSpacing(2);
    presetOpenButton =
        makeBarButton<QToolButton>(profileNameWidget, "presetOpenButton", "PresetOpen.png", 23);
    hboxLayout->addWidget(presetOpenButton);
    presetSaveButton =
        makeBarButton<QToolButton>(profileNameWidget, "presetSaveButton", "PresetSave.png", 23);
    hboxLayout->addWidget(presetSaveButton);
    // Fixed 10-pixel gaps split the bar into load/save, undo/redo/reset and the info button.
    spacer1 = new QSpacerItem(10, 22, QSizePolicy::Fixed, QSizePolicy::Minimum);
    hboxLayout->addItem(spacer1);
    undoButton = makeBarButton<MenuButton>(profileNameWidget, "undoButton", "Undo.png", 33);
    hboxLayout->addWidget(undoButton);
    redoButton = makeBarButton<MenuButton>(profileNameWidget, "redoButton", "Redo.png", 33);
    hboxLayout->addWidget(redoButton);
    resetButton = makeBarButton<QToolButton>(profileNameWidget, "resetButton", "Trash.png", 23);
    hboxLayout->addWidget(resetButton);
    spacer2 = new QSpacerItem(10, 22, QSizePolicy::Fixed, QSizePolicy::Minimum);
    hboxLayout->addItem(spacer2);
    presetInfoButton =
        makeBarButton<QToolButton>(profileNameWidget, "presetInfoButton", "InfoPreset.png", 23);
    hboxLayout->addWidget(presetInfoButton);
    // The trailing stretch keeps the buttons packed to the left when the bar is wider than they
    // need.
    hboxLayout->addStretch(1);
    profileNameLayout->addLayout(hboxLayout);

    presetNameEdit = new FileNameEditWithPopup(profileNameWidget);
    presetNameEdit->setObjectName(QStringLiteral("presetNameEdit"));
    presetNameEdit->setMinimumHeight(22);
    presetNameEdit->setMaximumHeight(22);
    profileNameLayout->addWidget(presetNameEdit);
    presetLayout->addWidget(profileNameWidget);
    filterSettingsLayout->addWidget(presetWidget);

    // The three tabs.
    filterSettingsTabs = new CheckableTabsWidget(filterSettingsWidget);
    filterSettingsTabs->setObjectName(QStringLiteral("filterSettingsTabs"));
    temporalTab = makeTabPage("temporalTab", "temporalScrollPanel", "temporalModeCommentLabel",
                              &temporalScrollPanel, &temporalModeCommentLabel);
    // Tabs are added with empty titles; retranslateUi names them later.
    filterSettingsTabs->addTab(temporalTab, QString());
    spatialTab = makeTabPage("spatialTab", "spatialScrollPanel", "spatialModeCommentLabel",
                             &spatialScrollPanel, &spatialModeCommentLabel);
    filterSettingsTabs->addTab(spatialTab, QString());
    performanceTab = makeTabPage("performanceTab", "performanceScrollPanel", "performanceModeCommentLabel",
                                 &performanceScrollPanel, &performanceModeCommentLabel);
    filterSettingsTabs->addTab(performanceTab, QString());
    // Stretch factor 1 gives the tabs all height left below the preset bar.
    filterSettingsLayout->addWidget(filterSettingsTabs, 1);

    groupBoxLayout->addWidget(filterSettingsWidget);
    panelLayout->addWidget(filterSettingsGroupBox);

    // Only this chain (open, save, reset) is ordered explicitly; the other widgets keep their
    // default tab order.
    QWidget::setTabOrder(presetOpenButton, presetSaveButton);
    QWidget::setTabOrder(presetSaveButton, resetButton);

    // Has to run after every widget is created, since retranslateUi dereferences them all without
    // null checks.
    retranslateUi(panel);
    // Index 0 is the Temporal page, the first one added.
    filterSettingsTabs->setCurrentIndex(0);
}

// The preset bar's tool buttons show only their icons; "..." is the text they carry for accessibility.
void previewPageSidePanel::retranslateUi(QWidget*) {
    filterSettingsGroupBox->setTitle(QObject::tr("Filter Settings"));
    presetOpenButton->setToolTip(QObject::tr("Load filter settings from a preset..."));
    presetOpenButton->setText(QStringLiteral("..."));
    presetSaveButton->setToolTip(QObject::tr("Save current filter settings as a preset..."));
    presetSaveButton->setText(QStringLiteral("..."));
    undoButton->setToolTip(QObject::tr("Undo last change to filter settings"));
    // The undo and redo MenuButtons get no text at all, unlike the other bar buttons.
    undoButton->setText(QString());
    redoButton->setToolTip(QObject::tr("Redo last change to filter settings"));
    redoButton->setText(QString());
    resetButton->setToolTip(QObject::tr("Reset all filter settings"));
    resetButton->setText(QStringLiteral("..."));
    presetInfoButton->setToolTip(QObject::tr("Description of current filter preset"));
    presetInfoButton->setText(QStringLiteral("..."));
    // Each title is placed through indexOf on its page, so it stays with that page; the
    // performance page is titled "General".
    filterSettingsTabs->setTabText(filterSettingsTabs->indexOf(temporalTab), QObject::tr("Temporal"));
    filterSettingsTabs->setTabText(filterSettingsTabs->indexOf(spatialTab), QObject::tr("Spatial"));
    filterSettingsTabs->setTabText(filterSettingsTabs->indexOf(performanceTab), QObject::tr("General"));
}

} // namespace Ui
