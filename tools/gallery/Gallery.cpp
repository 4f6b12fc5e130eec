// Screenshots of the widget toolkit, to look at by hand (not a test): each sheet in the normal and the
// reduced-brightness theme at 96 and 144 DPI.
//
//   zc_gallery <output folder>
//
// The program runs itself once per DPI with QT_FONT_DPI set (the DPI is fixed when the toolkit starts)
// and uses the windowless platform unless QT_QPA_PLATFORM names another. Files: icons-<theme>-<dpi>.png
// (every image of the icon set: small, large, and as a widget at that DPI gets it),
// controls-<theme>-<dpi>.png (standard controls styled by the stylist) and viewers-<theme>-<dpi>.png
// (zoom views in several modes and zoom steps above the strip of frame thumbnails) and
// kit-<theme>-<dpi>.png (menu buttons, a coded menu with section titles, sliders and separator lines)
// editing-<theme>-<dpi>.png (a page's viewer frame with a selection and the navigator panel, above the
// viewer toolbar), panel-<theme>-<dpi>.png (a side panel built row by row, two values off their
// references), editor-<theme>-<dpi>.png (the editor window on a clip of eleven noisy frames: the noise
// profile page with a selection and its hint) and preview-<theme>-<dpi>.png (the same window on the
// filter preview page after a profile was built: the right half selected and filtered) and
// optimizer-<theme>-<dpi>.png (the performance optimizer over that window, with a search's log) and
// filterpanels-<theme>-<dpi>.png (the filter settings panel of that page in beginner and in advanced
// mode, each tab), preferences-<theme>-<dpi>.png (every tab of the preferences over that window, a newer
// version known), gpulog-<theme>-<dpi>.png (the GPU troubleshooting dialog with this machine's detection
// log) and updatenotice-<theme>-<dpi>.png (the notice of a newer version with its release notes),
// profile-<theme>-<dpi>.png (the window back on the profile page in advanced mode with the profile built),
// profilepanels-<theme>-<dpi>.png (that page's side panel in beginner and in advanced mode) and
// profileviewer-<theme>-<dpi>.png (the report of that profile).
#include "app/AppContext.h"
#include "app/GpuLayer.h"
#include "app/ZITask.h"
#include "core/ProcessorTopology.h"
#include "imageio/ImageIO.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/UpdateAvailableDialog.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/preferences/GPUDetectionLogDialog.h"
#include "ui/preferences/OptionsDialog.h"
#include "ui/preferences/ZVBenchmark.h"
#include "ui/preview/PreviewPage.h"
#include "ui/preview/PreviewPageSidePanel.h"
#include "ui/preview/PreviewPageView.h"
#include "ui/preview/PreviewServices.h"
#include "ui/preview/ZIPreview.h"
#include "ui/profile/ProfilePage.h"
#include "ui/profile/ProfileServices.h"
#include "ui/profile/ProfileViewerDialog.h"
#include "ui/viewers/FrameThumbs.h"
#include "ui/viewers/NavigatorSidePanel.h"
#include "ui/viewers/ViewerFrame.h"
#include "ui/viewers/ViewerServices.h"
#include "ui/viewers/ViewerToolbar.h"
#include "ui/viewers/ZoomSelectView.h"
#include "ui/viewers/ZoomView.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/CustomLine.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/TabWidgets.h"
#include "ui/widgets/icons/IconNames.h"

#include "EditorFormDouble.h"
#include "ReferencePanel.h"
#include "ScopedOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGraphicsRectItem>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr const char* kChildDpiVariable = "ZC_GALLERY_DPI";

// The options' colour theme for the theme the stylist shows, as the editor's options hold it: widgets
// pick their theme's images (resets, trash, fold arrows) by the options, so each sheet's options carry it.
int shownColorTheme() {
    const ApplicationStylist* stylist = applicationStylist();
    return stylist && !stylist->isNormalBrightness() ? 1 : 0;
}

// How long a sheet waits for a background job (frequency images, a profile, a preview) on a busy machine.
constexpr int kJobWaitMs = 120000;

