/*
 * Helpers for dialogs that place windows, size rows of buttons and run file dialogs. Screen
 * geometry, the file dialogs and the Ctrl key each go through a global hook set by a set...()
 * function, and fall back to the toolkit while that hook is empty. Screen numbers are indexes into
 * screenAreas(), with -1 meaning a point on no screen. Button widths and text padding share the
 * same 6- and 4-design-pixel margins, scaled through an optional DPICapable, so a width from
 * buttonContentWidth leaves centerPushButtonText no spaces to add.
 */
#include "ui/widgets/DialogHelpers.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/Messages.h"
#include "app/RecentDirs.h"
#include "ui/widgets/DPICapable.h"

namespace {

ScreenListSource gScreenSource;
FileDialogRunner gFileDialogRunner;
KeyboardModifiersQuery gModifiersQuery;

// Without a GUI application there are no screens, so screenIndexAt then returns -1.
QList<ScreenArea> toolkitScreens() {
    QList<ScreenArea> areas;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return areas;
    // QGuiApplication::screens() lists the primary screen first.
    for (QScreen* screen : QGuiApplication::screens())
        areas.append(ScreenArea{screen->geometry(), screen->availableGeometry()});
    return areas;
}

int scaleX(DPICapable* dpiSource, int value) {
    return dpiSource ? dpiSource->scaleX(value) : value;
}

QString runFileDialog(FileDialogKind kind, QWidget* parent, const QString& caption, const QString& folder,
                      const QString& filter, QString* selectedFilter, QFileDialog::Options options) {
    // The QPointer clears itself if the parent is destroyed during the dialog's nested event loop.
    const QPointer<QWidget> guard(parent);
    QString name;
    if (gFileDialogRunner)
        name = gFileDialogRunner(kind, parent, caption, folder, filter, selectedFilter, options);
    else if (kind == FileDialogKind::Open)
        name = QFileDialog::getOpenFileName(parent, caption, folder, filter, selectedFilter, options);
    else
        name = QFileDialog::getSaveFileName(parent, caption, folder, filter, selectedFilter, options);
    // The window may have gone while the dialog ran (then there is nothing to refresh).
    if (guard) refreshTopLevelAfterDialog(guard);
    return name;
}

// The question the toolkit's save dialog asks before a file is replaced, in its words (and translation).
QString replaceFileQuestion(const QString& path) {
    return QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName());
}

// Only direct children that are not hidden count: buttons in nested containers take part in no
// width or row.
QList<QPushButton*> shownPushButtons(QWidget* container) {
    QList<QPushButton*> buttons;
    if (!container) return buttons;
    for (QPushButton* button : container->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (!button->isHidden()) buttons.append(button);
    return buttons;
}

} // namespace

void setScreenListSource(ScreenListSource source) {
    gScreenSource = std::move(source);
}

QList<ScreenArea> screenAreas() {
    return gScreenSource ? gScreenSource() : toolkitScreens();
}

// The first area containing the point wins, so overlapping screens resolve to the earlier one.
int screenIndexAt(QPoint point) {
    const QList<ScreenArea> areas = screenAreas();
    for (int i = 0; i < areas.size(); ++i)
        if (areas[i].geometry.contains(point)) return i;
    return -1;
}

// Null gives 0. A window is measured by its frame, a child by its global area; for a frame from x
// 0 to 99 the centre 49.5 rounds to 50.
int screenNumberOf(QWidget* widget) {
    if (!widget) return 0;
    const QRect area = widget->isWindow() ? widget->frameGeometry()
                                          : QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
    // Halves round upward, as the toolkit rounds.
    const QPoint centre(qRound((area.left() + area.right()) / 2.0),
                        qRound((area.top() + area.bottom()) / 2.0));
    return screenIndexAt(centre);
}

void centerOnScreenNumber(QWidget* widget, int screen) {
    if (!widget) return;
    // -1 stands for the primary screen, which the toolkit lists first.
    if (screen == -1) screen = 0;
    const QList<ScreenArea> areas = screenAreas();
    const QRect g = screen >= 0 && screen < areas.size() ? areas[screen].geometry : QRect();
    // On a 1920x1080 screen at the origin, an 800x600 widget's client area goes to (560, 240).
    const QPoint target(g.left() + (g.width() - widget->width()) / 2,
                        g.top() + (g.height() - widget->height()) / 2);
    // move() places a window's frame: shift by the client rectangle's distance from the target.
    const QPoint client =
        widget->isWindow() ? widget->geometry().topLeft() : widget->mapToGlobal(QPoint(0, 0));
    widget->move(widget->pos() + (target - client));
}

