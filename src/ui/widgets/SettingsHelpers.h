// The layer through which preferences, panel states and window placements reach a settings store: the
// typed reads and writes (with the single values of the application's store), fixed-length byte
// records, and the placement records of top-level windows with the rules that keep a restored window on
// a visible screen. Reads never fail loudly; they report success through an out flag or their result.
#pragma once

#include <QSettings>
#include <QString>

#include <cstdint>

#include "app/SettingsIO.h"

class QWidget;

// Keys of the windows that remember their placement.
inline constexpr const char* kJobWinKey = "JobWin";                                         // geometry
inline constexpr const char* kProfileViewWinKey = "ProfileViewWin";                         // position
inline constexpr const char* kDetectBestParametersDialogKey = "DetectBestParametersDialog"; // size

// Window records: 16-bit signed little-endian fields.
void putRecordField16(uint8_t* out, int value); // wraps outside the 16-bit range
int getRecordField16(const uint8_t* in);
inline constexpr int kWindowPositionRecordSize = 4;  // x, y of the frame
inline constexpr int kWindowGeometryRecordSize = 10; // maximized, x, y, width, height
inline constexpr int kWindowSizeRecordSize = 6;      // maximized, width, height

// A byte record is stored as its bytes followed by one zero byte. Reads: 0 when the key is absent or
// holds an empty array; -1 when the value is no byte record (not convertible, no trailing zero byte);
// otherwise the first n = min(stored bytes, length) bytes are copied and n is returned. The buffer is
// left alone unless bytes are copied.
int readSettingBytes(const QSettings& store, const QString& key, void* buffer, int length);
// A record of exactly length bytes: copied and true; anything else, a longer value too, leaves the
// record as it is (its default) and gives false.
bool readSettingRecord(const QSettings& store, const QString& key, void* record, int length);
bool writeSettingBytes(QSettings& store, const QString& key, const void* data, int length);

// Widths and heights are stored as trunc(client size / factor): 1.0 stores pixels, a DPI factor stores
// 96-DPI units. A factor that is not a positive finite number counts as 1.0.
bool saveWindowPosition(QSettings& store, const QString& key, QWidget* window);
bool saveWindowGeometry(QSettings& store, const QString& key, QWidget* window, double factorX,
                        double factorY);
bool saveWindowSize(QSettings& store, const QString& key, QWidget* window, double factorX, double factorY);

// Restores keep the window on a screen: without a usable record, when centring is asked for, or when the
// stored place lies off every screen, the window is centred on the primary screen's available area.
// Nothing is written back.
void restoreWindowPosition(const QSettings& store, const QString& key, QWidget* window, bool centre);
void restoreWindowGeometry(const QSettings& store, const QString& key, QWidget* window, bool centre);
void restoreWindowSize(const QSettings& store, const QString& key, QWidget* window);
