/*
 * Shows a preset's description either read-only or for editing. setupForm builds the editor, check
 * box and buttons, and the constructor then trims them to the chosen mode, restores the remembered
 * height and fixes the width from sampleLine. While editing, onTextChanged cuts the text to the
 * longest prefix whose UTF-8 form fits in maxLength_ bytes and enables Apply once the text differs
 * from the text the dialog opened with. An event filter turns Escape into a single reject.
 * showEvent places the dialog on its screen before turning the scroll bars on, and the destructor
 * stores the final height.
 */
#include "ui/preview/PresetInfoDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

#include "app/AppContext.h"
#include "app/SettingsIO.h"
#include "ui/widgets/DialogHelpers.h"

namespace {

// UTF-8 size of one code point.
int utf8Size(uint codePoint) {
    // These thresholds are the UTF-8 encoding lengths: U+00E9 gives 2, U+20AC gives 3 and U+1F600
    // gives 4.
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// The length in QChars of the longest prefix of whole code points whose UTF-8 form fits in maxBytes. A
// surrogate pair counts as one code point (4 bytes); a lone surrogate is written as U+FFFD (3 bytes).
// One pass, so that a huge paste is cut at once.
int fittingPrefixLength(const QString& text, int maxBytes) {
    int bytes = 0;
    int i = 0;
    const int n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        int units = 1;
        uint codePoint = c.unicode();
        // Example: for "a" followed by a surrogate pair, with maxBytes 4, the 'a' takes 1 byte and
        // i becomes 1. The pair needs 4 bytes, and 1 + 4 > 4, so the result is 1 and the pair is
        // never split.
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(c, text.at(i + 1));
            units = 2;
        } else if (c.isSurrogate()) {
            codePoint = 0xFFFD;
        }
        const int size = utf8Size(codePoint);
        // The loop stops at the first code point that does not fit instead of skipping it, so the
        // result is always a prefix. A maxBytes of 0 gives 0.
        if (bytes + size > maxBytes) break;
        bytes += size;
        i += units;
    }
    return i;
}

} // namespace

const QString& PresetInfoDialog::sampleLine() {
    // This function-local static is built once, on the first call, and is shared by all dialogs.
    static const QString line = QStringLiteral(
        "        Spatial  >  Spatial Filter  >  Noise Reduction Amount  >  Components  >  Very Low  =  100%");
    return line;
}

