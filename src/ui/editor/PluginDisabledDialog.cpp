/*
 * Builds the modal notice around the global processing-skip flag, and the two entry points that
 * show it. The constructor builds the widgets with setupUi and fills the default texts with
 * retranslateUi. Only then does it hide buttons and swap texts by kind, so the kind-specific texts
 * always override the defaults. togglePluginGlobalDisable flips pluginGloballyDisabled, shows the
 * Skipped or Reenabled notice and refreshes the editor title. askToReenablePluginProcessing shows
 * the AskToReenable notice and, when it is accepted, triggers the switch action. Both run nested
 * event loops through exec(), so the widgets and actions they hold are tracked with QPointer
 * across that call.
 */
#include "ui/editor/PluginDisabledDialog.h"

#include <QAction>
#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "app/AppContext.h"
#include "app/ToolkitServices.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"

namespace {

// Looks up text in the "pluginDisabledDialog" translation context; with no translation installed,
// the source text comes back unchanged.
QString formText(const char* text) {
    return QCoreApplication::translate("pluginDisabledDialog", text);
}

// Creates a horizontal layout installed on owner. Its top and bottom margins are zeroed while the
// style's left and right margins are kept, so stacked rows sit close together vertically.
QHBoxLayout* rowLayout(QWidget* owner) {
    auto* layout = new QHBoxLayout(owner);
    QMargins margins = layout->contentsMargins();
    margins.setTop(0);
    margins.setBottom(0);
    layout->setContentsMargins(margins);
    return layout;
}

} // namespace