// Every image of the table in a grid: name, small image, large image, and the pixmap the widget layer
// hands out at the current DPI. Each row is as high, and each column as wide, as its largest images, so
// that no image runs into the next row's names or the next column.
class IconSheet : public DPICapableWidget<QWidget, QWidget*> {
public:
    // The reduced-brightness theme's images are meant for a dark background.
    explicit IconSheet(bool dark) : DPICapableWidget(nullptr) {
        setAutoFillBackground(true);
        if (dark) {
            QPalette colours = palette();
            colours.setColor(QPalette::Window, QColor(0x3c, 0x3c, 0x3c));
            colours.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
            colours.setColor(QPalette::Mid, QColor(0x70, 0x70, 0x70));
            setPalette(colours);
        }
        for (const IconName& entry : iconNames()) {
            const QString name = QString::fromLatin1(entry.name);
            cells.push_back({name,
                             {QPixmap(":/icons/small/" + name),
                              entry.hasLarge ? QPixmap(":/icons/large/" + name) : QPixmap(), pixmap(name)}});
        }
        const int rows = int((cells.size() + kColumns - 1) / kColumns);
        rowTops.assign(size_t(rows) + 1, kMargin);
        columnWidth = 190 * logicalDpiX() / 96;
        const int nameHeight = fontMetrics().height() + 2;
        for (int row = 0; row < rows; ++row) {
            int tallest = 0;
            for (size_t i = size_t(row) * kColumns; i < std::min(cells.size(), size_t(row + 1) * kColumns);
                 ++i) {
                int width = 0;
                for (const QPixmap& image : cells[i].images) {
                    const QSize shown = shownSize(image);
                    tallest = std::max(tallest, shown.height());
                    width += shown.width() + kImageGap;
                }
                columnWidth = std::max(columnWidth, width + kColumnGap);
            }
            rowTops[size_t(row) + 1] = rowTops[size_t(row)] + nameHeight + tallest + kRowGap;
        }
        resize(kColumns * columnWidth + 2 * kMargin, rowTops.back() + kMargin);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QFontMetrics metrics = fontMetrics();
        QPen outline(palette().color(QPalette::Mid));
        outline.setStyle(Qt::DotLine);
        for (size_t index = 0; index < cells.size(); ++index) {
            const Cell& cell = cells[index];
            const QPoint origin(kMargin + int(index % kColumns) * columnWidth, rowTops[index / kColumns]);
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(origin + QPoint(0, metrics.ascent()),
                       metrics.elidedText(cell.name, Qt::ElideMiddle, columnWidth - 4));
            int x = origin.x();
            const int y = origin.y() + metrics.height() + 2;
            for (const QPixmap& image : cell.images) {
                const QSize shown = shownSize(image);
                if (!image.isNull()) {
                    p.drawPixmap(QRect(QPoint(x, y), shown), image);
                    p.setPen(outline);
                    p.drawRect(QRect(QPoint(x, y), shown).adjusted(-1, -1, 0, 0));
                }
                x += shown.width() + kImageGap;
            }
        }
    }

private:
    static constexpr int kColumns = 6, kMargin = 8, kImageLimit = 64, kImageGap = 6, kColumnGap = 8,
                         kRowGap = 8;
    struct Cell {
        QString name;
        QPixmap images[3];
    };
    // A missing image keeps a narrow empty place.
    static QSize shownSize(const QPixmap& image) {
        return image.isNull() ? QSize(12 - kImageGap, 0)
                              : image.size().boundedTo(QSize(kImageLimit, kImageLimit));
    }

    std::vector<Cell> cells;
    std::vector<int> rowTops; // and the bottom of the last row
    int columnWidth = 0;
};

// A dialog with the standard controls whose look the stylist's sheet sets, images included.
class ControlsDialog : public DPICapableWidget<QDialog, QWidget*> {
public:
    ControlsDialog() : DPICapableWidget(nullptr) {
        setWindowTitle("Controls");
        auto* layout = new QVBoxLayout(this);
        auto* group = new QGroupBox("Group box", this);
        auto* grid = new QGridLayout(group);
        int row = 0;
        auto addPair = [&](QWidget* a, QWidget* b) {
            grid->addWidget(a, row, 0);
            if (b) grid->addWidget(b, row, 1);
            ++row;
        };
        auto* checked = new QCheckBox("Checked", group);
        checked->setChecked(true);
        auto* disabledChecked = new QCheckBox("Checked, disabled", group);
        disabledChecked->setChecked(true);
        disabledChecked->setEnabled(false);
        addPair(new QCheckBox("Unchecked", group), checked);
        auto* disabled = new QCheckBox("Unchecked, disabled", group);
        disabled->setEnabled(false);
        addPair(disabled, disabledChecked);
        auto* radioOn = new QRadioButton("Selected", group);
        radioOn->setChecked(true);
        addPair(new QRadioButton("Not selected", group), radioOn);
        auto* combo = new QComboBox(group);
        combo->addItems({"Progressive", "Interlaced"});
        auto* disabledCombo = new QComboBox(group);
        disabledCombo->addItem("Disabled");
        disabledCombo->setEnabled(false);
        addPair(combo, disabledCombo);
        auto* spin = new QSpinBox(group);
        spin->setRange(0, 100);
        spin->setValue(42);
        addPair(spin, new QLineEdit("Line edit", group));
        auto* menuButton = new QToolButton(group);
        menuButton->setText("Menu button");
        menuButton->setPopupMode(QToolButton::InstantPopup);
        menuButton->setMenu(new QMenu(menuButton));
        menuButton->setIcon(icon("ModeNormal.png"));
        menuButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        addPair(menuButton, new QPushButton("Push button", group));
        auto* slider = new QSlider(Qt::Horizontal, group);
        slider->setValue(60);
        auto* progress = new QProgressBar(group);
        progress->setValue(70);
        addPair(slider, progress);
        auto* horizontal = new QScrollBar(Qt::Horizontal, group);
        horizontal->setRange(0, 100);
        horizontal->setValue(30);
        addPair(horizontal, new QLabel("Label", group));
        layout->addWidget(group);
        auto* vertical = new QScrollBar(Qt::Vertical, this);
        vertical->setRange(0, 100);
        vertical->setFixedHeight(120);
        layout->addWidget(vertical);
    }
};

