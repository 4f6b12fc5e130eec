// The application style sheet of the reduced-brightness theme: the look of the standard widgets and of
// a few named panels and widget classes, built from the stylist's palette, sizes scaled for a DPI source
// and images from that source's icon set.
#pragma once

#include <QString>

#include <functional>

class DPICapable;
struct StylistPalette;

// What the sheet takes from its DPI source: design pixels to screen pixels, per axis, and the folder of
// the icon set (":/icons/small/" or ":/icons/large/").
struct StyleSheetScale {
    std::function<int(int)> x;
    std::function<int(int)> y;
    QString iconPathPrefix;
};

// The source must outlive the returned functions.
StyleSheetScale styleSheetScaleOf(const DPICapable& source);

QString buildReducedBrightnessStyleSheet(const StylistPalette& palette, const StyleSheetScale& scale);
