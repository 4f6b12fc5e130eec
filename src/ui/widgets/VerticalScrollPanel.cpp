/*
 * Builds the side panel's frame: a vertical layout with no spacing or margins that stacks an up
 * arrow button, a container holding a SidePanelScrollArea with both scroll bars off, and a down
 * arrow button. Each button's clicked signal drives the scroll area's scrollUp or scrollDown, and
 * auto-repeat turns a held button into a stream of steps. onStylistStyleChanged sets the
 * container's margins and the up button's line margins. It runs once at the end of construction
 * and again on each styleApplied from the stylist, when a stylist exists.
 */
#include "ui/widgets/VerticalScrollPanel.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QVBoxLayout>

#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelScrollArea.h"

namespace {

// Minimum and maximum height are both set to this value, so the layout gives each arrow button
// exactly 12 px of height while its width follows the panel.
constexpr int kButtonHeight = 12;
// While a button is held, auto-repeat emits clicked every 70 ms, so the scroll area keeps stepping
// until the button is released.
constexpr int kRepeatIntervalMs = 70;

// The caller still has to add the returned button to a layout.
ScrollButton* makeScrollButton(QWidget* parent, const char* name, const QString& iconPath) {
    auto* button = new ScrollButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    button->setMinimumSize(0, kButtonHeight);
    button->setMaximumSize(QWIDGETSIZE_MAX, kButtonHeight);
    QIcon icon;
    icon.addFile(iconPath, QSize(), QIcon::Normal, QIcon::Off);
    button->setIcon(icon);
    button->setIconSize(QSize(288, kButtonHeight));
    button->setAutoRepeat(true);
    button->setAutoRepeatInterval(kRepeatIntervalMs);
    return button;
}

} // namespace

VerticalScrollPanel::VerticalScrollPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("verticalScrollPanel"));
    setWindowTitle(QStringLiteral("Form"));
    resize(298, 198);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    scrollUpButton =
        makeScrollButton(this, "scrollUpButton", QStringLiteral(":/icons/small/SidePanelScrollUp.png"));
    verticalLayout->addWidget(scrollUpButton);
    scrollAreaContainer = new QWidget(this);
    scrollAreaContainer->setObjectName(QStringLiteral("scrollAreaContainer"));
    scrollAreaContainerLayout = new QHBoxLayout(scrollAreaContainer);
    scrollAreaContainerLayout->setObjectName(QStringLiteral("scrollAreaContainerLayout"));
    scrollAreaContainerLayout->setContentsMargins(0, 0, 0, 0);
    scrollArea = new SidePanelScrollArea(scrollAreaContainer);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area sizes the contents widget itself, so the geometry set below only gives its
    // starting size.
    scrollArea->setWidgetResizable(true);
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 298, 174));
    // Registered for the row builders, which stack their rows on it.
    scrollArea->setContentWidget(scrollAreaWidgetContents);
    scrollAreaContainerLayout->addWidget(scrollArea);
    verticalLayout->addWidget(scrollAreaContainer);
    scrollDownButton =
        makeScrollButton(this, "scrollDownButton", QStringLiteral(":/icons/small/SidePanelScrollDown.png"));
    verticalLayout->addWidget(scrollDownButton);

    // The up button gets direction 0 and has its lines turned on, and the down button gets
    // direction 1.
    scrollUpButton->setDirection(0);
    scrollUpButton->setLinesVisible(true);
    scrollDownButton->setDirection(1);
    connect(scrollUpButton, &QAbstractButton::clicked, scrollArea, &DraggableScrollArea::scrollUp);
    connect(scrollDownButton, &QAbstractButton::clicked, scrollArea, &DraggableScrollArea::scrollDown);
    // With no stylist, no connection is made and the margins are set only by the direct call
    // below.
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &VerticalScrollPanel::onStylistStyleChanged);
    // Sets the margins now rather than waiting for the first styleApplied, which may never come.
    onStylistStyleChanged();
}

void VerticalScrollPanel::onStylistStyleChanged() {
    // Design pixels, deliberately not scaled.
    scrollAreaContainerLayout->setContentsMargins(5, 0, 3, 0);
    scrollUpButton->setLineMargins(5, 1);
}
