// The two-tone separator lines: which pixels each line covers, in which order, in both themes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QStyle>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/AppContext.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/CustomLine.h"

#include "ScopedStylist.h"

namespace {

class SeparatorLines : public testing::Test {
protected:
    ScopedStylist scoped;
    ApplicationStylist* stylist = scoped.stylist;
    DPICapableWidget<QWidget, QWidget*> dpiSource{nullptr};
};

struct LineCase {
    const char* what;
    bool vertical;
    QFrame::Shadow shadow;
    QSize size;
    int lineLength; // design pixels, or CustomLine::kFullLength
};

std::unique_ptr<CustomLine> makeLine(const LineCase& c) {
    std::unique_ptr<CustomLine> line;
    if (c.vertical)
        line = std::make_unique<VerticalLine>();
    else
        line = std::make_unique<HorizontalLine>();
    line->setFrameShadow(c.shadow);
    line->setFixedSize(c.size);
    line->setLineLength(c.lineLength);
    return line;
}

// Checks that the first line runs along x = 0 (or y = 0), the second beside it, both `length` pixels
// long, and that nothing of the first colour lies past the end.
void expectLines(const CustomLine& line, const QImage& image, QRgb first, QRgb second, int length) {
    const bool vertical = line.isVertical();
    auto pixel = [&](int along, int across) {
        return vertical ? image.pixel(across, along) : image.pixel(along, across);
    };
    for (int along = 0; along < length; ++along) {
        ASSERT_EQ(pixel(along, 0), first) << "first line at " << along;
        ASSERT_EQ(pixel(along, 1), second) << "second line at " << along;
    }
    const int extent = vertical ? image.height() : image.width();
    if (length < extent) {
        EXPECT_NE(pixel(length, 0), first) << "past the end";
    }
}

TEST_F(SeparatorLines, DrawTheirTwoTonesInTheCurrentTheme) {
    const std::vector<LineCase> cases = {
        {"toolbar separator, raised", true, QFrame::Raised, QSize(2, 23), CustomLine::kFullLength},
        {"full-width horizontal, sunken", false, QFrame::Sunken, QSize(60, 2), CustomLine::kFullLength},
        {"plain vertical", true, QFrame::Plain, QSize(2, 30), CustomLine::kFullLength},
        {"vertical of length 22", true, QFrame::Raised, QSize(2, 40), 22},
        {"horizontal of length 10", false, QFrame::Raised, QSize(40, 2), 10},
        {"length beyond the widget", false, QFrame::Sunken, QSize(12, 2), 500},
    };
    std::vector<std::unique_ptr<CustomLine>> lines;
    for (const LineCase& c : cases) lines.push_back(makeLine(c));

    // The lines stay from one theme to the other: the switch alone must recolour them.
    for (const bool reduced : {false, true}) {
        if (reduced) stylist->setReducedBrightnessTheme(0.2f, &dpiSource);
        for (size_t i = 0; i < cases.size(); ++i) {
            const LineCase& c = cases[i];
            CustomLine& line = *lines[i];
            SCOPED_TRACE(testing::Message() << c.what << (reduced ? ", reduced theme" : ", normal theme"));
            // As drawn: 8 bits a channel.
            const QRgb light = stylist->lineLightColor(line.palette()).rgb();
            const QRgb dark = stylist->lineDarkColor(line.palette()).rgb();
            ASSERT_NE(light, dark);
            const bool raised = c.shadow == QFrame::Raised;
            const int extent = c.vertical ? c.size.height() : c.size.width();
            const int designLength = c.lineLength == CustomLine::kFullLength ? extent : c.lineLength;
            const int length =
                std::min(extent, c.vertical ? line.scaleY(designLength) : line.scaleX(designLength));
            expectLines(line, line.grab().toImage(), raised ? light : dark, raised ? dark : light, length);
        }
    }
    // 22 design pixels on a 144-DPI screen are 33 screen pixels.
    if (lines[3]->logicalDpiY() == 144) {
        EXPECT_EQ(lines[3]->scaleY(22), 33);
    }
}

} // namespace
