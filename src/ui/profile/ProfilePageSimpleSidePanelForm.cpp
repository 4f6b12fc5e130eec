/*
 * Builds the simple profile panel's widgets in code. Small factory helpers make the fixed-size
 * icon buttons, percent labels and captions. setupUi lays them out top to bottom in the panel and
 * sets the tab order, then retranslateUi fills in the texts. The panel's width is fixed, a bold
 * group box holds the profile name row, the device fields and the quality box, and an expanding
 * spacer keeps the mode comment at the bottom. retranslateUi can be run again to redo every text.
 */
#include "ui/profile/ProfilePageSimpleSidePanelForm.h"

#include <QCoreApplication>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/widgets/FileNameEditWithPopup.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/LabelWidgets.h"

namespace {

QToolButton* makeBarButton(QWidget* parent, const char* name, const char* iconName) {
    // Fixed at 23 by 23 pixels by equal minimum and maximum sizes. The icon is loaded from the
    // ':/icons/small/' resource folder under the given name, for the normal, off state only.
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setMinimumSize(23, 23);
    button->setMaximumSize(23, 23);
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/small/") + QLatin1String(iconName), QSize(), QIcon::Normal,
                 QIcon::Off);
    button->setIcon(icon);
    return button;
}

PercentLabel* makePercentLabel(QWidget* parent, const char* name) {
    // A fixed 60 by 17 sunken panel with centred text; the quality and match labels both use it,
    // so they line up.
    auto* label = new PercentLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setMinimumSize(60, 17);
    label->setMaximumSize(60, 17);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* makeCaption(QWidget* parent, const char* name, int height) {
    // The height is fixed to the given value and the width is left to the layout.
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setMinimumHeight(height);
    label->setMaximumHeight(height);
    return label;
}

} // namespace

namespace Ui {

void profilePageSimpleSidePanel::setupUi(QWidget* panel) {
    // A name already set by the caller is kept.
    if (panel->objectName().isEmpty()) panel->setObjectName(QStringLiteral("profilePageSimpleSidePanel"));
    // Equal minimum and maximum widths fix the panel at 290 pixels while its height stays free;
    // resize only sets the starting height of 536.
    panel->resize(kPanelWidth, kPanelHeight);
    panel->setMinimumWidth(kPanelWidth);
    panel->setMaximumWidth(kPanelWidth);

    vboxLayout = new QVBoxLayout(panel);
    vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
    vboxLayout->setContentsMargins(0, 0, 0, 3);

    deviceNoiseProfileGroupBox = new QGroupBox(panel);
    deviceNoiseProfileGroupBox->setObjectName(QStringLiteral("deviceNoiseProfileGroupBox"));
    // The group box's bold font is for its title. Child widgets inherit it, so the inner widget
    // below is set back to normal weight, leaving only the title bold.
    QFont boldFont = deviceNoiseProfileGroupBox->font();
    boldFont.setBold(true);
    boldFont.setWeight(75);
    deviceNoiseProfileGroupBox->setFont(boldFont);
    deviceNoiseProfileGroupBox->setCheckable(false);
    vboxLayout1 = new QVBoxLayout(deviceNoiseProfileGroupBox);
    vboxLayout1->setObjectName(QStringLiteral("vboxLayout1"));
    vboxLayout1->setSpacing(0);
    vboxLayout1->setContentsMargins(4, 0, 4, 4);

    deviceNoiseProfileWidget = new QWidget(deviceNoiseProfileGroupBox);
    deviceNoiseProfileWidget->setObjectName(QStringLiteral("deviceNoiseProfileWidget"));
    QFont normalFont = deviceNoiseProfileWidget->font();
    normalFont.setBold(false);
    normalFont.setWeight(50);
    deviceNoiseProfileWidget->setFont(normalFont);
    verticalLayout = new QVBoxLayout(deviceNoiseProfileWidget);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 0, 3);

