/*
 * Checks the settings helpers against an INI file in a fresh temporary folder. Byte records,
 * switches and integers are written, reread through a second QSettings on the same path, and
 * refused when malformed or unwritable. WindowRecords then saves and restores window geometry,
 * position and size records against a fixed two-screen list installed with setScreenListSource. It
 * also builds stored records by hand, field by field, so that it can plant malformed or off-screen
 * ones. A stored byte record carries a trailing zero byte: a value without one, or of another
 * type, reads as -1.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>

#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/SettingsHelpers.h"

namespace {

class Settings : public testing::Test {
protected:
    void SetUp() override {
        // Without a usable folder there is nowhere for the file, and an ASSERT here stops the test
        // before it starts.
        ASSERT_TRUE(folder.isValid());
        store = std::make_unique<QSettings>(path(), QSettings::IniFormat);
    }
    QString path() const { return folder.filePath("store.ini"); }

    QTemporaryDir folder;
    std::unique_ptr<QSettings> store;
};

TEST_F(Settings, ValuesRoundTripThroughTheFile) {
    const std::array<uint8_t, 10> record{1, 0, 0xFF, 0x80, 0, 7, 0x7F, 0, 0, 0xAA};
    // The record holds zero bytes, 0x80 and 0xFF, so every kind of byte has to survive the file.
    EXPECT_TRUE(writeSettingBytes(*store, "Record", record.data(), int(record.size())));
    // An empty record with a null pointer is accepted and later reads back as 0 bytes.
    EXPECT_TRUE(writeSettingBytes(*store, "Empty", nullptr, 0));
    EXPECT_TRUE(writeSettingBool(*store, "Flag", true));
    EXPECT_TRUE(writeSettingInt(*store, "Two", 2));
    EXPECT_TRUE(writeSettingInt(*store, "Number", -42));
    store->setValue("Text", "abc");
    // sync puts the values in the file before the second QSettings reads it.
    store->sync();

    // A separate object, so every value comes from the file and not from the first object's
    // memory.
    const QSettings reread(path(), QSettings::IniFormat);
    std::array<uint8_t, 10> back{};
    EXPECT_EQ(readSettingBytes(reread, "Record", back.data(), int(back.size())), 10);
    EXPECT_EQ(back, record);
    EXPECT_EQ(readSettingBytes(reread, "Empty", back.data(), int(back.size())), 0);
    // An empty record and a missing key both give 0, so the count cannot tell them apart.
    EXPECT_EQ(readSettingBytes(reread, "Missing", back.data(), int(back.size())), 0);

    bool ok = false;
    EXPECT_TRUE(readSettingBool(reread, "Flag", false, &ok));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(readSettingBool(reread, "Two", false, &ok)); // neither 0 nor 1
    EXPECT_FALSE(ok);
    // A missing key gives the passed default (true here) with ok false.
    EXPECT_TRUE(readSettingBool(reread, "Missing", true, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(readSettingInt(reread, "Number", 5, &ok), -42);
    EXPECT_TRUE(ok);
    // A value that is there but not a number reads as 0 (an int) or false (a switch).
    EXPECT_EQ(readSettingInt(reread, "Text", 5, &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(readSettingBool(reread, "Text", true, &ok));
    EXPECT_FALSE(ok);
    // Unlike a present non-number, which gives 0, a missing key gives the passed default 5.
    EXPECT_EQ(readSettingInt(reread, "Missing", 5, &ok), 5);
    EXPECT_FALSE(ok);
}

TEST_F(Settings, AWriteToAStoreThatCannotBeMadeReportsFailure) {
    // The store's folder would have to replace a plain file: refused even with every right.
    QFile blocker(folder.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path runs through "blocker", which is a plain file.
    QSettings unwritable(folder.filePath("blocker/store.ini"), QSettings::IniFormat);
    const uint8_t byte = 1;
    // Both the byte and the integer helper report the failure with false.
    EXPECT_FALSE(writeSettingBytes(unwritable, "Record", &byte, 1));
    EXPECT_FALSE(writeSettingInt(unwritable, "Number", 1));
}

// Values that are not a byte record, or shorter than the asked length, give the default and failure;
// a longer one gives the bytes that fit. Nothing is read beyond the stored value or written beyond the
// buffer.
TEST_F(Settings, CraftedRecordsAreRefused) {
    // The explicit length keeps the terminating zero of the literal out of the ten bytes.
    const QByteArray ten("0123456789", 10);
    struct Case {
        const char* what;
        QVariant stored;
        int bytes;   // readSettingBytes into a 10-byte buffer
        bool record; // readSettingRecord of 10 bytes takes it
    };
    const Case cases[] = {
        {"absent", QVariant(), 0, false},
        {"empty", QByteArray(), 0, false},
        {"only the trailing zero", QByteArray(1, '\0'), 0, false},
        {"short", QByteArray("0123\0", 5), 4, false},
        {"exact", ten + '\0', 10, true},
        {"oversized: what fits, no record", "0123456789abcdefghij" + QByteArray(1, '\0'), 10, false},
        {"one byte over: what fits, no record", ten + "X" + '\0', 10, false},
        {"no trailing zero", ten, -1, false},
        {"a number", 12345, -1, false},
        {"a list", QStringList{"a", "b"}, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets or removes the key, so no value is left over from the case before.
        if (c.stored.isValid())
            store->setValue("R", c.stored);
        else
            store->remove("R");

        // Twelve bytes with only ten offered, so indexes 10 and 11 act as guard bytes.
        std::array<char, 12> buffer;
        buffer.fill('#');
        EXPECT_EQ(readSettingBytes(*store, "R", buffer.data(), 10), c.bytes);
        // The guard bytes after the buffer are never touched.
        EXPECT_EQ(buffer[10], '#');
        EXPECT_EQ(buffer[11], '#');
        // On 0 or -1 nothing is copied and the first byte keeps its '#'.
        if (c.bytes <= 0) {
            EXPECT_EQ(buffer[0], '#');
        } else {
            // The copied bytes must match the start of the stored value: for the 21-byte case,
            // "0123456789".
            EXPECT_EQ(QByteArray(buffer.data(), c.bytes), c.stored.toByteArray().left(c.bytes));
        }

        std::array<char, 10> record;
        record.fill('#');
        EXPECT_EQ(readSettingRecord(*store, "R", record.data(), 10), c.record);
        // The record read is all or nothing: when refused, the buffer keeps its ten '#'.
        EXPECT_EQ(QByteArray(record.data(), 10), c.record ? ten : QByteArray(10, '#'));
    }
}

// Screen 0 (primary): 1000 x 800 with a 40-pixel task bar at the bottom; screen 1 to its right.
const QList<ScreenArea> kTwoScreens{{QRect(0, 0, 1000, 800), QRect(0, 0, 1000, 760)},
                                    {QRect(1000, 0, 800, 600), QRect(1000, 0, 800, 600)}};

class WindowRecords : public Settings {
protected:
    void SetUp() override {
        Settings::SetUp();
        // Every test starts from both screens; useScreens replaces the list inside a test.
        useScreens(kTwoScreens);
    }
    // Clears the screen source installed for this test.
    void TearDown() override { setScreenListSource({}); }
    static void useScreens(QList<ScreenArea> screens) {
        // The list is captured by value, so the source stays valid after the argument is gone.
        setScreenListSource([screens] { return screens; });
    }
    // The top-left corner of a window of this size centred on an available area.
    static QPoint centred(const QRect& area, QSize size) {
        // Integer division: 120 x 90 on screen 0's 1000 x 760 area gives (440, 335).
        return QPoint(area.left() + (area.width() - size.width()) / 2,
                      area.top() + (area.height() - size.height()) / 2);
    }
    // Two bytes per field, low byte first, then the trailing zero: 1100 = 0x044C is stored as
    // 0x4C, 0x04. The cast through uint16_t keeps a negative field such as -3000 as its
    // two's-complement bits.
    void storeRecord(const char* key, std::initializer_list<int16_t> fields) {
        QByteArray bytes;
        for (int16_t field : fields) {
            bytes.append(char(uint16_t(field) & 0xFF));
            bytes.append(char(uint16_t(field) >> 8));
        }
        bytes.append('\0');
        store->setValue(key, bytes);
    }
    QWidget window;
};

TEST_F(WindowRecords, GeometryRestoresPlaceAndScaledSize) {
    QWidget saved;
    saved.setGeometry(1100, 50, 301, 200);
    ASSERT_TRUE(saveWindowGeometry(*store, kJobWinKey, &saved, 1.5, 1.0));
    std::array<uint8_t, kWindowGeometryRecordSize> bytes{};
    // Ten bytes: five 16-bit fields.
    ASSERT_EQ(readSettingBytes(*store, kJobWinKey, bytes.data(), int(bytes.size())), 10);
    // Little-endian fields: not maximized, x 1100, y 50, width trunc(301 / 1.5) = 200, height 200.
    EXPECT_EQ(bytes, (std::array<uint8_t, 10>{0, 0, 0x4C, 0x04, 50, 0, 200, 0, 200, 0}));

    window.resize(120, 90);
    restoreWindowGeometry(*store, kJobWinKey, &window, false);
    // The stored width 200 is restored as it is, not scaled back to 301.
    EXPECT_EQ(window.geometry(), QRect(1100, 50, 200, 200));

    // Asked to centre: centred on the stored rectangle's screen, size kept.
    QWidget other;
    other.resize(120, 90);
    restoreWindowGeometry(*store, kJobWinKey, &other, true);
    // Screen 1's area gives (1000 + 340, 0 + 255) = (1340, 255).
    EXPECT_EQ(other.pos(), centred(kTwoScreens[1].available, QSize(120, 90)));
    EXPECT_EQ(other.size(), QSize(120, 90));
}

TEST_F(WindowRecords, GeometryOnADetachedScreenCentresOnThePrimary) {
    storeRecord(kJobWinKey, {0, 1100, 50, 300, 200});
    // Only screen 0 remains, so x 1100 lies on no screen.
    useScreens({kTwoScreens[0]});
    window.resize(120, 90);
    restoreWindowGeometry(*store, kJobWinKey, &window, false);
    EXPECT_EQ(window.pos(), centred(kTwoScreens[0].available, QSize(120, 90)));
    EXPECT_EQ(window.size(), QSize(120, 90));
}

TEST_F(WindowRecords, MaximizedGeometryIsCentredOnItsScreenAndMaximized) {
    storeRecord(kJobWinKey, {1, 1100, 50, 300, 200});
    window.resize(120, 90);
    restoreWindowGeometry(*store, kJobWinKey, &window, false);
    EXPECT_EQ(window.pos(), centred(kTwoScreens[1].available, QSize(120, 90)));
    // The flag 1 in the first field gives a maximized window, centred first on screen 1, where the
    // record lies.
    EXPECT_EQ(window.windowState(), Qt::WindowMaximized);
}

TEST_F(WindowRecords, AGeometryRecordOfTheWrongLengthCountsAsAbsent) {
    // A valid geometry followed by one more field, and one that lacks its height: both refused.
    for (auto fields : {std::initializer_list<int16_t>{0, 1100, 50, 300, 200, 7},
                        std::initializer_list<int16_t>{0, 1100, 50, 300}}) {
        storeRecord(kJobWinKey, fields);
        // Placed at (5, 5) first, so a restore that left the window alone would fail the check.
        window.setGeometry(5, 5, 120, 90);
        restoreWindowGeometry(*store, kJobWinKey, &window, false);
        EXPECT_EQ(window.geometry(),
                  QRect(centred(kTwoScreens[0].available, QSize(120, 90)), QSize(120, 90)));
    }
}

TEST_F(WindowRecords, PositionIsKeptOnAScreenOrCentred) {
    window.resize(200, 100);
    window.move(1300, 200);
    // The window's centre (1400, 250) is on screen 1.
    ASSERT_TRUE(saveWindowPosition(*store, kProfileViewWinKey, &window));
    window.move(0, 0);
    restoreWindowPosition(*store, kProfileViewWinKey, &window, false);
    EXPECT_EQ(window.pos(), QPoint(1300, 200));

    const QPoint onPrimary = centred(kTwoScreens[0].available, QSize(200, 100));
    restoreWindowPosition(*store, kProfileViewWinKey, &window, true); // Ctrl held
    // Centred on the primary even though the stored position is on screen 1: (400, 330).
    EXPECT_EQ(window.pos(), onPrimary);

    storeRecord(kProfileViewWinKey, {-3000, 200}); // its centre lies on no screen
    restoreWindowPosition(*store, kProfileViewWinKey, &window, false);
    EXPECT_EQ(window.pos(), onPrimary);
}

TEST_F(WindowRecords, SizeIsRestoredUnlessItPushesTheWindowOffEveryScreen) {
    window.setGeometry(850, 650, 100, 100);
    // A size record: the maximized flag, then width and height.
    storeRecord(kDetectBestParametersDialogKey, {0, 140, 120});
    restoreWindowSize(*store, kDetectBestParametersDialogKey, &window);
    // The position stays and only the size changes.
    EXPECT_EQ(window.geometry(), QRect(850, 650, 140, 120));

    // 400 x 400 from (850, 650) moves the centre to (1050, 850): below screen 1, right of screen 0.
    storeRecord(kDetectBestParametersDialogKey, {0, 400, 400});
    window.setGeometry(850, 650, 100, 100);
    restoreWindowSize(*store, kDetectBestParametersDialogKey, &window);
    // The size stays 100 x 100 and the window is centred on the primary at (450, 330).
    EXPECT_EQ(window.geometry(), QRect(centred(kTwoScreens[0].available, QSize(100, 100)), QSize(100, 100)));

    storeRecord(kDetectBestParametersDialogKey, {1, 400, 400});
    restoreWindowSize(*store, kDetectBestParametersDialogKey, &window);
    // The flag 1 gives a maximized window.
    EXPECT_EQ(window.windowState(), Qt::WindowMaximized);
}

} // namespace