// A colourful test picture: a hue sweep across, brightness down, and a ring whose place moves with
// `phase`, so that neighbouring frames differ.
void paintTestFrame(ImageIO& frame, int width, int height, int phase) {
    frame.allocate(width, height, kDepth8u, false, false);
    auto* r = static_cast<uint8_t*>(frame.planes[0]);
    auto* g = static_cast<uint8_t*>(frame.planes[1]);
    auto* b = static_cast<uint8_t*>(frame.planes[2]);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = x - width * (0.3 + 0.04 * phase), dy = y - height * 0.5;
            const bool ring = std::abs(std::hypot(dx, dy) - height * 0.3) < height * 0.04;
            const QColor colour = ring ? QColor(255, 255, 255)
                                       : QColor::fromHsv(360 * x / width % 360, 200, 255 - 200 * y / height);
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            r[i] = uint8_t(colour.red());
            g[i] = uint8_t(colour.green());
            b[i] = uint8_t(colour.blue());
        }
    }
    frame.updateSignature();
}

// Four zoom views (normal at fit, R at 200 %, Cr at 100 %, Y at 50 % with its caption) above the strip of
// eleven frames: frame 0 missing, frame 7 a copy of frame 6.
class ViewerSheet : public DPICapableWidget<QWidget, QWidget*> {
public:
    ViewerSheet() : DPICapableWidget(nullptr) {
        for (int i = 0; i < ZITask::kFrames; ++i) {
            auto frame = std::make_unique<ImageIO>();
            if (i == 7)
                frame->copyFrom(*frames[6]);
            else if (i != 0)
                paintTestFrame(*frame, 320, 180, i);
            frames.push_back(i == 0 ? nullptr : std::move(frame));
        }
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) pointers[i] = frames[size_t(i)].get();
        task.setSourceFrames(pointers);

        auto* layout = new QGridLayout(this);
        const struct {
            int mode;
            int zoomIndex; // -1: fit
        } views[] = {{0, -1}, {1, 9}, {5, 8}, {4, 7}};
        for (int k = 0; k < 4; ++k) {
            auto* view = new ZoomView(this, k == 0);
            view->setFixedSize(scaledSize(QSize(300, 180)));
            view->setViewerMode(views[k].mode, 0);
            view->setSrcImage(&task.workingImage(), nullptr, QRect(), false);
            if (views[k].zoomIndex < 0)
                view->zoomFit(true);
            else
                view->changeZoom(views[k].zoomIndex);
            layout->addWidget(view, k / 2, k % 2);
        }
        model = std::make_unique<FrameThumbsModel>(&task, this);
        model->finishRepeatMeasure();
        strip = new FrameThumbsListView(this);
        strip->setModel(model.get());
        strip->setFixedSize(scaledSize(QSize(662, 40)));
        strip->showTemporalRange = true;
        // The editor's form shows the strip without frame and scroll bars.
        strip->setFrameShape(QFrame::NoFrame);
        strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        strip->selectionModel()->setCurrentIndex(model->index(5), QItemSelectionModel::ClearAndSelect);
        layout->addWidget(strip, 2, 0, 1, 2);
        while (model->builder()->busy()) {
            model->builder()->waitForThread();
            QCoreApplication::sendPostedEvents();
        }
    }