void centerOnScreen(QWidget* window) {
    if (!window) return;
    if (QWidget* parent = window->parentWidget())
        centerOnScreenNumber(window, screenNumberOf(parent));
    else
        centerOnScreenNumber(window, screenIndexAt(QCursor::pos()));
}

void centerOnScreenOf(QWidget* window, QWidget* reference) {
    centerOnScreenNumber(window, screenNumberOf(reference));
}

// At 96 DPI, 50 pixels of trimmed text and a 16-pixel icon need 6 + 50 + 6 + 16 + 4 = 82; trimming
// ignores any padding added by centerPushButtonText.
int buttonContentWidth(QAbstractButton* button, DPICapable* dpiSource) {
    if (!button) return 0;
    int width = scaleX(dpiSource, 6) + button->fontMetrics().horizontalAdvance(button->text().trimmed()) +
                scaleX(dpiSource, 6);
    if (!button->icon().isNull()) width += button->iconSize().width() + scaleX(dpiSource, 4);
    return width;
}

void widestPushButtonWidth(QWidget* container, int& width, DPICapable* dpiSource) {
    // The width only grows, so the caller passes in the least width it wants.
    for (QPushButton* button : shownPushButtons(container))
        width = std::max(width, buttonContentWidth(button, dpiSource));
}

// Buttons keep their y and height and take the common width from x 0, with a 4-design-pixel gap
// that the minimum width also counts after the last button: three 82-pixel buttons at 96 DPI sit
// at 0, 86 and 172, with a minimum of 258.
void arrangePushButtonsInRow(QWidget* container, int buttonWidth, DPICapable* dpiSource) {
    if (!container) return;
    QList<QPushButton*> buttons = shownPushButtons(container);
    // Stable: buttons at the same x keep the order in which they were made.
    std::stable_sort(buttons.begin(), buttons.end(),
                     [](const QPushButton* a, const QPushButton* b) { return a->x() < b->x(); });
    int x = 0;
    for (QPushButton* button : buttons) {
        button->setGeometry(x, button->y(), buttonWidth, button->height());
        centerPushButtonText(button, dpiSource);
        x += buttonWidth + scaleX(dpiSource, 4);
    }
    container->setMinimumWidth(x);
}

void centerPushButtonText(QAbstractButton* button, DPICapable* dpiSource) {
    if (!button) return;
    // Padding is worked out from the bare text, so a second call at the same width changes nothing and
    // a narrower button loses spaces instead of cutting its text.
    const QString text = button->text().trimmed();
    const QFontMetrics metrics = button->fontMetrics();
    const int space = metrics.horizontalAdvance(QLatin1Char(' '));
    if (space <= 0) return;
    // The icon width counts even without an icon. At 96 DPI, width 100, icon 16, text 50 and a
    // 4-pixel space leave 18, so n is 4, two spaces a side; an odd n puts the extra space on the
    // right.
    const int free = button->width() - 2 * scaleX(dpiSource, 6) - scaleX(dpiSource, 4) -
                     button->iconSize().width() - metrics.horizontalAdvance(text);
    const int n = std::max(0, free / space);
    button->setText(QString(n / 2, QLatin1Char(' ')) + text + QString(n / 2 + n % 2, QLatin1Char(' ')));
}

// Brushes other than texture patterns return brush.color(). A texture gives the rounded mean of
// its red, green and blue, opaque, and an empty one gives black.
QColor averageBrushColor(const QBrush& brush) {
    if (brush.style() != Qt::TexturePattern) return brush.color();
    const QImage image = brush.textureImage().convertToFormat(QImage::Format_ARGB32);
    const qint64 count = qint64(image.width()) * image.height();
    if (count <= 0) return QColor(0, 0, 0);
    qint64 red = 0, green = 0, blue = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            red += qRed(row[x]);
            green += qGreen(row[x]);
            blue += qBlue(row[x]);
        }
    }
    // Rounds half up: a red sum of 1 over 3 pixels gives 0, and a sum of 2 gives 1.
    const auto mean = [count](qint64 sum) { return int((sum + count / 2) / count); };
    return QColor(mean(red), mean(green), mean(blue));
}

