// DPI scaling: the integer rule, when scaling is on, icon and pixmap sizes, rescaling of a widget tree,
// and finding an image's name by its pixels. Widgets here report a logical DPI chosen by the test, so the
// cases hold on any screen; the images are made in memory or come from the icon resources.
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/PixmapNameResolver.h"
#include "ui/widgets/icons/IconNames.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <climits>
#include <cmath>
#include <memory>

namespace {

// A widget whose logical DPI the test sets. The mix-in takes its factors from the real screen at
// construction; at() converts them to the chosen DPI the way a move to another screen would.
template <class Mixin> class DpiWidget : public QWidget, public Mixin {
public:
    explicit DpiWidget(QWidget* parent = nullptr) : QWidget(parent), Mixin(this) {}
    void setDpi(int x, int y) {
        dpiX = x;
        dpiY = y;
    }
    static std::unique_ptr<DpiWidget> at(int dpi) {
        auto widget = std::make_unique<DpiWidget>();
        widget->setDpi(dpi, dpi);
        widget->adjustToDpi(false);
        return widget;
    }
    int dpiX = 96;
    int dpiY = 96;

protected:
    int metric(PaintDeviceMetric m) const override {
        if (m == PdmDpiX) return dpiX;
        if (m == PdmDpiY) return dpiY;
        return QWidget::metric(m);
    }
};
using CapableWidget = DpiWidget<DPICapable>;
using ReadyWidget = DpiWidget<DPIReady>;

QPixmap solid(int w, int h, QColor color) {
    QPixmap pixmap(w, h);
    pixmap.fill(color);
    return pixmap;
}

QList<QSize> squares(std::initializer_list<int> sides) {
    QList<QSize> sizes;
    for (int side : sides) sizes.append(QSize(side, side));
    return sizes;
}

QList<QSize> iconSizes(const QIcon& icon) {
    return icon.availableSizes(QIcon::Normal, QIcon::Off);
}

} // namespace

TEST(DpiScaled, IntegerRuleForEveryIntegerType) {
    struct Case {
        qint64 value;
        double factor;
        qint64 expected;
    };
    const Case cases[] = {
        {0, 1.5, 0},
        {0xFFFFFF, 1.5, 0xFFFFFF}, // the unlimited widget size stays unlimited
        {0xFFFFFF, 0.5, 0xFFFFFF},
        {10, 1.25, 12},
        {16'777'200, 1.5, 0xFFFFFF}, // capped
        {-3, 1.5, -4},               // truncated toward zero
        {24, 1.5, 36},
        {7, std::nan(""), 7}, // a nonsense factor leaves the value alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " at " << c.factor);
        EXPECT_EQ(dpiScaled(int(c.value), c.factor), c.expected);
        EXPECT_EQ(dpiScaled(qint64(c.value), c.factor), c.expected);
    }
    EXPECT_EQ(dpiScaled(INT_MIN, 1.5), INT_MIN); // no overflow past the type
    EXPECT_EQ(dpiScaled(qint64(1) << 40, 1.5), qint64(1) << 40);
    EXPECT_EQ(dpiScaled(-(qint64(1) << 62), 4.0), LLONG_MIN);
    EXPECT_DOUBLE_EQ(dpiScaled(10.0, 1.25), 12.5);
    EXPECT_EQ(dpiScaled(QSize(10, -3), 1.25, 1.5), QSize(12, -4));
    EXPECT_EQ(dpiScaled(QSize(0xFFFFFF, 0), 2.0, 2.0), QSize(0xFFFFFF, 0));
}

// Scaling starts above 120 DPI on either axis. A widget that was laid out at 144 and is now at 120 must
// neither multiply nor divide with its old factors.
TEST(DPICapable, ScalesAndUnscalesOnlyAbove120Dpi) {
    auto widget = CapableWidget::at(144);
    ASSERT_DOUBLE_EQ(widget->factorX(), 1.5);
    EXPECT_TRUE(widget->isScalingOn());
    EXPECT_EQ(widget->scaleX(20), 30);
    EXPECT_EQ(widget->scaleY(qint64(20)), qint64(30));
    EXPECT_EQ(widget->scaledSize(QSize(16, 0xFFFFFF)), QSize(24, 0xFFFFFF));
    EXPECT_EQ(widget->unscaleX(30), 20);
    EXPECT_EQ(widget->unscaleY(-4), -2);
    EXPECT_EQ(widget->unscaledSize(QSize(36, 24)), QSize(24, 16));
    EXPECT_EQ(widget->activeFactorY(), 1.5);
    EXPECT_EQ(widget->iconPathPrefix(), ":/icons/large/");

    widget->setDpi(120, 120);
    widget->adjustToDpi(false); // not at 120: the factors stay 1.5
    ASSERT_DOUBLE_EQ(widget->factorX(), 1.5);
    EXPECT_FALSE(widget->isScalingOn());
    EXPECT_EQ(widget->scaleX(20), 20);
    EXPECT_EQ(widget->scaleY(20), 20);
    EXPECT_EQ(widget->scaledSize(QSize(16, 16)), QSize(16, 16));
    EXPECT_EQ(widget->unscaleX(30), 30);
    EXPECT_EQ(widget->unscaleY(30), 30);
    EXPECT_EQ(widget->unscaledSize(QSize(36, 24)), QSize(36, 24));
    EXPECT_EQ(widget->activeFactorX(), 1.0);
    EXPECT_EQ(widget->iconPathPrefix(), ":/icons/small/");

    // 121 on one axis is enough; the other axis keeps its factor of 1.
    widget->setDpi(121, 96);
    widget->adjustToDpi(false);
    EXPECT_TRUE(widget->isScalingOn());
    EXPECT_EQ(widget->scaleX(20), 25);
    EXPECT_EQ(widget->scaleY(20), 20);
    EXPECT_EQ(widget->unscaleY(20), 20);
}