// kind is a plain int, so any value outside Kind falls through to the default branch and gets the
// Skipped layout.
PluginDisabledDialog::PluginDisabledDialog(QWidget* parent, int kind)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint) {
    setupUi();
    retranslateUi();

    // AskToReenable keeps everything retranslateUi set (the question line and the Keep Skipped /
    // Re-Enable pair) and only hides OK.
    switch (kind) {
    case AskToReenable:
        okButton->hide();
        break;
    case Reenabled:
        // This title and processingOnNote replace the translated defaults; the question line is
        // hidden because there is nothing to choose.
        setWindowTitle(QStringLiteral("Zephra Video Processing Re-Enabled"));
        keepDisabledButton->hide();
        reenableButton->hide();
        additionalInfoTextLabel->hide();
        infoTextLabel->setText(processingOnNote);
        break;
    case Skipped:
    default:
        keepDisabledButton->hide();
        reenableButton->hide();
        // A null processingOffNote means no extra line. Otherwise the note is shown in bold and
        // left-aligned, overriding the centred alignment that setupUi gives this label.
        if (processingOffNote.isNull()) {
            additionalInfoTextLabel->hide();
        } else {
            QFont bold = additionalInfoTextLabel->font();
            bold.setWeight(QFont::Bold); // 75
            additionalInfoTextLabel->setFont(bold);
            additionalInfoTextLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            additionalInfoTextLabel->setText(processingOffNote);
        }
        break;
    }

    // The labels and the info column are resized to their new texts first, so that sizeHint()
    // reflects the visible content. The dialog then moves from the 743x190 size set in setupUi to
    // that hint.
    additionalInfoTextLabel->adjustSize();
    infoWidget_->adjustSize();
    resize(sizeHint());
    // Both choice buttons get a seventh of the hinted width, by integer division: a 700-pixel hint
    // gives each at least 100 pixels. When the buttons are hidden, the minimum has no effect on
    // the layout.
    const int buttonWidth = sizeHint().width() / 7;
    keepDisabledButton->setMinimumWidth(buttonWidth);
    reenableButton->setMinimumWidth(buttonWidth);

    // OK and Keep Skipped both reject, which is the same result as closing the window, so callers
    // cannot tell these three apart.
    connect(okButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(keepDisabledButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(reenableButton, &QPushButton::clicked, this, &QDialog::accept);
}

PluginDisabledDialog::~PluginDisabledDialog() = default;

void PluginDisabledDialog::setupUi() {
    // A name that was set before setupUi runs is kept.
    if (objectName().isEmpty()) setObjectName(QStringLiteral("pluginDisabledDialog"));
    resize(743, 190);
    setWindowIcon(QIcon(QStringLiteral(":/icons/small/032x032.png")));
    // Layout: a content row (a 64x64 icon beside a column holding the main text and the extra
    // line) sits above a button row whose buttons are centred between two expanding spacers.
    auto* layout = new QVBoxLayout(this);

    auto* contentWidget = new QWidget(this);
    contentWidget->setObjectName(QStringLiteral("contentWidget"));
    QHBoxLayout* contentLayout = rowLayout(contentWidget);
    auto* image = new QLabel(contentWidget);
    image->setObjectName(QStringLiteral("label"));
    image->setPixmap(QPixmap(QStringLiteral(":/icons/small/064x064.png")));
    image->setFixedSize(64, 64);
    contentLayout->addWidget(image);
    // Kept as a member so that the constructor can resize this column after the texts change.
    infoWidget_ = new QWidget(contentWidget);
    infoWidget_->setObjectName(QStringLiteral("infoWidget"));
    auto* infoLayout = new QVBoxLayout(infoWidget_);
    infoLayout->setSpacing(11);
    infoTextLabel = new QLabel(infoWidget_);
    infoTextLabel->setObjectName(QStringLiteral("infoTextLabel"));
    infoLayout->addWidget(infoTextLabel);
    additionalInfoTextLabel = new QLabel(infoWidget_);
    additionalInfoTextLabel->setObjectName(QStringLiteral("additionalInfoTextLabel"));
    additionalInfoTextLabel->setAlignment(Qt::AlignCenter);
    infoLayout->addWidget(additionalInfoTextLabel);
    contentLayout->addWidget(infoWidget_);
    layout->addWidget(contentWidget);

    auto* buttonsWidget = new QWidget(this);
    buttonsWidget->setObjectName(QStringLiteral("buttonsWidget"));
    QHBoxLayout* buttonsLayout = rowLayout(buttonsWidget);
    buttonsLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    okButton = new QPushButton(buttonsWidget);
    okButton->setObjectName(QStringLiteral("okButton"));
    buttonsLayout->addWidget(okButton);
    keepDisabledButton = new QPushButton(buttonsWidget);
    keepDisabledButton->setObjectName(QStringLiteral("keepDisabledButton"));
    buttonsLayout->addWidget(keepDisabledButton);
    reenableButton = new QPushButton(buttonsWidget);
    reenableButton->setObjectName(QStringLiteral("reenableButton"));
    buttonsLayout->addWidget(reenableButton);
    buttonsLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(buttonsWidget);
}

// Sets the texts that AskToReenable uses; the constructor runs this before its kind switch, which
// overrides whatever the other kinds need.
void PluginDisabledDialog::retranslateUi() {
    setWindowTitle(formText("Zephra Video Processing Skipped"));
    infoTextLabel->setText(formText(
        "Zephra Video processing in the host application is currently skipped (per your command) to speed "
        "up editing and host-side previewing.\n\nYou can continue to build noise profiles, adjust filter "
        "settings and check preview inside the Zephra Video window\nbut the filter will not be applied in "
        "the host application's preview / render until Zephra Video processing is re-enabled.\n\nYou can "
        "re-enable Zephra Video processing here or let it be automatically re-enabled by restarting the "
        "host application."));
    additionalInfoTextLabel->setText(formText("Do you want to re-enable Zephra Video processing now?"));
    okButton->setText(formText("OK"));
    keepDisabledButton->setText(formText("Keep Skipped"));
    reenableButton->setText(formText("Re-Enable"));
}

// skipped is the new state: it is true when processing was on and has just been switched off. The
// check mark is then set to match it.
void togglePluginGlobalDisable(QAction* switchAction, QWidget* noticeParent) {
    const bool skipped = !pluginGloballyDisabled.load();
    pluginGloballyDisabled.store(skipped);
    if (switchAction) switchAction->setChecked(skipped);

    // The editor window may close while a notice runs.
    QPointer<QWidget> parent(noticeParent);
    // Captured before exec() because the notice's event loop may destroy the editor; the QPointer
    // then reads null instead of dangling. Without a noticeParent, openEditorForm is tracked
    // instead.
    QPointer<QWidget> editor(noticeParent ? noticeParent->window() : openEditorForm);
    if (skipped) {
        PluginDisabledDialog notice(noticeParent, PluginDisabledDialog::Skipped);
        notice.exec();
    } else if (!processingOnNote.isNull()) {
        PluginDisabledDialog notice(noticeParent, PluginDisabledDialog::Reenabled);
        notice.exec();
    }
    // If a noticeParent was given and it was destroyed during the notice, the title refresh is
    // skipped entirely.
    if (noticeParent && !parent) return;
    // Prefers the form whose window holds noticeParent. If that form is gone or is not an editor
    // form, it falls back to openEditorForm.
    auto* form = qobject_cast<BaseFiltrationTaskEditorForm*>(editor.data());
    if (!form) form = qobject_cast<BaseFiltrationTaskEditorForm*>(openEditorForm);
    if (form) form->setTitleSuffix(QString(), -1);
}

void askToReenablePluginProcessing(QWidget* editorWindow, QAction* switchAction) {
    // Does nothing unless processing is currently skipped.
    if (!pluginGloballyDisabled.load()) return;
    // The action may be deleted while exec() runs its event loop; the QPointer lets the later
    // trigger be skipped in that case.
    QPointer<QAction> action(switchAction);
    int answer = QDialog::Rejected;
    {
        PluginDisabledDialog notice(editorWindow, PluginDisabledDialog::AskToReenable);
        answer = notice.exec();
    }
    // The action is triggered rather than calling the toggle directly, so everything connected to
    // it runs, just as for a menu choice.
    if (answer == QDialog::Accepted && action) action->trigger();
}