// Hides leading separators, separators with no visible action since the last shown one, and a last
// shown separator with nothing visible after it. Every separator is recomputed, so one hidden
// earlier can reappear. For separator, A, separator, separator, B only the one after A stays, and
// if B is hidden it goes too.
void hideRedundantSeparators(QWidget* menu) {
    if (!menu) return;
    bool hideNext = true;
    QAction* lastShown = nullptr;
    bool contentAfterLast = false;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            action->setVisible(!hideNext);
            if (!hideNext) {
                lastShown = action;
                contentAfterLast = false;
            }
            hideNext = true;
        } else {
            const bool visible = action->isVisible();
            hideNext = hideNext && !visible;
            if (visible) contentAfterLast = true;
        }
    }
    if (lastShown && !contentAfterLast) lastShown->setVisible(false);
}

void setFileDialogRunner(FileDialogRunner runner) {
    gFileDialogRunner = std::move(runner);
}

QString showOpenFileDialog(QWidget* parent, const QString& caption, const QString& folder,
                           const QString& filter, QString* selectedFilter, QFileDialog::Options options) {
    return runFileDialog(FileDialogKind::Open, parent, caption, folder, filter, selectedFilter, options);
}

SaveFileNameRule withFileExtension(const QString& extension) {
    return [extension](const QString& chosen) { return appendFileExtension(chosen, extension); };
}

// The toolkit asks about overwriting only the name it returns, so when the rule turns that name
// into another existing file, the question is asked here. An empty result means cancel, or a
// parent destroyed while the dialog or the question was open.
QString showSaveFileDialog(QWidget* parent, const QString& caption, const QString& folder,
                           const QString& filter, const SaveFileNameRule& writtenName,
                           QString* selectedFilter, QFileDialog::Options options) {
    const QPointer<QWidget> guard(parent);
    QString proposal = folder;
    for (;;) {
        const QString chosen =
            runFileDialog(FileDialogKind::Save, parent, caption, proposal, filter, selectedFilter, options);
        // The test parent && !guard tells a destroyed parent from a null one.
        if (chosen.isEmpty() || (parent && !guard)) return QString();
        const QString written = writtenName ? writtenName(chosen) : chosen;
        // The toolkit has asked about the name it returned, never about the one made of it.
        if (written == chosen || options.testFlag(QFileDialog::DontConfirmOverwrite) ||
            !QFileInfo::exists(written))
            return written;
        const int answer = showConfirmation(replaceFileQuestion(written).toStdU16String(),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (parent && !guard) return QString();
        if (answer == QMessageBox::Yes) return written;
        // As the toolkit does after No: the dialog again, on what the user typed.
        proposal = chosen;
    }
}

// Re-enabling updates schedules a repaint of the window, and processing events without user input
// delivers it before the caller goes on.
void refreshTopLevelAfterDialog(QWidget* widget) {
    if (!widget) return;
    QWidget* window = widget->window();
    window->setUpdatesEnabled(false);
    window->setUpdatesEnabled(true);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void setKeyboardModifiersQuery(KeyboardModifiersQuery query) {
    gModifiersQuery = std::move(query);
}

// Without a GUI application there is no keyboard to ask; queryKeyboardModifiers reads the current
// key state, not that of the event being handled.
bool isCtrlKeyDown() {
    if (gModifiersQuery) return gModifiersQuery().testFlag(Qt::ControlModifier);
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

// Zero marks an unregistered type, so a variable kept between calls is registered only once.
void registerEventTypeOnce(int& type) {
    if (type == 0) type = QEvent::registerEventType();
}

// -3 gives no image, -1 and -2 the hole images, and exactly 1 gives frame 00. Other fractions
// clamp to 0..1 and count down from 15: 0 gives 15, 0.5 gives 15 - round(7.5) = 7 (07.png), and
// anything from about 0.967 up gives 00.
QString progressFrameImageName(float fraction, const QString& base) {
    if (fraction == -3.0f) return QString();
    if (fraction == -1.0f) return base + "_hole.png";
    if (fraction == -2.0f) return base + "_hole_start.png";
    if (fraction == 1.0f) return base + "00.png";
    // NaN counts as 0, like any value below the range.
    const float clamped = fraction > 0.0f ? std::min(fraction, 1.0f) : 0.0f;
    const int k = 15 - static_cast<int>(std::round(clamped * 15.0f));
    return base + QString::number(k).rightJustified(2, QLatin1Char('0')) + ".png";
}

// Opens the file only when helpFileAvailable reports it; otherwise an error shows the path it
// expected.
void openHelpFile() {
    const QString path = helpFilePath();
    if (helpFileAvailable()) {
        openLocalFileQuietly(path);
        return;
    }
    showError("Help file is missing:\n " + path +
              "\n\nRe-installing Zephra Video may help to resolve this issue.");
}
