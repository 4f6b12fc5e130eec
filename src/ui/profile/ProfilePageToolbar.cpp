/*
 * Builds the noise profile page's toolbar: a form with four hand-placed buttons inside one widget,
 * followed by an expanding spacer, and a toolbar class that links those buttons to the profile
 * page. The constructor builds the form and hides Auto Match. connectFormSignals runs after the
 * base has set `page`; it resolves `page` to a ProfilePage and connects each button's click to one
 * of that page's actions. updateControlsState enables or disables the buttons from the page and
 * its view each time it runs, and it handles a missing page.
 */
#include "ui/profile/ProfilePageToolbar.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QSpacerItem>

#include "ui/profile/ProfilePage.h"
#include "ui/profile/ProfilePageView.h"

namespace {

// Creates one button inside `parent` at a fixed place, with its height pinned to 24 so it matches
// the 24-pixel-high geometry; the icon comes from a Qt resource path.
SquareButton* makeButton(QWidget* parent, const char* name, const QRect& geometry, const char* iconFile) {
    auto* button = new SquareButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setMinimumHeight(24);
    button->setMaximumHeight(24);
    button->setIcon(QIcon(QLatin1String(iconFile)));
    return button;
}

} // namespace

void Ui::profilePageToolbar::setupUi(QWidget* form) {
    // A name the caller already gave the form is kept, and only an unnamed form gets the default.
    if (form->objectName().isEmpty()) form->setObjectName(QStringLiteral("profilePageToolbar"));
    form->resize(529, 32);
    horizontalLayout = new QHBoxLayout(form);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    buttonsWidget = new QWidget(form);
    buttonsWidget->setObjectName(QStringLiteral("buttonsWidget"));
    // The widget is exactly 32 pixels high. Its 390-pixel minimum width covers the last button's
    // right edge (279 + 105 = 384) plus a 4-pixel margin, and 16777215, Qt's largest widget size,
    // leaves the width unbounded.
    buttonsWidget->setMinimumSize(390, 32);
    buttonsWidget->setMaximumSize(16777215, 32);
    // Buttons are placed left to right, each starting 4 pixels after the previous one's right
    // edge: 4 + 88 + 4 = 96, 96 + 88 + 4 = 188, 188 + 87 + 4 = 279.
    autoProfileButton =
        makeButton(buttonsWidget, "autoProfileButton", QRect(4, 4, 88, 24), ":/icons/small/AutoProfile.png");
    loadProfileButton = makeButton(buttonsWidget, "loadProfileButton", QRect(96, 4, 88, 24),
                                   ":/icons/small/ProfileOpenLong.png");
    autoMatchButton =
        makeButton(buttonsWidget, "autoMatchButton", QRect(188, 4, 87, 24), ":/icons/small/AutoMatch.png");
    autoFineTuneButton = makeButton(buttonsWidget, "autoFineTuneButton", QRect(279, 4, 105, 24),
                                    ":/icons/small/AutoFineTune.png");
    horizontalLayout->addWidget(buttonsWidget);
    // The spacer takes up the remaining width, so the buttons stay at the left as the toolbar
    // grows.
    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);

    // The tab chain follows the left-to-right placement and includes Auto Match.
    QWidget::setTabOrder(autoProfileButton, loadProfileButton);
    QWidget::setTabOrder(loadProfileButton, autoMatchButton);
    QWidget::setTabOrder(autoMatchButton, autoFineTuneButton);
    // Texts are set only once all four buttons exist, because retranslateUi dereferences each of
    // them.
    retranslateUi(form);
    // Connects any slot of the form object named on_<objectName>_<signal> to the children, using
    // the object names set above.
    QMetaObject::connectSlotsByName(form);
}

void Ui::profilePageToolbar::retranslateUi(QWidget* form) {
    // Every text is looked up in the "profilePageToolbar" translation context.
    const auto tr = [](const char* text) { return QCoreApplication::translate("profilePageToolbar", text); };
    form->setWindowTitle(tr("Form"));
    autoProfileButton->setText(tr("Auto Profile"));
    // Three tips in the video wording the editor's English translation gives them, not the still-image one.
    autoProfileButton->setToolTip(
        tr("Automatically build a device noise profile using the current video frame"));
    loadProfileButton->setText(tr("Load Profile"));
    loadProfileButton->setToolTip(tr("Load a device noise profile from the hard drive"));
    autoMatchButton->setText(tr("Auto Match"));
    autoMatchButton->setToolTip(
        tr("Automatically find and load a device noise profile that matches current video clip"));
    autoFineTuneButton->setText(tr("Auto Fine-Tune"));
    autoFineTuneButton->setToolTip(
        tr("Automatically fine-tune the current noise profile using the whole frame"));
}

ProfilePageToolbar::ProfilePageToolbar(QWidget* parent) : CommonToolbar(parent) {
    setupUi(this);
    // Auto Match is created, named, given texts and connected like the others, but it is hidden
    // here.
    autoMatchButton->hide();
}

ProfilePageToolbar::~ProfilePageToolbar() = default;

QWidget* ProfilePageToolbar::primaryWidget() {
    return buttonsWidget;
}

void ProfilePageToolbar::connectFormSignals() {
    CommonToolbar::connectFormSignals();
    // The base connections come first. qobject_cast yields null when `page` is missing or is some
    // other page type; then no button is connected and profilePage stays null.
    profilePage = qobject_cast<ProfilePage*>(page);
    if (!profilePage) return;
    connect(autoProfileButton, &QPushButton::clicked, profilePage, &ProfilePage::autoBuildProfile);
    // loadProfile is overloaded, and qOverload<> selects the overload that takes no arguments; the
    // clicked flag is dropped.
    connect(loadProfileButton, &QPushButton::clicked, profilePage, qOverload<>(&ProfilePage::loadProfile));
    connect(autoMatchButton, &QPushButton::clicked, profilePage, &ProfilePage::autoMatchProfile);
    connect(autoFineTuneButton, &QPushButton::clicked, profilePage, &ProfilePage::autoFineTune);
}

void ProfilePageToolbar::updateControlsState() {
    // Fine-Tune needs a page whose profile is ready; without a page it is disabled.
    autoFineTuneButton->setEnabled(profilePage && profilePage->isProfileReady());
    ProfilePageView* view = profilePage ? profilePage->profileView() : nullptr;
    const QRect selection = view && view->hasSelection() ? view->selectionRect() : QRect();
    const bool selectionFits =
        selection.width() >= kAutoProfileMinSide && selection.height() >= kAutoProfileMinSide;
    // With no page, view or selection, Auto Profile stays enabled. With a selection, both sides
    // must be at least kAutoProfileMinSide: 40 × 31 disables it, and 32 × 32 enables it.
    autoProfileButton->setEnabled(!(view && view->hasSelection()) || selectionFits);
}
