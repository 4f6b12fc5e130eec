// The reduced-brightness application style sheet: its exact text at 96 and 144 DPI, what the stylist sets
// for a real DPI source, and that the toolkit reads it without complaint.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/AppContext.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/ReducedBrightnessStyleSheet.h"
#include "ui/widgets/icons/IconNames.h"

namespace {

// Returns an empty string when the file cannot be read; expectSameSheet then fails on the
// emptiness instead of comparing against nothing.
QString goldenSheet(int dpi) {
    QFile file(QString(ZC_WIDGET_GOLDEN_DIR) + QString("/reduced-brightness-%1dpi.qss").arg(dpi));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

// The sheet for a screen of the given DPI, with the scaling rule applied by hand.
QString sheetAt(int dpi) {
    // Brightness level 0.2. At 144 DPI scaling is on and the factor is 144 / 96 = 1.5, so each
    // size goes through dpiScaled and the large icons are used. The same scaler is passed twice.
    StylistPalette palette;
    palette.compute(0.2f);
    const bool scaling = DPICapable::isScalingOnAt(dpi, dpi);
    const double factor = dpi / 96.0;
    const auto scale = [=](int value) { return scaling ? dpiScaled(value, factor) : value; };
    return buildReducedBrightnessStyleSheet(palette,
                                            {scale, scale, scaling ? ":/icons/large/" : ":/icons/small/"});
}

// Line by line, so that a failure names the first rule that differs.
void expectSameSheet(const QString& actual, const QString& expected) {
    // ASSERT stops the comparison at the first differing line. The size check runs only after the
    // shared lines all match, so extra or missing lines at the end are still caught.
    ASSERT_FALSE(expected.isEmpty()) << "golden file missing";
    const QStringList actualLines = actual.split('\n');
    const QStringList expectedLines = expected.split('\n');
    for (int i = 0; i < std::min(actualLines.size(), expectedLines.size()); ++i)
        ASSERT_EQ(actualLines[i].toStdString(), expectedLines[i].toStdString()) << "line " << i + 1;
    EXPECT_EQ(actualLines.size(), expectedLines.size());
}

// What the toolkit says while it reads and applies the sheet; the windowless platform's note about
// size hints is not about the sheet.
QStringList gMessages;
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    // Messages from the platform about propagateSizeHints are dropped; every other message counts
    // against the sheet.
    if (!message.contains("does not support propagateSizeHints")) gMessages << message;
}

TEST(ReducedBrightnessStyleSheet, TextIsExactAtBothDpis) {
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        expectSameSheet(sheetAt(dpi), goldenSheet(dpi));
    }
    // 120 DPI does not scale; two builds are the same.
    EXPECT_EQ(sheetAt(120), sheetAt(96));
    EXPECT_EQ(sheetAt(144), sheetAt(144));
}

TEST(ReducedBrightnessStyleSheet, StylistSetsTheSheetForItsDpiSource) {
    // A DPI source without a parent, read at the screen's logical DPI; only 96 and 144 have golden
    // files.
    DPICapableWidget<QWidget, QWidget*> source(nullptr);
    const int dpi = source.logicalDpiX();
    if (dpi != 96 && dpi != 144) GTEST_SKIP() << "golden sheets exist for 96 and 144 DPI";
    // Saved because the stylist replaces the application style. It is restored after the stylist's
    // scope has ended.
    const QString styleName = QApplication::style()->objectName();
    {
        ApplicationStylist stylist(qApp);
        stylist.setReducedBrightnessTheme(0.2f, &source);
        expectSameSheet(qApp->styleSheet(), goldenSheet(dpi));
        stylist.setNormalBrightnessTheme();
    }
    QApplication::setStyle(styleName);
}

TEST(ReducedBrightnessStyleSheet, EveryImageIsInTheResources) {
    initIconResources();
    // Captures everything between "url(" and the first ")". The for loop counts a match after each
    // body, so images ends as the number of url() uses.
    const QRegularExpression url("url\\(([^)]*)\\)");
    for (int dpi : {96, 144}) {
        int images = 0;
        for (auto match = url.globalMatch(sheetAt(dpi)); match.hasNext(); ++images) {
            const QString path = match.next().captured(1);
            // After initIconResources, each path must load as an image; a null QImage means the
            // resource is absent.
            EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
        }
        EXPECT_EQ(images, 28) << dpi; // one rule per image
    }
}

TEST(ReducedBrightnessStyleSheet, ToolkitReadsItWithoutWarnings) {
    // Holds at least one control of many kinds, so that the sheet's selectors have widgets to
    // style and paint.
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* group = new QGroupBox("Group", &dialog);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(new QLabel("Label"));
    groupLayout->addWidget(new QCheckBox("Check"));
    groupLayout->addWidget(new QRadioButton("Radio"));
    layout->addWidget(group);
    auto* tabs = new QTabWidget(&dialog);
    tabs->addTab(new QLineEdit("Edit"), "One");
    tabs->addTab(new QTextEdit("Text"), "Two");
    layout->addWidget(tabs);
    auto* combo = new QComboBox(&dialog);
    combo->addItems({"A", "B"});
    layout->addWidget(combo);
    layout->addWidget(new QSpinBox(&dialog));
    auto* tool = new QToolButton(&dialog);
    tool->setPopupMode(QToolButton::MenuButtonPopup);
    layout->addWidget(tool);
    auto* push = new QPushButton("Push", &dialog);
    push->setDefault(true);
    layout->addWidget(push);
    layout->addWidget(new QSlider(Qt::Horizontal, &dialog));
    auto* progress = new QProgressBar(&dialog);
    progress->setValue(40);
    layout->addWidget(progress);
    auto* area = new QScrollArea(&dialog);
    auto* inner = new QWidget();
    inner->setMinimumSize(800, 800);
    area->setWidget(inner);
    layout->addWidget(area);

    gMessages.clear();
    // The handler is installed only while the sheets are applied and painted, and the previous one
    // is put back afterwards.
    const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
    for (int dpi : {96, 144}) {
        qApp->setStyleSheet(sheetAt(dpi));
        dialog.show();
        dialog.grab(); // paints every control with the sheet
        dialog.hide();
    }
    // Clears the sheet before restoring the handler, so messages from the reset are recorded too.
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(gMessages.isEmpty()) << gMessages.join('\n').toStdString();
}

} // namespace
