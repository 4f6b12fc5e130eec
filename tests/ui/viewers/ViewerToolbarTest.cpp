// The strip above the viewers: the zoom menu's steps and their labels, the pixel readout, the source
// image's information text and the widths it sizes, the brightness reset, the camera information button,
// the viewer-mode menu, and the setters' echo with a page that answers every signal.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QStringList>
#include <QToolButton>

#include <cstring>
#include <memory>

#include "app/ZITask.h"
#include "profile/DeviceText.h"
#include "ui/viewers/OutputImage.h"
#include "ui/viewers/ViewerServices.h"
#include "ui/viewers/ViewerToolbar.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/CustomLine.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/QForceToolTipEvent.h"
#include "ui/widgets/icons/IconNames.h"

#include "../widgets/EditorFormDouble.h"
#include "../widgets/ScopedStylist.h"

namespace {

// The scan types are those of the information-text cases: 0 is a frame, 1 a single field and 3 two
// fields.
struct ImageShape {
    int width;
    int height;
    int depthKind;
    bool mono;
    int scanType;
};

// Compares 32x32 renderings, because QIcon offers no comparison of what it draws.
bool sameIcon(const QIcon& a, const QIcon& b) {
    const QSize size(32, 32);
    return a.pixmap(size).toImage() == b.pixmap(size).toImage();
}

// The menu as text, a separator as "|".
QStringList menuEntries(const MenuButton* button) {
    QStringList entries;
    for (const QAction* action : button->actionsMenu()->actions())
        entries << (action->isSeparator() ? QStringLiteral("|") : action->text());
    return entries;
}

// Returns the first action with exactly this text, or null. Callers that trigger the result need
// the entry to exist.
QAction* menuEntry(const MenuButton* button, const QString& text) {
    for (QAction* action : button->actionsMenu()->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Icon resources are loaded once per suite, before any toolbar is built. Each test gets a new
// toolbar wired to a form double over the fixture's task.
class ViewerToolbarTest : public testing::Test {
protected:
    static void SetUpTestSuite() { initIconResources(); }

    void SetUp() override {
        toolbar = std::make_unique<ViewerToolbar>();
        toolbar->setEditorForm(&form);
        // The form must be set before connectToForm, so the toolbar connects to this form's
        // signals.
        toolbar->connectToForm();
        toolbar->adjustToDpi(false); // as the page's window does on a scaled screen
    }

    // Gives the task's working image that shape and tells the toolbar through the window.
    void loadImage(const ImageShape& shape, bool withCamera = false) {
        ImageIO& image = task.workingImage();
        image.allocate(shape.width, shape.height, shape.depthKind, shape.mono, false);
        image.scanType = shape.scanType;
        image.camera = ExifDeviceInfo();
        if (withCamera) {
            image.camera.valid = 1;
            // Short literals copied into the camera record's fixed character fields.
            std::strcpy(image.camera.make, "Acme");
            std::strcpy(image.camera.model, "Q7");
            image.camera.iso = 400;
            image.camera.isoValid = 1;
        }
        form.emitSrcImageChanged(true);
    }

    const ViewerToolbar::Form& ui() const { return toolbar->ui(); }
    // Uses the toolbar's own font, because the expected label widths must match what the toolbar
    // measured.
    QFontMetrics metrics() const { return QFontMetrics(toolbar->toolbarFont(), toolbar.get()); }

    // The task is declared first because the form is built on it, and members are initialized in
    // declaration order.
    ZITask task;
    EditorFormDouble form{&task};
    std::unique_ptr<ViewerToolbar> toolbar;
};

// The labels are percentages with at most one decimal: 0.05 gives 5%, 0.125 gives 12.5% and 1/6
// gives 16.7%. The framed step, 100%, sits between separators. "Zoom to fit" stays last, after a
// separator.
TEST_F(ViewerToolbarTest, ZoomStepsStandAboveZoomToFitInOrderWithTheActualSizeFramed) {
    toolbar->addZoomStep(0, 0.05, false);
    toolbar->addZoomStep(1, 0.125, false);
    toolbar->addZoomStep(2, 1.0 / 6, false);
    toolbar->addZoomStep(3, 1.0, true);
    toolbar->addZoomStep(4, 8.0, false);
    EXPECT_EQ(menuEntries(ui().zoomButton),
              QStringList({"5%", "12.5%", "16.7%", "|", "100%", "|", "800%", "|", "Zoom to fit"}));

    QSignalSpy zooms(toolbar.get(), &ViewerToolbar::zoomIndexChanged);
    QSignalSpy fits(toolbar.get(), &ViewerToolbar::zoomToFitTriggered);
    // setZoomIndex emits zoomIndexChanged too, so this call is the spy's first entry and the menu
    // choice is its second.
    toolbar->setZoomIndex(2);
    EXPECT_EQ(ui().zoomButton->text(), "16.7%");
    menuEntry(ui().zoomButton, "800%")->trigger(); // a choice in the menu
    EXPECT_EQ(ui().zoomButton->text(), "800%");
    ASSERT_EQ(zooms.count(), 2);
    EXPECT_EQ(zooms[0][0].toInt(), 2);
    EXPECT_EQ(zooms[1][0].toInt(), 4);
    // Zoom to fit has its own signal and adds nothing to zoomIndexChanged.
    toolbar->zoomToFitAction()->trigger();
    EXPECT_EQ(fits.count(), 1);
    EXPECT_EQ(zooms.count(), 2);
}

// Values are cut, not rounded: 0.129 shows 0.12 and 0.999 shows 0.99. They appear only for valid
// coordinates and a non-zero alpha, and alpha 0.5 still shows. A 0x0 size leaves W and H empty,
// while 1x0 shows both.
TEST_F(ViewerToolbarTest, ReadoutShowsCutValuesOnlyOverAVisiblePixel) {
    loadImage({64, 48, kDepth8u, false, 0});
    struct Case {
        QPoint coords;
        QSize size;
        float r, g, b, a;
        QStringList expected; // W, H, R, G, B
    } cases[] = {
        {{-1, -1}, {0, 0}, 10, 20, 30, 1, {"W:", "H:", "R:", "G:", "B:"}},
        {{3, 4}, {0, 0}, 10, 20, 30, 0, {"W:", "H:", "R:", "G:", "B:"}},
        {{3, 4}, {0, 0}, 0.129f, 255, 128.5f, 1, {"W:", "H:", "R:0.12", "G:255", "B:128.5"}},
        {{-1, -1}, {640, 7}, 0, 0, 0, 1, {"W:640", "H:7", "R:", "G:", "B:"}},
        {{0, 0}, {1, 0}, 0.999f, 0, 17.25f, 0.5f, {"W:1", "H:0", "R:0.99", "G:0", "B:17.25"}},
    };
    for (const Case& c : cases) {
        toolbar->updateCoordsOrSize(true, c.coords, c.size, c.r, c.g, c.b, c.a, QSize(64, 48), kDepth8u);
        EXPECT_EQ(QStringList({ui().wLabel->text(), ui().hLabel->text(), ui().rLabel->text(),
                               ui().gLabel->text(), ui().bLabel->text()}),
                  c.expected);
    }
    EXPECT_EQ(ui().sizeLabel->text(), "Frame: 64x48, 8-bit RGB");
    // With the first argument false, the call updates the frame text from the given size and
    // depth. kDepth16u turns it into 16-bit RGB.
    toolbar->updateCoordsOrSize(false, {1, 1}, {}, 1, 1, 1, 1, QSize(64, 48), kDepth16u);
    EXPECT_EQ(ui().sizeLabel->text(), "Frame: 64x48, 16-bit RGB");
}

// For two fields, a 576-high image is shown as two fields of 288. The label must also be wide
// enough for its whole text in the toolbar's font.
TEST_F(ViewerToolbarTest, InformationTextTellsScanSizeDepthAndColourKind) {
    struct Case {
        ImageShape shape;
        const char* expected;
    } cases[] = {
        {{1920, 1080, kDepth8u, false, 0}, "Frame: 1920x1080, 8-bit RGB"},
        {{720, 576, kDepth16u, false, 3}, "Fields: 720x288x2, 16-bit RGB"},
        {{720, 288, kDepth32f, false, 1}, "Field: 720x288, 32-bit RGB"},
        {{80, 60, kDepth8u, true, 0}, "Frame: 80x60, 8-bit Grayscale"},
    };
    for (const Case& c : cases) {
        loadImage(c.shape);
        EXPECT_EQ(ui().sizeLabel->text(), c.expected);
        EXPECT_GE(ui().sizeLabel->width(), metrics().horizontalAdvance(QString(c.expected)));
    }
}

TEST_F(ViewerToolbarTest, InfoWidgetsFollowTheSourceImageAndDeepImagesWidenTheColourReadout) {
    // Checked relative to the toolbar, because the toolbar itself is never shown in these tests.
    auto shown = [this](QWidget* w) { return w->isVisibleTo(toolbar.get()); };
    const int gap = toolbar->scaleX(4);

    loadImage({64, 48, kDepth8u, false, 0});
    EXPECT_TRUE(shown(ui().whWidget) && shown(ui().rgbWidget) && shown(ui().sizeWidget) &&
                shown(ui().viewerModeWidget) && shown(ui().levelAdjustmentWidget));
    EXPECT_FALSE(shown(ui().isoWidget) || shown(ui().infoButtonWidget) || shown(ui().sizeLine));
    // R and G are sized for three digits plus a gap and B without one. Deeper images widen them to
    // "888.88" for two decimals, while W keeps room for four digits.
    EXPECT_EQ(ui().rLabel->width(), metrics().horizontalAdvance("R:888") + gap);
    EXPECT_EQ(ui().bLabel->width(), metrics().horizontalAdvance("B:888"));
    EXPECT_EQ(ui().wLabel->width(), metrics().horizontalAdvance("W:8888") + gap);

    loadImage({64, 48, kDepth16u, false, 0});
    EXPECT_EQ(ui().rLabel->width(), metrics().horizontalAdvance("R:888.88") + gap);
    EXPECT_EQ(ui().gLabel->width(), metrics().horizontalAdvance("G:888.88") + gap);
    EXPECT_EQ(ui().wLabel->width(), metrics().horizontalAdvance("W:8888") + gap);

    // With the working image released, every piece of image information hides. Editor mode 0 keeps
    // the mode menu hidden as well.
    task.workingImage().release();
    form.emitSrcImageChanged(true);
    EXPECT_FALSE(shown(ui().whWidget) || shown(ui().rgbWidget) || shown(ui().sizeWidget) ||
                 shown(ui().viewerModeWidget) || shown(ui().levelAdjustmentWidget));
    form.setEditorMode(0);
    EXPECT_FALSE(shown(ui().viewerModeWidget));
}

// The reset icon shows the adjusted picture whenever the value is not 50. The setter, the reset
// button and a slider move each emit levelAdjustmentChanged, giving three entries.
TEST_F(ViewerToolbarTest, BrightnessResetIconFollowsTheValueAndResetEmitsFifty) {
    QSignalSpy levels(toolbar.get(), &ViewerToolbar::levelAdjustmentChanged);
    QToolButton* reset = ui().resetLevelAdjustmentButton;
    const QIcon neutral = toolbar->icon("Brightness.png");
    const QIcon adjusted = toolbar->icon("BrightnessAdjusted.png");
    EXPECT_TRUE(sameIcon(reset->icon(), neutral));

    toolbar->setLevelAdjustment(70);
    EXPECT_TRUE(sameIcon(reset->icon(), adjusted));
    EXPECT_FALSE(sameIcon(reset->icon(), neutral));
    EXPECT_EQ(ui().levelAdjustmentSlider->preciseValue(), 70);

    reset->click();
    EXPECT_TRUE(sameIcon(reset->icon(), neutral));
    EXPECT_EQ(ui().levelAdjustmentSlider->preciseValue(), 50);

    ui().levelAdjustmentSlider->setPreciseValue(25); // the user's move
    EXPECT_TRUE(sameIcon(reset->icon(), adjusted));

    ASSERT_EQ(levels.count(), 3);
    EXPECT_EQ(levels[0][0].toInt(), 70);
    EXPECT_EQ(levels[1][0].toInt(), 50);
    EXPECT_EQ(levels[2][0].toInt(), 25);
}

TEST_F(ViewerToolbarTest, InfoButtonCarriesTheCameraTextAndShowsItAtOnce) {
    QToolButton* info = ui().imageInfoButton;
    loadImage({64, 48, kDepth8u, false, 0});
    EXPECT_FALSE(info->isEnabled());
    EXPECT_TRUE(info->toolTip().isEmpty());

    loadImage({64, 48, kDepth8u, false, 0}, true);
    EXPECT_TRUE(info->isEnabled());
    const QString expected =
        QString::fromStdString(deviceInfoText(task.workingImage().camera, kDeviceInfoFull));
    EXPECT_FALSE(expected.isEmpty());
    EXPECT_EQ(info->toolTip(), expected);

    // Swallows the forced tool-tip event by returning true and counts it, so the click's request
    // is seen without a tip appearing.
    struct ForcedTips : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (!dynamic_cast<QForceToolTipEvent*>(event)) return false;
            ++count;
            return true;
        }
    } tips;
    info->installEventFilter(&tips);
    info->click();
    EXPECT_EQ(tips.count, 1);
}

// Choosing a mode emits it with the layout group's first entry, 0. Choosing a layout then emits
// the current mode with layout 2. The button reports only these two user choices.
TEST_F(ViewerToolbarTest, MenuChoiceReportsModeAndLayoutOnce) {
    MenuButton* button = ui().viewerModeButton;
    QSignalSpy modes(toolbar.get(), &ViewerToolbar::viewerModeChanged);
    QSignalSpy buttonReports(button, &MenuButton::currentChanged);

    menuEntry(button, "Y Channel Frequencies")->trigger();
    menuEntry(button, "1+3 Right")->trigger();
    ASSERT_EQ(modes.count(), 2);
    EXPECT_EQ(modes[0], QVariantList({4, 0})); // the layout group answers its first entry
    EXPECT_EQ(modes[1], QVariantList({4, 2}));
    EXPECT_EQ(buttonReports.count(), 2); // only the user's two choices
    EXPECT_EQ(button->text(), "Y Freq");

    // The setter emits viewerModeChanged, but the button does not report it as a choice.
    toolbar->setViewerMode(3, 1);
    EXPECT_EQ(buttonReports.count(), 2);
    EXPECT_EQ(modes.last(), QVariantList({3, 1}));
    EXPECT_EQ(button->text(), "YCrCb");
    EXPECT_EQ(button->currentActionCode(1), 1);

    toolbar->setViewerModeName({1, 0}, "Preview Assist");
    EXPECT_NE(menuEntry(button, "Preview Assist"), nullptr);
    // Disabling the layout group disables its menu entries, such as "2 x 2".
    toolbar->setLayoutGroupEnabled(false);
    EXPECT_FALSE(menuEntry(button, "2 x 2")->isEnabled());
}

// The page calls the setter back only for a value it does not hold. Setters emit even when the
// value is unchanged. A new value therefore gives two emissions (the toolbar's and the echo's),
// and the echo's repeat stops because the page already holds it.
TEST_F(ViewerToolbarTest, PageAnsweringEverySignalEndsTheEcho) {
    // Three zoom steps at 50%, 100% and 150%, with only the middle one framed.
    for (int i = 0; i < 3; ++i) toolbar->addZoomStep(i, 0.5 * (i + 1), i == 1);
    struct Page {
        int zoom = -1, mode = -1, layout = -1, level = 50;
    } page;
    ViewerToolbar* t = toolbar.get();
    QObject::connect(t, &ViewerToolbar::zoomIndexChanged, [&](int z) {
        if (z != page.zoom) t->setZoomIndex(page.zoom = z);
    });
    QObject::connect(t, &ViewerToolbar::viewerModeChanged, [&](int m, int l) {
        if (m == page.mode && l == page.layout) return;
        page.mode = m;
        page.layout = l;
        t->setViewerMode(m, l);
    });
    QObject::connect(t, &ViewerToolbar::levelAdjustmentChanged, [&](int v) {
        if (v != page.level) t->setLevelAdjustment(page.level = v);
    });
    QSignalSpy zooms(t, &ViewerToolbar::zoomIndexChanged);
    QSignalSpy modes(t, &ViewerToolbar::viewerModeChanged);
    QSignalSpy levels(t, &ViewerToolbar::levelAdjustmentChanged);

    // A new value: the toolbar's emission and the answer's; a current one: only the toolbar's.
    t->setZoomIndex(2);
    t->setViewerMode(5, 0);
    t->setLevelAdjustment(30);
    EXPECT_EQ(zooms.count(), 2);
    EXPECT_EQ(modes.count(), 2);
    EXPECT_EQ(levels.count(), 2);
    t->setZoomIndex(2);
    t->setViewerMode(5, 0);
    t->setLevelAdjustment(30);
    EXPECT_EQ(zooms.count(), 3);
    EXPECT_EQ(modes.count(), 3);
    EXPECT_EQ(levels.count(), 3);
    EXPECT_EQ(page.zoom, 2);
    EXPECT_EQ(page.mode, 5);
    EXPECT_EQ(page.level, 30);
}

// installViewerImages makes the other task's output image an OutputImage. Its imageChanged
// refreshes the frame text only while its task is the form's task; once the form switches back,
// the same signal leaves the text alone.
TEST_F(ViewerToolbarTest, OutputImageChangesOfTheCurrentTaskOnlyRefreshTheInformation) {
    installViewerImages();
    ZITask other;
    auto* output = qobject_cast<OutputImage*>(&other.outputImage());
    ASSERT_TRUE(output);
    other.workingImage().allocate(32, 24, kDepth8u, false, false);
    form.setTask(&other);
    EXPECT_EQ(ui().sizeLabel->text(), "Frame: 32x24, 8-bit RGB");

    other.workingImage().allocate(40, 30, kDepth8u, true, false);
    Q_EMIT output->imageChanged();
    EXPECT_EQ(ui().sizeLabel->text(), "Frame: 40x30, 8-bit Grayscale");

    task.workingImage().allocate(16, 16, kDepth8u, false, false);
    form.setTask(&task);
    EXPECT_EQ(ui().sizeLabel->text(), "Frame: 16x16, 8-bit RGB");
    other.workingImage().allocate(48, 36, kDepth8u, false, false);
    Q_EMIT output->imageChanged();
    EXPECT_EQ(ui().sizeLabel->text(), "Frame: 16x16, 8-bit RGB");
}

// Under the stylist, all six separators directly inside the controls use its separator length and
// the top line shows. The reduced-brightness theme hides the top line and sets that length to 23.
TEST_F(ViewerToolbarTest, ThemeSetsTheSeparatorLengthAndTheTopLine) {
    ScopedStylist scoped;
    ViewerToolbar themed;
    const QList<VerticalLine*> lines =
        themed.ui().viewerControlsWidget->findChildren<VerticalLine*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(lines.size(), 6);
    EXPECT_FALSE(themed.ui().hLine->isHidden());
    for (VerticalLine* line : lines) EXPECT_EQ(line->lineLength(), scoped.stylist->toolbarSeparatorLength());

    scoped.stylist->setReducedBrightnessTheme(0.2f, static_cast<DPICapable*>(&themed));
    EXPECT_TRUE(themed.ui().hLine->isHidden());
    for (VerticalLine* line : lines) EXPECT_EQ(line->lineLength(), scoped.stylist->toolbarSeparatorLength());
    EXPECT_EQ(lines.first()->lineLength(), 23);
}

} // namespace