    // The profile name with its buttons.
    profileNameWidget = new QWidget(deviceNoiseProfileWidget);
    profileNameWidget->setObjectName(QStringLiteral("profileNameWidget"));
    // Fixed at 48 pixels high, which holds the 23-pixel button row, 2 pixels of spacing and the
    // 22-pixel name edit.
    profileNameWidget->setMinimumHeight(48);
    profileNameWidget->setMaximumHeight(48);
    vboxLayout2 = new QVBoxLayout(profileNameWidget);
    vboxLayout2->setObjectName(QStringLiteral("vboxLayout2"));
    vboxLayout2->setSpacing(2);
    vboxLayout2->setContentsMargins(0, 0, 0, 0);
    // Made without a parent; the addLayout call below gives it its owner.
    hboxLayout = new QHBoxLayout();
    hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    hboxLayout->setSpacing(2);
    profileOpenButton = makeBarButton(profileNameWidget, "profileOpenButton", "ProfileOpen.png");
    hboxLayout->addWidget(profileOpenButton);
    profileSaveButton = makeBarButton(profileNameWidget, "profileSaveButton", "ProfileSave.png");
    hboxLayout->addWidget(profileSaveButton);
    // The expanding spacer pushes the info button to the far right, apart from the open and save
    // buttons.
    spacerItem = new QSpacerItem(41, 22, QSizePolicy::Expanding, QSizePolicy::Minimum);
    hboxLayout->addItem(spacerItem);
    profileInfoButton = makeBarButton(profileNameWidget, "profileInfoButton", "Info.png");
    hboxLayout->addWidget(profileInfoButton);
    vboxLayout2->addLayout(hboxLayout);
    profileNameEdit = new FileNameEditWithPopup(profileNameWidget);
    profileNameEdit->setObjectName(QStringLiteral("profileNameEdit"));
    profileNameEdit->setMinimumSize(16, 22);
    profileNameEdit->setMaximumHeight(22);
    vboxLayout2->addWidget(profileNameEdit);
    verticalLayout->addWidget(profileNameWidget);

    // The device name and mode.
    vboxLayout3 = new QVBoxLayout();
    vboxLayout3->setObjectName(QStringLiteral("vboxLayout3"));
    vboxLayout3->setSpacing(2);
    deviceNameAndModeCaptionLabel = new DoubleClickableLabel(deviceNoiseProfileWidget);
    deviceNameAndModeCaptionLabel->setObjectName(QStringLiteral("deviceNameAndModeCaptionLabel"));
    // The mode field stops growing at its maximum; a caption free to grow would then take the panel's
    // spare height and float its text away from the field it names.
    deviceNameAndModeCaptionLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    vboxLayout3->addWidget(deviceNameAndModeCaptionLabel);
    deviceNameEdit = new QLineEdit(deviceNoiseProfileWidget);
    deviceNameEdit->setObjectName(QStringLiteral("deviceNameEdit"));
    // Caps the field at 50 characters; the panel also cuts it to 50 UTF-8 bytes, a limit that
    // multi-byte text reaches first.
    deviceNameEdit->setMaxLength(kDeviceNameMaxLength);
    // As high as the profile field above: the dark theme's sheet alone would leave a thin strip.
    deviceNameEdit->setMinimumHeight(22);
    vboxLayout3->addWidget(deviceNameEdit);
    deviceModeEdit = new QPlainTextEdit(deviceNoiseProfileWidget);
    deviceModeEdit->setObjectName(QStringLiteral("deviceModeEdit"));
    // Between 50 and 150 pixels high.
    deviceModeEdit->setMinimumHeight(50);
    deviceModeEdit->setMaximumHeight(150);
    vboxLayout3->addWidget(deviceModeEdit);
    verticalLayout->addLayout(vboxLayout3);
    vboxLayout1->addWidget(deviceNoiseProfileWidget);

