// The viewers' modes: what a view shows of an image (the image itself, one colour channel, one of the
// Y, Cr, Cb channels, or one frequency band of them), the mode groups and split layouts the pages offer,
// and the display transform that turns a mode, the image's value range and the brightness level into a
// scale and offset per output channel.
#pragma once

#include <QString>
#include <QStringList>

class Image;
class ImageWithLevels;

inline constexpr int kViewerModeCount = 19;
inline constexpr int kViewerModeGroupCount = 7;
inline constexpr int kViewerLayoutCount = 3;
// The brightness level at which a view shows the image as it is.
inline constexpr int kNeutralLevelAdjustment = 50;

// The caption of a mode (0..18); empty outside.
QString viewerModeName(int mode);
// The mode of view 1..3 of a split layout of the group (view 0 always shows mode 0); 0 for any other
// combination.
int viewModeForSplitView(int group, int layout, int index);

// The group and layout tables, in group and layout order. A group's key is also its icon name (key +
// ".png"); a layout's icon is "Mode" + key + ".png".
const QStringList& viewerModeGroupNames();
const QStringList& viewerModeGroupKeys();
const QStringList& viewerLayoutNames();
const QStringList& viewerLayoutKeys();

// Output range [low, high] on the 0..255 scale of the red, green and blue output channel in a mode.
struct ChannelRange {
    int low;
    int high;
};
void viewerModeOutputRanges(int mode, ChannelRange out[3]);

// The per-channel scale and offset of a mode at a brightness level (0..100, 50 neutral). source: the
// image shown in modes 0 to 4 (its value range is read; may be null or hold no samples, then 0..255);
// levels: the levels image of modes 7 to 18 (may be null or its levels not yet computed, then 0..255).
void computeDrawerLevels(int mode, int levelAdjustment, Image* source, const ImageWithLevels* levels,
                         float scale[3], float offset[3]);