private:
    std::vector<std::unique_ptr<ImageIO>> frames;
    ZITask task;
    std::unique_ptr<FrameThumbsModel> model;
    FrameThumbsListView* strip;
};

// Fills a coded menu as the viewer toolbar does: the mode groups in one exclusive group, under two
// section titles.
void addViewerModes(ActionsMenu& menu) {
    menu.addGroup(0, true);
    menu.addSection(0, 0, "Single view");
    menu.addAction(nullptr, 0, "Normal", false, false, "ModeNormal.png", 0, 0);
    menu.addSection(0, 1, "Split views");
    menu.addAction(nullptr, 1, "Assist", false, false, "ChannelYCrCbLowSum.png", 0, 1);
    menu.addAction(nullptr, 2, "RGB", false, false, "ChannelRGB.png", 0, 1);
    menu.addAction(nullptr, 3, "YCrCb", false, false, "ChannelYCrCb.png", 0, 1);
    menu.setCurrentAction(2, 0);
}

// The small widgets of the kit: two menu buttons, the open menu beside them, a precise slider and a
// fixed-position one, and the separator lines in both directions and shadows.
class KitSheet : public DPICapableWidget<QWidget, QWidget*> {
public:
    KitSheet() : DPICapableWidget(nullptr) {
        setAutoFillBackground(true);
        auto* layout = new QGridLayout(this);
        auto* modes = new MenuButton(this);
        modes->actionsMenu()->addGroup(0, true);
        modes->actionsMenu()->addSection(0, 0, QString());
        modes->addAction(nullptr, 0, "Normal", QString(), false, false, "ModeNormal.png");
        modes->addAction(nullptr, 1, "Y Freq", QString(), false, false, "ChannelYFreq.png");
        modes->setCurrentAction(1);
        layout->addWidget(modes, 0, 0);
        auto* zoom = new MenuButton(this);
        zoom->actionsMenu()->addGroup(0, true);
        zoom->actionsMenu()->addSection(0, 0, QString());
        for (const char* text : {"50%", "100%", "200%"})
            zoom->addAction(nullptr, zoom->actionsMenu()->actions().size(), text);
        zoom->setCurrentAction(1);
        layout->addWidget(zoom, 0, 1);
        // Sized and set up as the viewer toolbar makes its mode and zoom buttons: its widths leave the
        // drop-down arrow room beside the text.
        for (auto [button, width] : {std::pair{modes, 81}, std::pair{zoom, 53}}) {
            button->setFixedSize(scaledSize(QSize(width, 20)));
            button->setPopupMode(QToolButton::InstantPopup);
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        auto* vertical = new VerticalLine(this);
        vertical->setFrameShape(QFrame::VLine);
        vertical->setFrameShadow(QFrame::Raised);
        vertical->setFixedSize(scaledSize(QSize(2, 23)));
        layout->addWidget(vertical, 0, 2);
        auto* precise = new PreciseSlider(this);
        precise->setPreciseMaximum(100);
        precise->setPreciseValue(35);
        layout->addWidget(precise, 1, 0, 1, 2);
        auto* fixed = new FixedPosSlider(this);
        fixed->setPreciseMaximum(100);
        fixed->setFixedPositions({0, 25, 50, 100});
        fixed->setPreciseValue(50);
        layout->addWidget(fixed, 2, 0, 1, 2);
        auto* raised = new HorizontalLine(this);
        raised->setFrameShadow(QFrame::Raised);
        raised->setMinimumHeight(2);
        layout->addWidget(raised, 3, 0, 1, 2);
        auto* sunken = new HorizontalLine(this);
        sunken->setFrameShadow(QFrame::Sunken);
        sunken->setMinimumHeight(2);
        layout->addWidget(sunken, 4, 0, 1, 2);
        // The menu drawn as a widget beside the buttons, as it looks when it pops up.
        addViewerModes(menu);
        menu.setParent(this, Qt::Widget);
        layout->addWidget(&menu, 0, 3, 5, 1);
    }

private:
    ActionsMenu menu;
};

// A view as the editor's pages make it: the selection frame drawn over the image in the first style's pen.
class PageLikeView : public ZoomSelectView {
public:
    explicit PageLikeView(QWidget* parent) : ZoomSelectView(parent, true) {}
    bool centersOnSelectionWhenSynced() override { return true; }
    void putSelection(QPoint) override {}
    void showSelectionFrame() { updateOverlays(true); }

protected:
    void updateOverlays(bool) override {
        if (!frameItem) {
            frameItem = new QGraphicsRectItem();
            frameItem->setZValue(10);
            scene.addItem(frameItem);
        }
        frameItem->setVisible(hasSelection() && !frameStyles.empty());
        if (!frameItem->isVisible()) return;
        const SelectionFrameStyle& style = frameStyles.front();
        QPen pen(style.penColor, style.penWidth, Qt::PenStyle(style.penStyle));
        pen.setCosmetic(true);
        frameItem->setPen(pen);
        frameItem->setRect(QRectF(selection.left(), selection.top(), selection.width(), selection.height()));
    }

private:
    QGraphicsRectItem* frameItem = nullptr;
};

// A page's viewer frame at fit with a selection and the navigator panel unfolded in its corner, and the
// viewer toolbar under it describing the task's frame, the selection and a pixel under the mouse.
class EditingSheet : public DPICapableWidget<QWidget, QWidget*> {
public:
    EditingSheet() : DPICapableWidget(nullptr) {
        paintTestFrame(task.workingImage(), 640, 360, 2);
        settings = std::make_unique<QSettings>(settingsDir.filePath("gallery.ini"), QSettings::IniFormat);
        userSettings = settings.get();
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        frame = new ViewerFrame(this);
        // As on a page, the frame takes the width the toolbar under it needs and the view fills the frame.
        frame->setMinimumWidth(scaleX(560));
        frame->setFixedHeight(scaleY(330));
        view = new PageLikeView(frame);
        connect(frame, &ViewerFrame::resized, view, [this] { view->setGeometry(frame->rect()); });
        view->addSelectionFrameStyle(
            {47, 47, Qt::DashLine, 1, QColor(255, 15, 15), false, QColor(64, 64, 64)});
        view->addSelectionFrameStyle(
            {1280, 1280, Qt::SolidLine, 2, QColor(15, 15, 255), false, QColor(64, 64, 64)});
        view->setSrcImage(&task.workingImage(), nullptr, QRect(), false);
        layout->addWidget(frame);
        toolbar = new ViewerToolbar(this);
        for (int i = 0; i < ZoomView::zoomStepCount(); ++i)
            toolbar->addZoomStep(i, ZoomView::zoomFactorAt(i), ZoomView::zoomFactorAt(i) == 1.0);
        form.setTask(&task);
        toolbar->setEditorForm(&form);
        toolbar->connectToForm();
        form.emitSrcImageChanged(true);
        toolbar->setLevelAdjustment(65);
        // As the editor window's conversion does for its whole tree at first show.
        toolbar->adjustToDpi(false);
        layout->addWidget(toolbar);
    }
    ~EditingSheet() override {
        delete panel;
        userSettings = nullptr;
    }