TEST(DPICapable, ProbeWidgetReportsTheScreen) {
    std::unique_ptr<QWidget> probe(makeDpiProbeWidget());
    auto* mixin = dynamic_cast<DPICapable*>(probe.get());
    ASSERT_NE(mixin, nullptr);
    EXPECT_DOUBLE_EQ(mixin->factorX(), probe->logicalDpiX() / 96.0);
    EXPECT_EQ(mixin->isScalingOn(), probe->logicalDpiX() > 120 || probe->logicalDpiY() > 120);
}

// The icon holds the small and the large image and doubles the largest until it covers the scaled size;
// the pixmap is exactly the scaled size.
TEST(DPICapable, IconAndPixmapSizesForScaledWidgets) {
    struct Case {
        double factor;
        bool hasLarge;
        QList<QSize> iconSizes;
        QSize pixmapSize;
    };
    const Case cases[] = {
        {1.5, true, squares({16, 32}), QSize(24, 24)},       // 144 DPI: target 24 already met
        {2.25, true, squares({16, 32, 64}), QSize(36, 36)},  // 216 DPI: one doubling
        {2.25, false, squares({16, 32, 64}), QSize(36, 36)}, // small only: doubled from the small one
    };
    const QPixmap small = solid(16, 16, Qt::red);
    const QPixmap large = solid(32, 32, Qt::red);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.factor << (c.hasLarge ? " with large" : " small only"));
        const QPixmap big = c.hasLarge ? large : QPixmap();
        EXPECT_EQ(iconSizes(DPICapable::scaledIcon(small, big, c.factor, c.factor)), c.iconSizes);
        EXPECT_EQ(DPICapable::scaledPixmap(small, big, c.factor, c.factor).size(), c.pixmapSize);
    }
    // A missing small image: no pixmap, and an icon of the large image alone.
    EXPECT_TRUE(DPICapable::scaledPixmap(QPixmap(), large, 1.5, 1.5).isNull());
    EXPECT_EQ(iconSizes(DPICapable::scaledIcon(QPixmap(), large, 1.5, 1.5)), squares({32}));
    EXPECT_TRUE(DPICapable::scaledIcon(QPixmap(), QPixmap(), 1.5, 1.5).isNull());
    // A nonsense factor ends the doubling instead of growing the image without bound.
    EXPECT_LE(iconSizes(DPICapable::scaledIcon(small, large, 1e9, 1e9)).size(), 8);
}

// Converting a dialog laid out for 96 DPI: its children move and grow by 1.5, its own size stays; a
// DPIReady child is resized by its parent but keeps its own children; a second call changes nothing.
TEST(DPICapable, AdjustToDpiRescalesChildrenOnce) {
    CapableWidget dialog;
    dialog.setMinimumSize(100, 50);
    dialog.resize(200, 100);
    auto* child = new QWidget(&dialog);
    child->setMinimumSize(30, 0); // as wide as its minimum: the width must still grow only once
    child->setGeometry(10, 20, 30, 40);
    auto* ready = new ReadyWidget(&dialog);
    ready->setGeometry(40, 8, 20, 20);
    auto* grandchild = new QWidget(ready);
    grandchild->setGeometry(2, 2, 10, 10);

    dialog.setDpi(120, 120);
    dialog.adjustToDpi(false);
    EXPECT_EQ(child->geometry(), QRect(10, 20, 30, 40));
    EXPECT_EQ(dialog.lastDpiX(), 96);

    dialog.setDpi(144, 144);
    ready->setDpi(144, 144);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first call" : "second call");
        dialog.adjustToDpi(false);
        EXPECT_EQ(dialog.size(), QSize(200, 100));
        EXPECT_EQ(dialog.minimumSize(), QSize(100, 50));
        EXPECT_EQ(dialog.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        EXPECT_EQ(child->geometry(), QRect(15, 30, 45, 60));
        EXPECT_EQ(child->minimumSize(), QSize(45, 0));
        EXPECT_EQ(ready->geometry(), QRect(60, 12, 30, 30));
        EXPECT_EQ(grandchild->geometry(), QRect(2, 2, 10, 10));
        EXPECT_EQ(ready->lastDpiX(), 144);
        EXPECT_TRUE(child->updatesEnabled());
    }
    EXPECT_DOUBLE_EQ(dialog.factorY(), 1.5);
}

