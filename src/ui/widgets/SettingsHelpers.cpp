/*
 * Saves and restores window placement in QSettings as small binary records, each a run of 16-bit
 * little-endian fields. Records are written through writeSettingBytes with one extra NUL byte and
 * read back through readSettingRecord, which accepts a value only when its payload is exactly the
 * record's length. The save functions pack the frame's top-left corner, the window size divided by
 * a per-axis factor and a maximized flag. The restore functions unpack these fields, and when a
 * record is missing or the window lands on no screen they centre it on the first screen's
 * available area from screenAreas.
 */
#include "ui/widgets/SettingsHelpers.h"

#include <QByteArray>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ui/widgets/DialogHelpers.h"

// Writes the low byte first: -2 becomes 0xFFFE and is stored as FE FF, and 40000 wraps to the same
// bits as -25536.
void putRecordField16(uint8_t* out, int value) {
    const auto bits = static_cast<uint16_t>(value); // wraps outside the 16-bit range
    out[0] = static_cast<uint8_t>(bits & 0xFF);
    out[1] = static_cast<uint8_t>(bits >> 8);
}

int getRecordField16(const uint8_t* in) {
    // Joins the two bytes little-endian and sign-extends through int16_t, so FE FF reads back as
    // -2 and every field lies in -32768..32767.
    return static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
}

namespace {

// trunc(size / factor) of the size taken as a 16-bit value, wrapped into 16 bits.
int scaledSide(int size, double factor) {
    // A factor that is zero, negative, infinite or NaN counts as 1, so the size passes through
    // unchanged. With size 1000 and factor 1.5 the result is trunc(666.67), which is 666.
    if (!std::isfinite(factor) || factor <= 0.0) factor = 1.0;
    const double scaled =
        std::fmod(std::trunc(static_cast<int16_t>(static_cast<uint16_t>(size)) / factor), 65536.0);
    return static_cast<int>(scaled);
}

bool storeTookWrite(const QSettings& store) {
    // A write counts as taken only when the store is writable and reports no access error at the
    // time of the call.
    return store.isWritable() && store.status() != QSettings::AccessError;
}

QRect screenAvailableArea(int screen) {
    const QList<ScreenArea> areas = screenAreas();
    // An index outside the list of screen areas gives an empty QRect.
    return screen >= 0 && screen < areas.size() ? areas[screen].available : QRect();
}

// Where a window with this frame lands when centred on a screen's available area.
QPoint centredOn(const QRect& area, const QRect& frame) {
    // Integer division drops the half pixel: an 801-wide frame on a 1920-wide area starting at 0
    // lands at x = 1119 / 2 = 559.
    return QPoint(area.left() + (area.width() - frame.width()) / 2,
                  area.top() + (area.height() - frame.height()) / 2);
}

void centreOnPrimaryScreen(QWidget* window, const QRect& frame) {
    window->move(centredOn(screenAvailableArea(0), frame));
}

} // namespace

// Returns 0 for a missing or empty value. Returns -1 for a value that is not bytes, that lacks the
// trailing NUL written by writeSettingBytes, or that has payload but no buffer. Otherwise it
// copies min(payload, length) bytes and returns that count: a stored AB plus NUL gives 2 with
// length 8 and 1 with length 1.
int readSettingBytes(const QSettings& store, const QString& key, void* buffer, int length) {
    const QVariant value = store.value(key);
    if (!value.isValid()) return 0;
    if (!value.canConvert<QByteArray>()) return -1;
    const QByteArray bytes = value.toByteArray();
    if (bytes.isEmpty()) return 0;
    if (bytes.back() != '\0') return -1;
    // A longer value gives what fits: callers take a record only when the count is its full length.
    const int n = std::min<int>(bytes.size() - 1, std::max(length, 0));
    if (n > 0 && !buffer) return -1;
    if (n > 0) std::memcpy(buffer, bytes.constData(), static_cast<size_t>(n));
    return n;
}

bool readSettingRecord(const QSettings& store, const QString& key, void* record, int length) {
    // The INT_MAX check keeps length + 1 from overflowing below.
    if (length <= 0 || length == std::numeric_limits<int>::max() || !record) return false;
    // Room for one byte more: a longer value fills it and is a record of the wrong length.
    std::vector<uint8_t> bytes(static_cast<size_t>(length) + 1);
    // A payload shorter than the record also fails here: for a 4-byte record, a 3-byte payload
    // returns 3 and is rejected.
    if (readSettingBytes(store, key, bytes.data(), length + 1) != length) return false;
    std::memcpy(record, bytes.data(), static_cast<size_t>(length));
    return true;
}