    // Quality (and the match, which this panel never shows).
    simpleQualityMatchGroupBox = new FlatGroupBox(deviceNoiseProfileGroupBox);
    simpleQualityMatchGroupBox->setObjectName(QStringLiteral("simpleQualityMatchGroupBox"));
    horizontalLayout = new QHBoxLayout(simpleQualityMatchGroupBox);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(10);
    horizontalLayout->setContentsMargins(0, 2, 0, 0);
    qualityCaptionLabel = makeCaption(simpleQualityMatchGroupBox, "qualityCaptionLabel", 17);
    horizontalLayout->addWidget(qualityCaptionLabel);
    qualityLabel = makePercentLabel(simpleQualityMatchGroupBox, "qualityLabel");
    horizontalLayout->addWidget(qualityLabel);
    spacerItem1 = new QSpacerItem(18, 13, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(spacerItem1);
    matchCaptionLabel = makeCaption(simpleQualityMatchGroupBox, "matchCaptionLabel", 16);
    horizontalLayout->addWidget(matchCaptionLabel);
    matchLabel = makePercentLabel(simpleQualityMatchGroupBox, "matchLabel");
    // Fills its background, so the Window colour the panel sets in its palette shows behind the
    // bar.
    matchLabel->setAutoFillBackground(true);
    horizontalLayout->addWidget(matchLabel);
    vboxLayout1->addWidget(simpleQualityMatchGroupBox);
    vboxLayout->addWidget(deviceNoiseProfileGroupBox);

    // Expands vertically to take the spare height, keeping the mode comment at the panel's bottom.
    spacerItem2 = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    vboxLayout->addItem(spacerItem2);
    modeCommentLabel = new ModeCommentLabel(panel);
    modeCommentLabel->setObjectName(QStringLiteral("modeCommentLabel"));
    vboxLayout->addWidget(modeCommentLabel);

    // Tab moves through the three buttons, then the name field, then the two device fields, in
    // reading order.
    QWidget::setTabOrder(profileOpenButton, profileSaveButton);
    QWidget::setTabOrder(profileSaveButton, profileInfoButton);
    QWidget::setTabOrder(profileInfoButton, profileNameEdit);
    QWidget::setTabOrder(profileNameEdit, deviceNameEdit);
    QWidget::setTabOrder(deviceNameEdit, deviceModeEdit);

    // The texts are set last, once every widget they go to exists.
    retranslateUi(panel);
}

void profilePageSimpleSidePanel::retranslateUi(QWidget* panel) {
    // Every text is looked up under the profilePageSimpleSidePanel context, which the translations
    // must use to match.
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("profilePageSimpleSidePanel", text);
    };
    panel->setWindowTitle(tr("Form"));
    deviceNoiseProfileGroupBox->setTitle(tr("Device Noise Profile"));
    profileOpenButton->setText(tr("..."));
    profileOpenButton->setToolTip(tr("Load a device noise profile..."));
    profileSaveButton->setText(tr("..."));
    profileSaveButton->setToolTip(tr("Save current device noise profile as..."));
    profileInfoButton->setText(tr("..."));
    profileInfoButton->setToolTip(tr("Profile viewer: details of current noise profile"));
    deviceNameAndModeCaptionLabel->setText(tr("Device Name and Mode:"));
    deviceNameEdit->setToolTip(tr("Optional device name (e.g., 'Sony DCR-HC42')"));
    deviceModeEdit->setToolTip(
        tr("Optional device mode description\n(e.g., sensitivity, compression, adjustments, etc.)"));
    qualityCaptionLabel->setText(tr("Quality"));
    // Unlike the other widgets, the quality and match labels are checked for null, since a
    // subclass can repoint them.
    if (qualityLabel) {
        // "100%" is only a starting text until the panel sets a real percent.
        qualityLabel->setText(tr("100%"));
        qualityLabel->setToolTip(tr("Profile quality estimates accuracy of noise analysis"));
    }
    if (matchCaptionLabel) matchCaptionLabel->setText(tr("Match"));
    if (matchLabel) {
        matchLabel->setText(tr("100%"));
        matchLabel->setToolTip(tr("Profile-image match shows how close are device modes of current noise "
                                  "profile and input image"));
    }
}

} // namespace Ui
