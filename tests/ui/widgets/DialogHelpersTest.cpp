/*
 * Tests the dialog and widget helpers: screen lookup and centring, choice of a dialog parent,
 * reading Ctrl, hiding redundant menu separators, progress frame names, event-type registration,
 * average brush colour, laying out a row of push buttons, the file-dialog wrappers and opening the
 * help document. Several helpers read from a replaceable source: the screen list, the modifier
 * query, the file-dialog runner and the URL opener. Each test installs a lambda and afterwards
 * installs an empty function to restore the default, so later tests are not affected.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "BoxCloser.h"
#include "app/AppContext.h"
#include "app/Messages.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/DialogHelpers.h"

namespace {

// Screen 0 (primary) and screen 1 side by side; a window may straddle them.
const QList<ScreenArea> kScreens{{QRect(0, 0, 1000, 800), QRect(0, 0, 1000, 760)},
                                 {QRect(1000, 0, 800, 600), QRect(1000, 0, 800, 600)}};

class Screens : public testing::Test {
protected:
    void SetUp() override {
        // A fixed screen list makes the geometry results independent of the machine running the
        // test.
        setScreenListSource([] { return kScreens; });
    }
    void TearDown() override { setScreenListSource({}); }
};

TEST_F(Screens, AWindowBelongsToTheScreenHoldingItsCentre) {
    QWidget window;
    // The centre x of 1050 lies in screen 1, which spans x 1000 to 1800.
    window.setGeometry(900, 100, 300, 200); // centre (1050, 200)
    EXPECT_EQ(screenNumberOf(&window), 1);
    window.move(700, 100); // centre (850, 200)
    EXPECT_EQ(screenNumberOf(&window), 0);
    // Centre (-1850, 200) is on no screen, so the result is -1; a null widget counts as screen 0.
    window.move(-2000, 100);
    EXPECT_EQ(screenNumberOf(&window), -1);
    EXPECT_EQ(screenNumberOf(nullptr), 0);

    centerOnScreenNumber(&window, -1); // screen 0's full geometry
    // Screen 0 is 1000x800 with centre (500, 400); minus half of 300x200 gives (350, 300).
    EXPECT_EQ(window.pos(), QPoint(350, 300));
    centerOnScreenNumber(&window, 7); // no such screen: around the origin
    // An empty rectangle at the origin: (0, 0) minus (150, 100) gives (-150, -100).
    EXPECT_EQ(window.pos(), QPoint(-150, -100));

    QWidget reference;
    reference.setGeometry(1200, 100, 100, 100);
    // The reference lies on screen 1, whose centre (1400, 300) minus (150, 100) gives (1250, 200).
    centerOnScreenOf(&window, &reference);
    EXPECT_EQ(window.pos(), QPoint(1250, 200));

    // A window with a parent goes to its parent's screen.
    QWidget owned(&reference, Qt::Window);
    owned.resize(200, 100);
    // The parent is on screen 1: (1400, 300) minus half of 200x100 gives (1300, 250).
    centerOnScreen(&owned);
    EXPECT_EQ(owned.pos(), QPoint(1300, 250));
}

// The given widget; else, unless asked not to fall back, the active window, the open editor window and
// the host-window wrapper, in that order.
TEST(DialogParent, FallsBackInOrder) {
    QWidget given, editor, wrapper;
    // The globals are saved here and restored at the end so other tests see their own values.
    QWidget* const savedEditor = openEditorForm;
    QWidget* const savedWrapper = hostWindowWrapper;
    openEditorForm = &editor;
    hostWindowWrapper = &wrapper;
    EXPECT_EQ(dialogParent(&given, false), &given);
    EXPECT_EQ(dialogParent(&given, true), &given);
    // With fallback disabled, a null widget stays null.
    EXPECT_EQ(dialogParent(nullptr, true), nullptr);
    // The active window comes first in the fallback order, so the later steps can only be checked
    // when there is none.
    if (!QApplication::activeWindow()) {
        EXPECT_EQ(dialogParent(nullptr, false), &editor);
        openEditorForm = nullptr;
        EXPECT_EQ(dialogParent(nullptr, false), &wrapper);
        hostWindowWrapper = nullptr;
        EXPECT_EQ(dialogParent(nullptr, false), nullptr);
    }
    openEditorForm = savedEditor;
    hostWindowWrapper = savedWrapper;
}

// The key state comes from the installed query (the window system's by default), not from events.
TEST(Keyboard, CtrlIsReadFromTheModifierQuery) {
    Qt::KeyboardModifiers held = Qt::ControlModifier | Qt::ShiftModifier;
    // The lambda reads held by reference, so changing held changes the next answer without
    // installing the query again.
    setKeyboardModifiersQuery([&held] { return held; });
    EXPECT_TRUE(isCtrlKeyDown());
    held = Qt::ShiftModifier | Qt::AltModifier;
    EXPECT_FALSE(isCtrlKeyDown());
    setKeyboardModifiersQuery({});
}

// '|' is a separator, an upper-case letter a visible action, a lower-case one a hidden action. The
// result lists the separators in order: '+' shown, '-' hidden.
QString separatorsAfterTidying(const char* items) {
    QMenu menu;
    std::vector<QAction*> separators;
    for (const char* c = items; *c; ++c) {
        if (*c == '|') {
            separators.push_back(menu.addSeparator());
        } else {
            QAction* action = menu.addAction(QString(QChar(*c)));
            // Lower-case letters become hidden actions, which count as absent when separators are
            // judged.
            action->setVisible(QChar(*c).isUpper());
        }
    }
    hideRedundantSeparators(&menu);
    QString shown;
    for (QAction* separator : separators) shown += separator->isVisible() ? '+' : '-';
    return shown;
}

TEST(Menus, RedundantSeparatorsAreHidden) {
    // Leading, trailing and repeated separators are hidden; of two adjacent ones only the first
    // stays, and a hidden action between two separators makes them adjacent ("A|b|C" gives "+-").
    const struct {
        const char* items;
        const char* separators;
    } cases[] = {
        {"|A|B|", "-+-"}, {"|A||c|", "----"}, {"A|B", "+"}, {"a|B", "-"},
        {"A|b|C", "+-"},  {"A||B", "+-"},     {"A|b", "-"}, {"||", "--"},
    };
    for (const auto& c : cases) EXPECT_EQ(separatorsAfterTidying(c.items), c.separators) << c.items;
}

TEST(ProgressImages, FrameNames) {
    // The in-range cases fit (1 - fraction) * 15 truncated: 0.1 gives 13.5, so "y13". Out-of-range
    // values clamp, NaN maps to the empty frame, -1 and -2 pick special names, and -3 gives no
    // name.
    const struct {
        float fraction;
        const char* name;
    } cases[] = {
        {0.5f, "y07.png"},  {0.0f, "y15.png"},          {1.0f, "y00.png"},
        {1.7f, "y00.png"},  {0.1f, "y13.png"},          {0.999f, "y00.png"},
        {-0.5f, "y15.png"}, {-1.0f, "y_hole.png"},      {-2.0f, "y_hole_start.png"},
        {-3.0f, ""},        {std::nanf(""), "y15.png"}, {std::numeric_limits<float>::infinity(), "y00.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(progressFrameImageName(c.fraction, "y"), c.name) << c.fraction;
}

TEST(EventTypes, AnEventTypeIsRegisteredOnce) {
    int first = 0, second = 0;
    // The first call sets an id of at least QEvent::User; later calls leave a set id alone, and
    // another variable gets a different id.
    registerEventTypeOnce(first);
    EXPECT_GE(first, int(QEvent::User));
    const int kept = first;
    registerEventTypeOnce(first);
    EXPECT_EQ(first, kept);
    registerEventTypeOnce(second);
    EXPECT_NE(second, first);
}

TEST(Brushes, ATextureAveragesToItsMeanColour) {
    QImage texture(2, 1, QImage::Format_ARGB32);
    texture.setPixel(0, 0, qRgba(0, 0, 0, 255));
    texture.setPixel(1, 0, qRgba(255, 100, 1, 0));                     // its alpha does not count
    // Red (0 + 255) / 2 = 127.5 gives 128, green 100 / 2 = 50, and blue 0.5 gives 1; the result is
    // opaque.
    EXPECT_EQ(averageBrushColor(QBrush(texture)), QColor(128, 50, 1)); // halves round up
    // A solid brush gives back its colour with its alpha kept.
    EXPECT_EQ(averageBrushColor(QBrush(QColor(10, 20, 30, 40))), QColor(10, 20, 30, 40));
}

TEST(PushButtons, ARowIsLaidOutInXOrderWithEqualWidths) {
    // The helpers take their scaled paddings from this DPI source.
    DPICapableWidget<QWidget, QWidget*> dpi(nullptr);
    QWidget row;
    auto makeButton = [&row](const char* text, int x) {
        auto* button = new QPushButton(text, &row);
        button->setGeometry(x, 3, 40, 20);
        return button;
    };
    QPushButton* open = makeButton("Open", 50);
    QPushButton* save = makeButton("Save as", 0);
    QPushButton* hidden = makeButton("A much longer hidden label", 10);
    // A hidden button is left out of the widest width and of the layout, so its geometry stays as
    // set.
    hidden->hide();
    QPushButton* close = makeButton("Close", 50); // same x as Open, made later: stays after it
    QPixmap iconImage(16, 16);
    iconImage.fill(Qt::red);
    close->setIcon(QIcon(iconImage));

    const QFontMetrics metrics = open->fontMetrics();
    // The content width of a text-only button is its text plus a scaled padding of 6 on each side.
    const int textOnly = dpi.scaleX(6) + metrics.horizontalAdvance("Save as") + dpi.scaleX(6);
    EXPECT_EQ(buttonContentWidth(save, &dpi), textOnly);
    // An icon adds its own width and a scaled gap of 4.
    EXPECT_EQ(buttonContentWidth(close, &dpi), 2 * dpi.scaleX(6) + metrics.horizontalAdvance("Close") +
                                                   close->iconSize().width() + dpi.scaleX(4));

    int width = 0;
    // The width starts at 0 and comes back as the widest content width of the visible buttons.
    widestPushButtonWidth(&row, width, &dpi);
    const int widest = std::max({textOnly, buttonContentWidth(open, &dpi), buttonContentWidth(close, &dpi)});
    EXPECT_EQ(width, widest);

    // Each button starts one width plus a scaled gap of 4 after the previous one.
    const int step = width + dpi.scaleX(4);
    for (int pass = 0; pass < 2; ++pass) { // a second layout changes nothing
        arrangePushButtonsInRow(&row, width, &dpi);
        EXPECT_EQ(save->geometry(), QRect(0, 3, width, 20));
        EXPECT_EQ(open->geometry(), QRect(step, 3, width, 20));
        EXPECT_EQ(close->geometry(), QRect(2 * step, 3, width, 20));
        EXPECT_EQ(hidden->geometry(), QRect(10, 3, 40, 20));
        // The minimum width holds three full steps, including the gap after the last button.
        EXPECT_EQ(row.minimumWidth(), 3 * step);
        EXPECT_EQ(open->text().trimmed(), "Open");
        // The padding fills the button to within one space, split evenly (the odd space goes right).
        const int pad = open->text().size() - 4;
        const int free = width - 2 * dpi.scaleX(6) - dpi.scaleX(4) - open->iconSize().width() -
                         metrics.horizontalAdvance("Open");
        // The added spaces are as many as fit in the free width, rounded down.
        EXPECT_EQ(pad, free / metrics.horizontalAdvance(' '));
        EXPECT_TRUE(open->text().startsWith(QString(pad / 2, ' ') + "Open"));
    }
}

TEST(FileDialogs, TheWrappersPassEverythingToTheDialogs) {
    struct Call {
        FileDialogKind kind;
        QWidget* parent;
        QString caption, folder, filter;
        QString* selected;
        QFileDialog::Options options;
    };
    std::vector<Call> calls;
    // The fake runner records every call and answers Open with a fixed path and Save with an empty
    // string, which stands for a cancelled dialog.
    setFileDialogRunner([&calls](FileDialogKind kind, QWidget* parent, const QString& caption,
                                 const QString& folder, const QString& filter, QString* selected,
                                 QFileDialog::Options options) {
        calls.push_back({kind, parent, caption, folder, filter, selected, options});
        return kind == FileDialogKind::Open ? QString("/in/a.png") : QString();
    });
    QWidget parent;
    QString selected;
    EXPECT_EQ(showOpenFileDialog(&parent, "Open image", "/in", "Images (*.png)", &selected,
                                 QFileDialog::DontUseNativeDialog),
              "/in/a.png");
    EXPECT_EQ(showSaveFileDialog(nullptr, "Save preset", "/out", "Presets (*.zvp)", withFileExtension("zvp")),
              QString()); // cancelled
    // Reset before the checks, so a failing ASSERT cannot leave the fake runner installed.
    setFileDialogRunner({});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, FileDialogKind::Open);
    EXPECT_EQ(calls[0].parent, &parent);
    EXPECT_EQ(calls[0].caption, "Open image");
    EXPECT_EQ(calls[0].folder, "/in");
    EXPECT_EQ(calls[0].filter, "Images (*.png)");
    EXPECT_EQ(calls[0].selected, &selected);
    EXPECT_EQ(calls[0].options, QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(calls[1].kind, FileDialogKind::Save);
    EXPECT_EQ(calls[1].caption, "Save preset");
}

// The toolkit's dialog asks before replacing the name it returns (the runner stands for all of it); the
// helper asks about the name that is written when that is another one, and No goes back to the dialog on
// the name the user gave, here cancelled.
TEST(FileDialogs, TheSaveDialogAsksAboutTheNameThatIsWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An existing "Mine.nfp" is the file that the extension added to "Mine" would replace.
    QFile existing(dir.filePath("Mine.nfp"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    const struct {
        const char* typed;
        QFileDialog::Options options;
        QMessageBox::StandardButton answer;
        const char* written; // empty: nothing is written
        bool asks;
    } cases[] = {
        {"Mine", {}, QMessageBox::Yes, "Mine.nfp", true},
        {"Mine", {}, QMessageBox::No, "", true},
        {"Mine.nfp", {}, QMessageBox::No, "Mine.nfp", false}, // the toolkit has asked
        {"New", {}, QMessageBox::No, "New.nfp", false},
        {"Mine", QFileDialog::DontConfirmOverwrite, QMessageBox::No, "Mine.nfp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + (c.answer == QMessageBox::Yes ? " yes" : " no"));
        std::vector<std::string> folders;
        setFileDialogRunner([&](FileDialogKind, QWidget*, const QString&, const QString& folder,
                                const QString&, QString*, QFileDialog::Options) {
            folders.push_back(folder.toStdString());
            // Only the first dialog returns the typed name; any later one returns empty, i.e. is
            // cancelled.
            return folders.size() == 1 ? dir.filePath(c.typed) : QString();
        });
        // BoxCloser answers each message box with the case's button and records its text.
        BoxCloser boxes(c.answer);
        const QString written = showSaveFileDialog(nullptr, "Save", dir.path(), "Presets (*.nfp)",
                                                   withFileExtension("nfp"), nullptr, c.options);
        setFileDialogRunner({});
        // An empty expected name means the helper returned nothing.
        EXPECT_EQ(written.toStdString(), *c.written ? dir.filePath(c.written).toStdString() : std::string());
        EXPECT_EQ(boxes.texts,
                  c.asks ? std::vector<std::string>{"Mine.nfp already exists.\nDo you want to replace it?"}
                         : std::vector<std::string>{});
        // After a No, a second dialog opens on the typed path, which the runner cancels.
        const std::vector<std::string> dialogs =
            *c.written
                ? std::vector<std::string>{dir.path().toStdString()}
                : std::vector<std::string>{dir.path().toStdString(), dir.filePath(c.typed).toStdString()};
        EXPECT_EQ(folders, dialogs);
    }
}

TEST(Help, TheDocumentOpensQuietlyOrIsReportedMissing) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    std::vector<QUrl> opened;
    setUrlOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });

    // The error box is modal: read it and close it from the event loop it runs (looking for a while).
    QString message;
    int looks = 0;
    // closeBox retries every 10 ms, up to 500 times, until the modal box shows, then records its
    // text and closes it.
    std::function<void()> closeBox = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            message = box->text();
            box->accept();
        } else if (++looks < 500) {
            QTimer::singleShot(10, closeBox);
        }
    };
    const QString expected = "Help file is missing:\n " + base.path() +
                             "/ZephraVideo.pdf\n\nRe-installing Zephra Video may help to resolve this issue.";

    locateHelpFile(base.path()); // no document there
    // Scheduled before openHelpFile, because the box blocks inside that call until it is closed.
    QTimer::singleShot(0, closeBox);
    openHelpFile();
    EXPECT_EQ(message, expected);

    // A document added later is seen only by the next start-up.
    QFile document(base.filePath("ZephraVideo.pdf"));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.close();
    message.clear();
    // The retry count is reset so the second wait gets its full number of tries.
    looks = 0;
    QTimer::singleShot(0, closeBox);
    openHelpFile();
    EXPECT_EQ(message, expected);
    // The URL opener was never called while the document was reported missing.
    EXPECT_TRUE(opened.empty());

    locateHelpFile(base.path());
    openHelpFile();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(base.filePath("ZephraVideo.pdf")));

    // Resets the stored availability and the opener so later tests start from the defaults.
    resetHelpFileAvailable();
    setUrlOpener({});
}

} // namespace