bool writeSettingBytes(QSettings& store, const QString& key, const void* data, int length) {
    // Zero length with null data is allowed and stores a lone NUL, which readSettingBytes reads
    // back as 0 bytes.
    if (length < 0 || (length > 0 && !data)) return false;
    QByteArray bytes(static_cast<const char*>(data), length);
    // readSettingBytes refuses any value whose last byte is not this NUL.
    bytes.append('\0');
    store.setValue(key, bytes);
    return storeTookWrite(store);
}

bool saveWindowPosition(QSettings& store, const QString& key, QWidget* window) {
    if (!window) return false;
    const QPoint frame = window->frameGeometry().topLeft();
    uint8_t record[kWindowPositionRecordSize];
    putRecordField16(record, frame.x());
    putRecordField16(record + 2, frame.y());
    return writeSettingBytes(store, key, record, sizeof record);
}

bool saveWindowGeometry(QSettings& store, const QString& key, QWidget* window, double factorX,
                        double factorY) {
    if (!window) return false;
    const QPoint frame = window->frameGeometry().topLeft();
    uint8_t record[kWindowGeometryRecordSize];
    // Field layout: flag at offset 0, x at 2, y at 4, scaled width at 6, scaled height at 8. The
    // flag is 1 only when the window state equals Qt::WindowMaximized exactly.
    putRecordField16(record, window->windowState() == Qt::WindowMaximized ? 1 : 0);
    putRecordField16(record + 2, frame.x());
    putRecordField16(record + 4, frame.y());
    putRecordField16(record + 6, scaledSide(window->width(), factorX));
    putRecordField16(record + 8, scaledSide(window->height(), factorY));
    return writeSettingBytes(store, key, record, sizeof record);
}

bool saveWindowSize(QSettings& store, const QString& key, QWidget* window, double factorX, double factorY) {
    if (!window) return false;
    uint8_t record[kWindowSizeRecordSize];
    putRecordField16(record, window->windowState() == Qt::WindowMaximized ? 1 : 0);
    putRecordField16(record + 2, scaledSide(window->width(), factorX));
    putRecordField16(record + 4, scaledSide(window->height(), factorY));
    return writeSettingBytes(store, key, record, sizeof record);
}

void restoreWindowPosition(const QSettings& store, const QString& key, QWidget* window, bool centre) {
    if (!window) return;
    uint8_t record[kWindowPositionRecordSize];
    // A true centre ignores any stored record; a missing or wrong-length record also falls through
    // to centring.
    if (!centre && readSettingRecord(store, key, record, sizeof record)) {
        const QPoint place(getRecordField16(record), getRecordField16(record + 2));
        // The second move settles a window whose frame size the first one changed.
        window->move(place);
        window->move(place);
        // A negative screenNumberOf result after the moves abandons the stored place and centres
        // the window instead.
        if (screenNumberOf(window) >= 0) return;
    }
    centreOnPrimaryScreen(window, window->frameGeometry());
}

void restoreWindowGeometry(const QSettings& store, const QString& key, QWidget* window, bool centre) {
    if (!window) return;
    uint8_t record[kWindowGeometryRecordSize];
    if (!readSettingRecord(store, key, record, sizeof record)) {
        centreOnPrimaryScreen(window, window->frameGeometry());
        return;
    }
    const int maximized = getRecordField16(record);
    const int x = getRecordField16(record + 2);
    const int y = getRecordField16(record + 4);
    const int width = getRecordField16(record + 6);
    const int height = getRecordField16(record + 8);
    // The screen is picked by the stored rectangle's centre: x 100, y 50, width 800 and height 600
    // look up the point (500, 350).
    int screen = screenIndexAt(QPoint(x + width / 2, y + height / 2));
    if (screen < 0) {
        screen = 0; // that screen is gone
        centre = true;
    }
    // Centring uses the window's current frame, before any resize, on the chosen screen's
    // available area.
    const QPoint centred = centredOn(screenAvailableArea(screen), window->frameGeometry());
    if (centre) {
        window->move(centred);
    } else if (maximized & 1) {
        window->move(centred);
        window->setWindowState(Qt::WindowMaximized);
    } else {
        window->move(x, y);
        window->resize(width, height);
    }
}

void restoreWindowSize(const QSettings& store, const QString& key, QWidget* window) {
    if (!window) return;
    uint8_t record[kWindowSizeRecordSize];
    if (!readSettingRecord(store, key, record, sizeof record)) return;
    // A maximized record sets only the state and leaves the stored size unused.
    if (getRecordField16(record) & 1) {
        window->setWindowState(Qt::WindowMaximized);
        return;
    }
    // Frame and size are captured before the resize, so that a window the resize leaves on no
    // screen is centred by its earlier frame and then returned to its earlier size.
    const QRect frame = window->frameGeometry();
    const QSize size = window->size();
    window->resize(getRecordField16(record + 2), getRecordField16(record + 4));
    if (screenNumberOf(window) >= 0) return;
    centreOnPrimaryScreen(window, frame);
    window->resize(size);
}
