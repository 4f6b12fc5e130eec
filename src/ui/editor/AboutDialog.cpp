/*
 * Shows the About box. setupUi builds a green-paletted logo label above a links panel holding a
 * centred link and an OK button. The constructor then loads the two pictures, scales them when DPI
 * scaling is on, uses the lower one as the panel's background and fixes the window to the two
 * parts' height. OK accepts the dialog and the link opens the how-to-use page. placeOnScreen
 * centres the box on the screen of the shown editor window, or else on the screen of the stored
 * job-window place.
 */
#include "ui/editor/AboutDialog.h"

#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <memory>

#include "app/AppContext.h"
#include "app/Messages.h"
#include "app/ToolkitServices.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/SettingsHelpers.h"

namespace {

constexpr const char* kBuildVersion = "4.8.7.0";

// There are two translation contexts: text uses the class name for strings set in code, and
// formText uses the object name that setupUi gives the form for the form's own strings.
QString text(const char* source) {
    return QCoreApplication::translate("AboutDialog", source);
}

QString formText(const char* source) {
    return QCoreApplication::translate("aboutDialog", source);
}

// Active and Inactive share one colour, so the box looks the same focused or not; only Disabled
// differs.
void setColor(QPalette& palette, QPalette::ColorRole role, const QColor& normal, const QColor& disabled) {
    palette.setColor(QPalette::Active, role, normal);
    palette.setColor(QPalette::Inactive, role, normal);
    palette.setColor(QPalette::Disabled, role, disabled);
}

QPalette windowPalette(QPalette palette) {
    const QColor black(0, 0, 0), white(255, 255, 255), dark(2, 141, 0), window(0, 118, 0);
    setColor(palette, QPalette::WindowText, black, dark);
    setColor(palette, QPalette::Button, QColor(43, 161, 45), QColor(43, 161, 45));
    setColor(palette, QPalette::Light, QColor(0, 194, 0), QColor(0, 194, 0));
    setColor(palette, QPalette::Dark, dark, dark);
    setColor(palette, QPalette::Text, black, dark);
    setColor(palette, QPalette::ButtonText, white, dark);
    setColor(palette, QPalette::Base, white, window);
    setColor(palette, QPalette::Window, window, window);
    setColor(palette, QPalette::Shadow, QColor(0, 79, 0), QColor(0, 79, 0));
    return palette;
}

// A build without the product images still gets a box of the right size: a plain image in the
// window colour stands in.
QPixmap productImage(const QString& path, QSize designSize) {
    QPixmap image(path);
    if (!image.isNull()) return image;
    QPixmap standIn(designSize);
    standIn.fill(QColor(0, 118, 0));
    return standIn;
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(dialogParent(parent), Qt::Dialog | Qt::FramelessWindowHint), DPICapable(this) {
    setupUi();

    okButton->setToolTip(text("Continue"));
    // The green button style sheet goes over the application's own style.
    if (auto* stylist = dynamic_cast<ApplicationStylist*>(appStylist))
        stylist->setGreenButtonStyleSheet(okButton, this);

    // Loaded after setupUi because the labels must exist to receive them. On a failed load, each
    // part falls back to a plain image of its design size, which is then scaled like a loaded one.
    logo_ = productImage(QStringLiteral(":/ProductImages/Logo.png"), QSize(kWidth, kLogoHeight));
    panel_ = productImage(QStringLiteral(":/ProductImages/LogoBottom2.png"), QSize(kWidth, kPanelHeight));
    // IgnoreAspectRatio makes each image take exactly the size scaledSize gives.
    if (isScalingOn()) {
        logo_ = logo_.scaled(scaledSize(logo_.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        panel_ = panel_.scaled(scaledSize(panel_.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    logoLabel->setPixmap(logo_);
    // The brush is kept as a member beside the pixmap. It is set as the Window brush for every
    // colour group, and autoFillBackground is already on from setupUi, so the lower picture
    // becomes the panel's background.
    panelBrush_ = QBrush(panel_);
    QPalette panelPalette = linksPanel->palette();
    panelPalette.setBrush(QPalette::All, QPalette::Window, panelBrush_);
    linksPanel->setPalette(panelPalette);

    setToolTip(text("Build") + QLatin1Char(' ') + QLatin1String(kBuildVersion) + QStringLiteral(", 64-bit"));
    howToUseLabel->setText(text("How to use") + QLatin1Char(' ') + QStringLiteral("Zephra Video"));
    howToUseLabel->setToolTip(text("Quick start guide"));

    adjustToDpi(false);

    connect(howToUseLabel, &LinkLabel::linkActivated, this, &AboutDialog::howToUseLabelLinkActivated);

    // Width comes from the logo label's size hint and height from the two parts' current heights.
    // Both are read after adjustToDpi so they reflect whatever it changed, and this replaces the
    // size given in setupUi.
    setFixedSize(logoLabel->sizeHint().width(), logoLabel->height() + linksPanel->height());
    placeOnScreen();
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::howToUseLabelLinkActivated() {
    openHowToUsePage();
}

void AboutDialog::setupUi() {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("aboutDialog"));
    resize(kWidth, 558);
    QFont normal = font();
    normal.setWeight(QFont::Normal);
    setFont(normal);
    // Font and palette are set on the dialog before the children are made, so the labels and
    // button inherit them.
    setPalette(windowPalette(palette()));
    setWindowTitle(formText("About"));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    logoLabel = new QLabel(this);
    logoLabel->setObjectName(QStringLiteral("logoLabel"));
    logoLabel->setFixedSize(kWidth, kLogoHeight);
    layout->addWidget(logoLabel);

    linksPanel = new QWidget(this);
    linksPanel->setObjectName(QStringLiteral("linksPanel"));
    linksPanel->setFixedSize(kWidth, kPanelHeight);
    linksPanel->setAutoFillBackground(true);
    auto* panelLayout = new QVBoxLayout(linksPanel);
    panelLayout->setContentsMargins(4, 0, 4, 4);
    panelLayout->setSpacing(6);
    panelLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* row = new QGridLayout();
    // Expanding spacers in columns 0, 2 and 4 share the spare width, which centres the link and
    // the button in the row.
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 0);

    howToUseLabel = new LinkLabel(linksPanel);
    howToUseLabel->setObjectName(QStringLiteral("howToUseLabel"));
    QFont linkFont = howToUseLabel->font();
    linkFont.setBold(true);
    linkFont.setUnderline(true);
    howToUseLabel->setFont(linkFont);
    howToUseLabel->setAlignment(Qt::AlignCenter);
    QPalette linkPalette = howToUseLabel->palette();
    setColor(linkPalette, QPalette::WindowText, QColor(0, 255, 255), QColor(118, 116, 108));
    howToUseLabel->setPalette(linkPalette);
    row->addWidget(howToUseLabel, 0, 1);
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);

    okButton = new QPushButton(linksPanel);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setText(formText("OK"));
    okButton->setMaximumSize(75, 28);
    QFont buttonFont = okButton->font();
    buttonFont.setBold(true);
    okButton->setFont(buttonFont);
    row->addWidget(okButton, 0, 3);
    row->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 4);
    panelLayout->addLayout(row);
    layout->addWidget(linksPanel);

    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
}

void AboutDialog::placeOnScreen() {
    // When an editor window is shown, the box follows it to that window's screen.
    if (openEditorForm && openEditorForm->isVisible()) {
        centerOnScreenOf(this, openEditorForm);
        return;
    }
    // Without a shown editor window: the screen of the window's last stored place.
    auto stored = std::make_unique<QWidget>();
    // The temporary widget is never shown; it only carries the restored geometry into
    // centerOnScreenOf. Without user settings it keeps its default geometry.
    if (userSettings)
        restoreWindowGeometry(*userSettings, QString::fromLatin1(kJobWinKey), stored.get(), false);
    centerOnScreenOf(this, stored.get());
}