// The window flags leave only the title and the close button. A negative maxLength is stored as 0,
// which would cut any text down to empty.
PresetInfoDialog::PresetInfoDialog(QWidget* parent, const QString& text, int maxLength, bool readOnly)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      DPICapable(this), initialText_(text), maxLength_(std::max(0, maxLength)) {
    // This must run first, because every later step uses the widgets that setupForm creates.
    setupForm();

    // The text is set before textChanged is connected, so an initial text that is too long is not
    // cut until the first edit.
    commentTextEdit_->setPlainText(text);
    // Escape is filtered on both the editor and the button box, so it reaches eventFilter
    // whichever of them has focus.
    commentTextEdit_->installEventFilter(this);
    buttonBox_->installEventFilter(this);
    connect(commentTextEdit_, &QPlainTextEdit::textChanged, this, &PresetInfoDialog::onTextChanged);

    if (readOnly) {
        commentTextEdit_->setReadOnly(true);
        buttonBox_->setStandardButtons(QDialogButtonBox::Ok);
    } else {
        // Deleting the check box also takes it out of the layout. Setting the pointer to null is
        // what makes doNotShowOnLoad return false in edit mode.
        delete doNotShowCheckBox_;
        doNotShowCheckBox_ = nullptr;
        applyButton_ = buttonBox_->button(QDialogButtonBox::Ok);
        applyButton_->setText(tr("&Apply"));
        // The button stays disabled until onTextChanged sees a text that differs from
        // initialText_.
        applyButton_->setEnabled(false);
    }

    const QSize hint = sizeHint();
    // The size-hint height is used when there are no user settings, and also as the default when
    // the key is absent.
    int height = userSettings ? readSettingInt(*userSettings, QString::fromLatin1(kHeightKey), hint.height())
                              : hint.height();
    // The stored height is outside input: kept between the dialog's least height and its screen's.
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const int screenHeight = screen ? screen->availableGeometry().height() : hint.height();
    // The max keeps the upper bound from falling below the lower one, as std::clamp requires.
    // Example: a 300 px screen and a 400 px minimum give 400.
    height =
        std::clamp(height, minimumSizeHint().height(), std::max(minimumSizeHint().height(), screenHeight));
    resize(hint.width(), height);
    // This fixed width replaces the 600 px minimum and maximum that setupForm set.
    setFixedWidth(fixedWidthForContents());

    setWindowIcon(icon(QStringLiteral("InfoPreset.png")));
    // Shown as needed once the dialog has its final size, so that they take no part in the size hint.
    commentTextEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    commentTextEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

PresetInfoDialog::~PresetInfoDialog() {
    // The height is written in both modes, and the next constructor reads it back.
    if (userSettings) writeSettingInt(*userSettings, QString::fromLatin1(kHeightKey), height());
}

void PresetInfoDialog::setupForm() {
    setObjectName(QStringLiteral("presetInfoDialog"));
    resize(600, 400);
    setMinimumSize(600, 400);
    setMaximumWidth(600);
    setSizeGripEnabled(true);
    setWindowTitle(tr("Preset Description"));

    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(6);
    layout_->setContentsMargins(9, 9, 9, 6);

    commentTextEdit_ = new QPlainTextEdit(this);
    commentTextEdit_->setObjectName(QStringLiteral("commentTextEdit"));
    QFont font = commentTextEdit_->font();
    font.setPointSize(10);
    commentTextEdit_->setFont(font);
    // Long lines scroll sideways instead of wrapping, which is why the width comes from a sample
    // line.
    commentTextEdit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout_->addWidget(commentTextEdit_);

    doNotShowCheckBox_ = new QCheckBox(this);
    doNotShowCheckBox_->setObjectName(QStringLiteral("doNotShowCheckBox"));
    doNotShowCheckBox_->setText(tr("Do not show this dialog on preset load"));
    doNotShowCheckBox_->setToolTip(tr("Do not show description of loaded preset.\nYou can re-enable this "
                                      "option in Preferences > Folders."));
    layout_->addWidget(doNotShowCheckBox_);

    buttonBox_ = new QDialogButtonBox(this);
    buttonBox_->setObjectName(QStringLiteral("buttonBox"));
    buttonBox_->setOrientation(Qt::Horizontal);
    buttonBox_->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttonBox_->setCenterButtons(true);
    layout_->addWidget(buttonBox_);
    connect(buttonBox_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    setTabOrder(commentTextEdit_, doNotShowCheckBox_);
    setTabOrder(doNotShowCheckBox_, buttonBox_);
}

int PresetInfoDialog::fixedWidthForContents() const {
    const QFontMetrics metrics(commentTextEdit_->font());
    const QMargins margins = layout_->contentsMargins();
    // The scroll bar extent is included so that the sample line still fits next to a vertical
    // scroll bar.
    return metrics.horizontalAdvance(sampleLine()) + style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
           margins.left() + margins.right();
}

QString PresetInfoDialog::description() const {
    return commentTextEdit_->toPlainText();
}

bool PresetInfoDialog::doNotShowOnLoad() const {
    return doNotShowCheckBox_ && doNotShowCheckBox_->isChecked();
}

void PresetInfoDialog::onTextChanged() {
    if (inTextChange_) return; // the shortened text put back below
    QString text = commentTextEdit_->toPlainText();
    // maxLength_ counts UTF-8 bytes, not QChars.
    const int keep = fittingPrefixLength(text, maxLength_);
    if (keep < text.size()) {
        text.truncate(keep);
        inTextChange_ = true;
        // Setting the text again fires textChanged, and the flag makes that nested call return at
        // once. setPlainText moves the cursor, so it is put back at the end.
        commentTextEdit_->setPlainText(text);
        inTextChange_ = false;
        QTextCursor cursor = commentTextEdit_->textCursor();
        cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
        commentTextEdit_->setTextCursor(cursor);
    }
    // The comparison uses the possibly shortened text, so editing back to the original text
    // disables Apply again.
    if (applyButton_) applyButton_->setEnabled(text != initialText_);
}

bool PresetInfoDialog::eventFilter(QObject* watched, QEvent* event) {
    // ShortcutOverride is caught as well as KeyPress, so a shortcut cannot take the Escape key
    // first.
    if ((watched == commentTextEdit_ || watched == buttonBox_) &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        event->accept();
        // The override and the key press of one Escape both come here: close once.
        if (isVisible()) reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void PresetInfoDialog::showEvent(QShowEvent* event) {
    // The dialog is adjusted to the DPI first, then centred, and only then checked against the
    // right edge of its screen.
    adjustToDpi(false);
    centerOnScreen(this);
    // A dialog wider than the room right of its centre is pulled back onto the screen.
    const QList<ScreenArea> areas = screenAreas();
    const int screen = screenNumberOf(this);
    if (screen >= 0 && screen < areas.size()) {
        const QRect bounds = areas[screen].geometry;
        const QRect frame = frameGeometry();
        if (frame.right() > bounds.right())
            move(std::max(bounds.left(), bounds.right() + 1 - frame.width()), frame.top());
    }
    // The scroll bars are switched on now that the size is final.
    commentTextEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    commentTextEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QDialog::showEvent(event);
}
