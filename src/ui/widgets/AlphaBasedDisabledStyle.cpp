#include "ui/widgets/AlphaBasedDisabledStyle.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"
#include "ui/widgets/DialogHelpers.h"

AlphaBasedDisabledStyle::AlphaBasedDisabledStyle(QStyle* base) : QProxyStyle(base) {}

QSize AlphaBasedDisabledStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                                const QSize& contentsSize, const QWidget* widget) const {
    const bool toolButton =
        type == CT_ToolButton && widget && qstyleoption_cast<const QStyleOptionToolButton*>(option);
    const bool comboBox =
        type == CT_ComboBox && widget && qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (toolButton || comboBox) {
        // The mix-in over the measured widget reads that widget's screen; it changes nothing on it.
        const DPICapable source(const_cast<QWidget*>(widget));
        if (source.isScalingOn()) {
            if (toolButton) return contentsSize + source.scaledSize(QSize(7, 6));
            QSize size = QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
            size.rheight() += (source.scaleY(4) + 1) / 2 * 2 - 4;
            return size;
        }
    }
    return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
}

int AlphaBasedDisabledStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                       QStyleHintReturn* returnData) const {
    if (hint == SH_EtchDisabledText) {
        const ApplicationStylist* stylist = applicationStylist();
        if (stylist && !stylist->isNormalBrightness()) return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QImage AlphaBasedDisabledStyle::disabledImage(const QImage& image, int faceLevel) {
    // The luma greys are squeezed into the range on the side of the face with room, kept apart from it:
    // a grey icon on a face of its own lightness would vanish once its alpha is halved. Squeezing rather
    // than cutting keeps the image's inner shades.
    const bool lightFace = faceLevel >= 128;
    const int limit =
        lightFace ? std::max(0, faceLevel - kFaceDistance) : std::min(255, faceLevel + kFaceDistance);
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const QRgb pixel = row[x];
            // Luma weights in ten-thousandths: integer division truncates exactly (white stays 255).
            const int luma = (2989 * qRed(pixel) + 5866 * qGreen(pixel) + 1145 * qBlue(pixel)) / 10000;
            const int grey = lightFace ? luma * limit / 255 : limit + luma * (255 - limit) / 255;
            row[x] = qRgba(grey, grey, grey, qAlpha(pixel) >> 1);
        }
    }
    return result;
}

QPixmap AlphaBasedDisabledStyle::generatedIconPixmap(QIcon::Mode iconMode, const QPixmap& pixmap,
                                                     const QStyleOption* option) const {
    if (iconMode != QIcon::Disabled) return QProxyStyle::generatedIconPixmap(iconMode, pixmap, option);
    // Icons ask with the application palette; the stylist knows the face the current theme draws.
    const QPalette& colours = option ? option->palette : QGuiApplication::palette();
    const ApplicationStylist* stylist = applicationStylist();
    const QColor face = stylist ? stylist->buttonFaceColor(colours) : averageBrushColor(colours.button());
    QPixmap result = QPixmap::fromImage(disabledImage(pixmap.toImage(), qGray(face.rgb())));
    result.setDevicePixelRatio(pixmap.devicePixelRatio());
    return result;
}