// When two images have the same pixels, the later one in case-insensitive name order names them.
TEST(PixmapNameResolver, IdenticalImagesMapToTheLaterName) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto save = [&](const char* name, QColor color) {
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(color);
        image.setPixelColor(3, 5, QColor(0, 0, 0, 128));
        ASSERT_TRUE(image.save(folder.filePath(name)));
    };
    save("a.png", Qt::red);
    save("B.png", Qt::red); // after "a.png" ignoring case, before it by byte value
    save("c.png", Qt::blue);
    ASSERT_TRUE(QDir(folder.path()).mkdir("sub.png"));

    const PixmapNameResolver resolver(folder.path());
    EXPECT_EQ(resolver.nameOf(QPixmap(folder.filePath("a.png"))), "B.png");
    EXPECT_EQ(resolver.nameOf(QPixmap(folder.filePath("c.png"))), "c.png");
    EXPECT_EQ(resolver.nameOf(solid(8, 8, Qt::green)), "");
    EXPECT_EQ(resolver.nameOf(QPixmap()), "");
}

// With the real icon resources: lookup by name, a fallback for images without a large twin, the hand
// cursor, and form-made icons replaced by their DPI-aware versions.
class DpiResources : public testing::Test {
protected:
    static void SetUpTestSuite() { initIconResources(); }
    static constexpr const char* kHand = "OpenHandCursor.png";
};

TEST_F(DpiResources, IconPixmapAndCursorFollowTheDpi) {
    const QPixmap small(QString(":/icons/small/") + kHand);
    ASSERT_FALSE(small.isNull());
    const int side = small.width();
    ASSERT_EQ(small.height(), side);

    auto plain = CapableWidget::at(120);
    EXPECT_EQ(iconSizes(plain->icon(kHand)), squares({side}));
    EXPECT_EQ(plain->pixmap(kHand).size(), small.size());
    EXPECT_EQ(plain->DPICapable::cursor(Qt::OpenHandCursor).hotSpot(), QPoint(8, 8));

    auto scaled = CapableWidget::at(144);
    EXPECT_EQ(iconSizes(scaled->icon(kHand)), squares({side, 2 * side}));
    EXPECT_EQ(scaled->pixmap(kHand).size(), QSize(side * 3 / 2, side * 3 / 2));
    const QCursor hand = scaled->DPICapable::cursor(Qt::ClosedHandCursor);
    EXPECT_EQ(hand.shape(), Qt::BitmapCursor);
    EXPECT_EQ(hand.hotSpot(), QPoint(12, 12));
    EXPECT_EQ(scaled->DPICapable::cursor(Qt::ArrowCursor).shape(), Qt::ArrowCursor);

    // "016x016.png" has no large twin: the doubled copy is made from the small image.
    EXPECT_EQ(iconSizes(scaled->icon("016x016.png")), squares({16, 32}));
    EXPECT_TRUE(scaled->icon("").isNull());
    EXPECT_TRUE(scaled->pixmap("NoSuchImage.png").isNull());
}

TEST_F(DpiResources, FormIconsAreReplacedWhenTheTreeIsConverted) {
    CapableWidget dialog;
    const QIcon formIcon(QString(":/icons/small/") + kHand);
    const int side = iconSizes(formIcon).value(0).width();
    ASSERT_GT(side, 0);
    auto* button = new QPushButton(formIcon, "Pan", &dialog);
    auto* unknown = new QPushButton(QIcon(solid(16, 16, QColor(1, 2, 3))), "Other", &dialog);
    auto* tabs = new QTabWidget(&dialog);
    tabs->addTab(new QWidget, formIcon, "Tab");

    QIcon resolved;
    EXPECT_FALSE(dialog.resolveIconForDpi(unknown->icon(), &resolved));
    EXPECT_FALSE(dialog.resolveIconForDpi(QIcon(), &resolved));

    dialog.setDpi(144, 144);
    dialog.adjustToDpi(false);
    EXPECT_EQ(iconSizes(button->icon()), squares({side, 2 * side}));
    EXPECT_EQ(iconSizes(tabs->tabIcon(0)), squares({side, 2 * side}));
    EXPECT_EQ(iconSizes(unknown->icon()), squares({16}));
}