    // After the first show: the view fits, the panel initialises, the selection and readouts are set.
    void finish() {
        view->zoomFit(true);
        toolbar->setZoomIndex(view->zoomIndex);
        view->setSelection(QRect(380, 90, 160, 110), true);
        view->showSelectionFrame();
        panel = new NavigatorSidePanel(nullptr);
        panel->setZoomView(view);
        panel->postDeferredInit();
        QCoreApplication::processEvents();
        panel->setUnfolded(true);
        QCoreApplication::processEvents();
        toolbar->updateCoordsOrSize(true, QPoint(200, 120), QSize(160, 110), 212, 64, 31, 1, QSize(), 0);
    }

private:
    QTemporaryDir settingsDir;
    std::unique_ptr<QSettings> settings;
    ZITask task;
    EditorFormDouble form{nullptr};
    ViewerFrame* frame;
    PageLikeView* view;
    NavigatorSidePanel* panel = nullptr;
    ViewerToolbar* toolbar;
};

// The toolkit tests' reference side panel with two controls moved off their references, so that their
// reset buttons and their groups' show.
class PanelSheet : public DPICapableWidget<QWidget, QWidget*> {
public:
    PanelSheet() : DPICapableWidget(nullptr) {
        // Styled as the editor's side-panel container.
        setObjectName("sidePanelContainerWidget");
        panel.options.colorTheme = shownColorTheme();
        panel.build();
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        panel.area.setParent(this);
        panel.area.setFixedSize(scaleX(295), panel.content->height() + scaleY(4));
        layout->addWidget(&panel.area);
        panel.amount->setPreciseValue(80);
        panel.level->setValue(4);
    }

private:
    ReferencePanel panel;
};

// The editor window on eleven frames of the test picture, with its settings kept in a temporary folder.
// Grabs in a row with a gap between them.
QPixmap sideBySide(const std::vector<QPixmap>& grabs, const QColor& background) {
    constexpr int kGap = 8;
    int width = 0, height = 0;
    for (const QPixmap& grab : grabs) {
        width += grab.width() + kGap;
        height = std::max(height, grab.height());
    }
    QPixmap sheet(std::max(1, width), std::max(1, height));
    sheet.fill(background);
    QPainter painter(&sheet);
    int x = 0;
    for (const QPixmap& grab : grabs) {
        painter.drawPixmap(x, 0, grab);
        x += grab.width() + kGap;
    }
    return sheet;
}

void saveSheet(const QPixmap& sheet, const QString& path) {
    if (!sheet.save(path))
        std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

class EditorSheet {
public:
    EditorSheet() {
        // The test picture with a flat grey patch where the selection goes, all of it noisy as a camera
        // leaves it, so that the profile page measures noise and the preview page has some to remove.
        std::mt19937 random(11);
        std::normal_distribution<float> noise(0.0f, 9.0f);
        for (int i = 0; i < ZITask::kFrames; ++i) {
            frames.push_back(std::make_unique<ImageIO>());
            ImageIO& frame = *frames.back();
            paintTestFrame(frame, 640, 360, i);
            for (int k = 0; k < 3; ++k) {
                auto* plane = static_cast<uint8_t*>(frame.planes[k]);
                for (int y = 0; y < frame.height; ++y)
                    for (int x = 0; x < frame.width; ++x) {
                        uint8_t& v = plane[y * frame.width + x];
                        const float base = kFlatPatch.contains(x, y) ? 128.0f : float(v);
                        v = uint8_t(std::clamp(std::lround(base + noise(random)), 0L, 255L));
                    }
            }
            frame.updateSignature();
        }
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) pointers[i] = frames[size_t(i)].get();
        task.setSourceFrames(pointers);
        settings = std::make_unique<QSettings>(settingsDir.filePath("gallery.ini"), QSettings::IniFormat);
        userSettings = settings.get();
        options.options.colorTheme = shownColorTheme();
        // Folders that exist, as after an install: the preferences mark missing ones in red.
        options.options.profileDir = settingsDir.filePath("Profiles");
        options.options.presetDir = settingsDir.filePath("Presets");
        for (const QString& folder : {options.options.profileDir, options.options.presetDir})
            QDir().mkpath(folder);
        window = std::make_unique<FiltrationTaskEditorForm>(nullptr, &task, 0);
    }
    ~EditorSheet() {
        window.reset();
        userSettings = nullptr;
    }
    QWidget* widget() const { return window.get(); }
    // Shown, with the strip's thumbnails made.
    void finish() {
        window->show();
        QApplication::processEvents();
        // The strip asks for its thumbnails one at a time as it paints.
        auto* model = qobject_cast<FrameThumbsModel*>(window->thumbsListView()->model());
        for (int round = 0; model && round < 4 * ZITask::kFrames; ++round) {
            QApplication::processEvents();
            if (model->builder()->busy()) model->builder()->waitForThread();
            QCoreApplication::sendPostedEvents();
            window->thumbsListView()->viewport()->repaint();
        }
        QApplication::processEvents();
        // A selection on the profile page, as a finished drag leaves it: the page measures it.
        if (auto* view = dynamic_cast<ZoomSelectView*>(window->currentZoomView())) {
            view->setSelection(kFlatPatch, false);
            Q_EMIT view->selectionChanged(false);
            // The assist views fill in when the frequency images are made: captured before, they say
            // "Updating" over empty views, which the user sees only for a moment.
            const auto updated = [this] {
                for (const ZoomView* v : window->findChildren<ZoomView*>())
                    if (v->updating) return false;
                return true;
            };
            if (!QTest::qWaitFor(updated, kJobWaitMs))
                std::fprintf(stderr, "gallery: the assist views are still updating\n");
            QApplication::processEvents();
        }
    }

    // The preview page after a profile built from the flat patch: the right half of the frame selected,
    // filtered inside the selection and as it was outside.
    void showPreview() {
        QSignalSpy built(&task, &ZITask::finishedBuildProfile);
        task.buildProfile(&task.workingImage(), kFlatPatch.x(), kFlatPatch.y(), kFlatPatch.width(),
                          kFlatPatch.height(), false);
        if (!QTest::qWaitFor([&built] { return !built.isEmpty(); }, kJobWaitMs))
            std::fprintf(stderr, "gallery: the profile was not built\n");
        window->showView(2);
        QApplication::processEvents();
        auto* page = window->findChild<PreviewPage*>();
        if (!page || !page->previewView()) return;
        PreviewPageView* view = page->previewView();
        const QRect right(task.workingImage().width / 2, 0, task.workingImage().width / 2,
                          task.workingImage().height);
        view->setSelection(right, false);
        Q_EMIT view->selectionChanged(false);
        // Done when the page has shown a result and nothing has run for a while since.
        const QRect wanted = view->previewRect;
        for (int wait = 0, idle = 0; wait < 3000 && idle < 30; ++wait) {
            QTest::qWait(10);
            const bool done = page->previewImage() && page->shownPreviewArea() == wanted &&
                              !page->previewController()->isRunning();
            idle = done ? idle + 1 : 0;
        }
        QApplication::processEvents();
    }

    // The preview page's filter settings panel in beginner and then in advanced mode, every tab of each,
    // side by side.
    QPixmap filterPanels() {
        auto* page = window->findChild<PreviewPage*>();
        if (!page) return {};
        std::vector<QPixmap> grabs;
        for (const int mode : {0, 1}) {
            window->setEditorMode(mode);
            QApplication::processEvents();
            auto* panel = dynamic_cast<PreviewPageSidePanel*>(page->embeddedSidePanel());
            if (!panel) continue;
            for (int tab = 0; tab < panel->ui.filterSettingsTabs->count(); ++tab) {
                panel->ui.filterSettingsTabs->setCurrentIndex(tab);
                QApplication::processEvents();
                grabs.push_back(grabInWindow(panel));
            }
        }
        return sideBySide(grabs, window->palette().color(QPalette::Window));
    }

    // The profile page after the profile was built, in advanced mode: the window, and its side panel in
    // beginner and in advanced mode side by side.
    void showProfileAdvanced() {
        window->showView(1);
        window->setEditorMode(1);
        QApplication::processEvents();
    }
    QPixmap profilePanels() {
        auto* page = window->findChild<ProfilePage*>();
        if (!page) return {};
        std::vector<QPixmap> grabs;
        for (const int mode : {0, 1}) {
            window->setEditorMode(mode);
            QApplication::processEvents();
            if (QWidget* panel = page->embeddedSidePanel()) grabs.push_back(grabInWindow(panel));
        }
        return sideBySide(grabs, window->palette().color(QPalette::Window));
    }
    ZITask& editorTask() { return task; }

    // Options only this window's dialogs read: a newer version known, with its release notes.
    ZephraVideoOptions& windowOptions() { return options.options; }

private:
    // A panel as the window shows it: the reduced theme draws a group's title above the group's frame,
    // outside the panel, so the grab takes a margin of the window around it.
    QPixmap grabInWindow(QWidget* panel) const {
        const int margin = panel->fontMetrics().height();
        const QRect area(panel->mapTo(window.get(), QPoint(0, 0)), panel->size());
        return window->grab(area.adjusted(0, -margin, 0, 0) & window->rect());
    }

    static inline const QRect kFlatPatch{380, 60, 120, 90};
    QTemporaryDir settingsDir;
    std::unique_ptr<QSettings> settings;
    ScopedOptions options;
    std::vector<std::unique_ptr<ImageIO>> frames;
    ZITask task;
    std::unique_ptr<FiltrationTaskEditorForm> window;
};

void save(QWidget* widget, const QString& path) {
    widget->show();
    QApplication::processEvents();
    if (!widget->grab().save(path))
        std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// The performance optimizer over the editor window, with the log of a search on a four-core machine.
void saveOptimizer(QWidget* editorWindow, const QString& path) {
    ZVBenchmark check(1, true);
    check.setFrameSize(1920, 1080);
    check.setBitDepth(0);
    check.setInterlaced(false);
    check.setFilterSettings(DefaultFilterSettings);
    BenchmarkRunner runner(nullptr, &check);
    DetectBestParametersDialog optimizer(editorWindow, &runner);
    for (const char* line : {"Detecting the best combination of performance settings:",
                             "running the test data set on up to 4 CPU cores", "", "1 core: 3.1 frames/sec",
                             "2 cores: 6.0 frames/sec", "3 cores: 8.7 frames/sec", "4 cores: 11.2 frames/sec",
                             "", "Best combination: 4 cores"})
        optimizer.onBenchmarkLogMessage(QString::fromLatin1(line), true);
    save(&optimizer, path);
}

// The preferences over the editor window, every tab side by side, a newer version known.
void savePreferences(EditorSheet& editor, const QString& path) {
    ZephraVideoOptions& options = editor.windowOptions();
    options.nextAvailableUpdateVer = QStringLiteral("4.9.0");
    options.nextAvailableUpdateUrl = QStringLiteral("https://www.zephraclarifier.com/download");
    OptionsDialog dialog(editor.widget(), 0);
    dialog.show();
    std::vector<QPixmap> grabs;
    for (int tab = 0; tab < dialog.optionsPageControl->count(); ++tab) {
        dialog.optionsPageControl->setCurrentIndex(tab);
        QApplication::processEvents();
        grabs.push_back(dialog.grab());
    }
    saveSheet(sideBySide(grabs, dialog.palette().color(QPalette::Window)), path);
}

const QString kSampleNotes = QStringLiteral(
    "<h3>What is new in 4.9.0</h3><ul><li>Faster temporal filtering on many-core processors.</li>"
    "<li>Profiles keep their camera name when a clip is moved.</li></ul>"
    "<p>See the <a href=\"https://www.zephraclarifier.com/notes\">full notes</a>.</p>");

int runAtDpi(int argc, char** argv, const QString& folder, const QByteArray& dpi) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", dpi);
    QApplication application(argc, argv);
    DetectProcessorTopology(); // the performance tab shows this machine's cores
    // The GPU detection a session runs when it starts: the troubleshooting dialog shows its log, which
    // is empty without it.
    if (gpuLayer().start) gpuLayer().start(kGpuLogHeader);
    initIconResources();
    installViewerImages(); // the frequency and output images of the viewers, as the module installs them
    installProfilePage();
    installPreviewPage();
    auto* stylist = new ApplicationStylist(&application);
    // Themed widgets ask the application context for the stylist, as in the editor.
    appStylist = stylist;
    for (const bool reduced : {false, true}) {
        if (reduced)
            stylist->setReducedBrightnessTheme(0.6, nullptr);
        else
            stylist->setNormalBrightnessTheme();
        const QString suffix =
            QString("-%1-%2.png").arg(reduced ? "reduced" : "normal", QString::fromLatin1(dpi));
        // For the sheets without options of their own.
        ScopedOptions themeOptions;
        themeOptions.options.colorTheme = shownColorTheme();
        IconSheet sheet(reduced);
        save(&sheet, folder + "/icons" + suffix);
        ControlsDialog dialog;
        dialog.adjustToDpi(false);
        dialog.adjustSize();
        save(&dialog, folder + "/controls" + suffix);
        ViewerSheet viewers;
        save(&viewers, folder + "/viewers" + suffix);
        KitSheet kit;
        save(&kit, folder + "/kit" + suffix);
        EditingSheet editing;
        editing.show();
        QApplication::processEvents();
        editing.finish();
        save(&editing, folder + "/editing" + suffix);
        PanelSheet panel;
        save(&panel, folder + "/panel" + suffix);
        EditorSheet editor;
        editor.finish();
        save(editor.widget(), folder + "/editor" + suffix);
        editor.showPreview();
        save(editor.widget(), folder + "/preview" + suffix);
        saveOptimizer(editor.widget(), folder + "/optimizer" + suffix);
        saveSheet(editor.filterPanels(), folder + "/filterpanels" + suffix);
        savePreferences(editor, folder + "/preferences" + suffix);
        editor.showProfileAdvanced();
        save(editor.widget(), folder + "/profile" + suffix);
        saveSheet(editor.profilePanels(), folder + "/profilepanels" + suffix);
        ProfileViewerDialog viewer(editor.widget(), &editor.editorTask());
        save(&viewer, folder + "/profileviewer" + suffix);
        GPUDetectionLogDialog gpuLog(editor.widget());
        save(&gpuLog, folder + "/gpulog" + suffix);
        UpdateAvailableDialog notice(editor.widget());
        notice.setUpdateInfo(QStringLiteral("4.9.0"), kSampleNotes,
                             QStringLiteral("https://www.zephraclarifier.com/download"));
        save(&notice, folder + "/updatenotice" + suffix);
    }
    appStylist = nullptr;
    if (gpuLayer().stop) gpuLayer().stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zc_gallery <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (const char* dpi = std::getenv(kChildDpiVariable)) return runAtDpi(argc, argv, folder, dpi);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "gallery: cannot create %s\n", argv[1]);
        return 1;
    }
    // One run of this program per DPI: the toolkit reads QT_FONT_DPI once, when it starts.
    int failures = 0;
    for (const char* dpi : {"96", "144"}) {
        const pid_t child = fork();
        if (child == 0) {
            setenv(kChildDpiVariable, dpi, 1);
            execv("/proc/self/exe", argv);
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            ++failures;
    }
    return failures ? 1 : 0;
}
