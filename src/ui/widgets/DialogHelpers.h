// Small helpers that the editor's windows, dialogs and pages share: screens and centring, rows of equal
// push buttons, a brush as one colour, menu separators, the file dialogs, the Control key, custom event
// types, progress image names and the help document. GUI thread only.
//
// The parent for dialogs (`dialogParent`) and the help file's location (`locateHelpFile`,
// `resetHelpFileAvailable`, `helpFilePath`, `helpFileAvailable`) belong to the application context and
// come with this header.
#pragma once

#include <QFileDialog>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <Qt>

#include <functional>

#include "app/ToolkitServices.h"

class DPICapable;
class QAbstractButton;
class QBrush;
class QColor;
class QWidget;

// One screen: its full geometry and the part left free by task bars. The primary screen comes first.
struct ScreenArea {
    QRect geometry;
    QRect available;
};

// Where the screen list comes from: by default the toolkit's screens. Tests install their own list.
using ScreenListSource = std::function<QList<ScreenArea>()>;
void setScreenListSource(ScreenListSource source); // empty: the toolkit's screens again
QList<ScreenArea> screenAreas();

// The index of the first screen whose full geometry holds the point; -1 when none does.
int screenIndexAt(QPoint point);
// The screen that holds the centre of a window's frame (of a child widget's global rectangle); 0 for a
// null widget, -1 when the centre lies on no screen.
int screenNumberOf(QWidget* widget);
// Centres the widget's client rectangle in the full geometry of a screen (-1 means screen 0; an unknown
// screen counts as an empty rectangle at the origin). Nothing is clamped.
void centerOnScreenNumber(QWidget* widget, int screen);
// On the screen of the window's parent widget, or without a parent, on the screen under the cursor.
void centerOnScreen(QWidget* window);
void centerOnScreenOf(QWidget* window, QWidget* reference);

// Push-button rows. A null DPI source scales nothing. Texts are measured without the padding that
// centerPushButtonText adds, so repeated layouts neither grow nor shrink the buttons.
int buttonContentWidth(QAbstractButton* button, DPICapable* dpiSource);
// Raises width to the widest content among the container's shown child push buttons.
void widestPushButtonWidth(QWidget* container, int& width, DPICapable* dpiSource);
// Lays the container's shown child push buttons out left to right in their current x order (ties keep
// the children's order) with equal widths and a gap of scaleX(4); the container's minimum width becomes
// the row's width including one trailing gap.
void arrangePushButtonsInRow(QWidget* container, int buttonWidth, DPICapable* dpiSource);
// Pads the button's text with spaces on both sides so that it fills the button evenly.
void centerPushButtonText(QAbstractButton* button, DPICapable* dpiSource);

// The brush's colour; for a texture brush the rounded mean colour of its image, opaque (opaque black
// for an image without pixels).
QColor averageBrushColor(const QBrush& brush);
// Hides the separators of a menu that would lead, trail or follow another separator.
void hideRedundantSeparators(QWidget* menu);

// The toolkit's open and save file dialogs; an empty name on cancel. The window under the dialog is
// refreshed afterwards in any case. Tests install a runner in place of the modal dialogs (the runner
// stands for the toolkit's dialog, including its question about replacing the name it returns).
enum class FileDialogKind { Open, Save };
using FileDialogRunner =
    std::function<QString(FileDialogKind kind, QWidget* parent, const QString& caption, const QString& folder,
                          const QString& filter, QString* selectedFilter, QFileDialog::Options options)>;
void setFileDialogRunner(FileDialogRunner runner); // empty: the toolkit's dialogs again
QString showOpenFileDialog(QWidget* parent, const QString& caption, const QString& folder,
                           const QString& filter, QString* selectedFilter = nullptr,
                           QFileDialog::Options options = {});

// The name a file is written under for the name the user gave the save dialog (an extension appended,
// for example). An empty rule keeps the given name.
using SaveFileNameRule = std::function<QString(const QString& chosen)>;
// Appends the extension unless the name already ends with it (appendFileExtension).
SaveFileNameRule withFileExtension(const QString& extension);
// The save dialog; returns the name the rule makes of the user's answer, the one the caller writes. The
// toolkit asks before replacing only the name it returns: when the rule makes another name and a file of
// that name exists, the same question is asked here about the name that will be written (unless the
// options say not to confirm), and No opens the dialog again on the user's answer.
QString showSaveFileDialog(QWidget* parent, const QString& caption, const QString& folder,
                           const QString& filter, const SaveFileNameRule& writtenName,
                           QString* selectedFilter = nullptr, QFileDialog::Options options = {});
// Switches updates of the widget's window off and on (a repaint) and runs pending non-input events.
void refreshTopLevelAfterDialog(QWidget* widget);

// Whether the Control key is down at the moment of the call (asked of the window system, not taken
// from the event queue). Tests install their own query.
using KeyboardModifiersQuery = std::function<Qt::KeyboardModifiers()>;
void setKeyboardModifiersQuery(KeyboardModifiersQuery query); // empty: the window system again
bool isCtrlKeyDown();

// Gives type a free event number when it is 0; leaves it alone otherwise.
void registerEventTypeOnce(int& type);

// The image of one frame of a 16-step progress sequence: base + "00".."15" + ".png", frame 15 at 0
// and frame 00 at 1; -1 and -2 name the "_hole" and "_hole_start" images, -3 names none.
QString progressFrameImageName(float fraction, const QString& base);

// Opens the help document with the desktop's viewer, or says that it is missing.
void openHelpFile();
