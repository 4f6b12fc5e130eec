// Screenshots of the widget toolkit, to look at by hand (not a test): each sheet in the normal and the
// reduced-brightness theme at 96 and 144 DPI.
//
//   zc_gallery <output folder>
//
// The program runs itself once per DPI with QT_FONT_DPI set (the DPI is fixed when the toolkit starts)
// and uses the windowless platform unless QT_QPA_PLATFORM names another. Files: icons-<theme>-<dpi>.png
// (every image of the icon set: small, large, and as a widget at that DPI gets it) and
// controls-<theme>-<dpi>.png (standard controls styled by the stylist).
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/icons/IconNames.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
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
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kChildDpiVariable = "ZC_GALLERY_DPI";

// Every image of the table in a grid: name, small image, large image, and the pixmap the widget layer
// hands out at the current DPI.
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
        const QSize cell = cellSize();
        const int rows = int((iconNames().size() + kColumns - 1) / kColumns);
        resize(kColumns * cell.width() + 2 * kMargin, rows * cell.height() + 2 * kMargin);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QSize cell = cellSize();
        const QFontMetrics metrics = fontMetrics();
        QPen outline(palette().color(QPalette::Mid));
        outline.setStyle(Qt::DotLine);
        int index = 0;
        for (const IconName& entry : iconNames()) {
            const QString name = QString::fromLatin1(entry.name);
            const QPoint origin(kMargin + (index % kColumns) * cell.width(),
                                kMargin + (index / kColumns) * cell.height());
            ++index;
            p.setPen(palette().color(QPalette::WindowText));
            p.drawText(origin + QPoint(0, metrics.ascent()),
                       metrics.elidedText(name, Qt::ElideMiddle, cell.width() - 4));
            int x = origin.x();
            const int y = origin.y() + metrics.height() + 2;
            const QPixmap images[3] = {QPixmap(":/icons/small/" + name),
                                       entry.hasLarge ? QPixmap(":/icons/large/" + name) : QPixmap(),
                                       pixmap(name)};
            for (const QPixmap& image : images) {
                if (image.isNull()) {
                    x += 12;
                    continue;
                }
                const QSize shown = image.size().boundedTo(QSize(kImageLimit, kImageLimit));
                p.drawPixmap(QRect(QPoint(x, y), shown), image);
                p.setPen(outline);
                p.drawRect(QRect(QPoint(x, y), shown).adjusted(-1, -1, 0, 0));
                x += shown.width() + 6;
            }
        }
    }

private:
    static constexpr int kColumns = 6, kMargin = 8, kImageLimit = 64;
    QSize cellSize() const {
        return QSize(190 * logicalDpiX() / 96, fontMetrics().height() + 2 + kImageLimit * 3 / 4 + 8);
    }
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

void save(QWidget* widget, const QString& path) {
    widget->show();
    QApplication::processEvents();
    if (!widget->grab().save(path))
        std::fprintf(stderr, "gallery: cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

int runAtDpi(int argc, char** argv, const QString& folder, const QByteArray& dpi) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", dpi);
    QApplication application(argc, argv);
    initIconResources();
    auto* stylist = new ApplicationStylist(&application);
    for (const bool reduced : {false, true}) {
        if (reduced)
            stylist->setReducedBrightnessTheme(0.6, nullptr);
        else
            stylist->setNormalBrightnessTheme();
        const QString suffix =
            QString("-%1-%2.png").arg(reduced ? "reduced" : "normal", QString::fromLatin1(dpi));
        IconSheet sheet(reduced);
        save(&sheet, folder + "/icons" + suffix);
        ControlsDialog dialog;
        dialog.adjustToDpi(false);
        dialog.adjustSize();
        save(&dialog, folder + "/controls" + suffix);
    }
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
