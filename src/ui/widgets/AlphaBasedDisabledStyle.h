// The application style of the editor in both themes: the toolkit's default style, except that disabled
// icons are drawn as half-transparent greys that stay apart from the button face, tool buttons and combo
// boxes grow a little on high-DPI screens, and disabled text is not etched in the reduced-brightness theme.
#pragma once

#include <QProxyStyle>

class AlphaBasedDisabledStyle : public QProxyStyle {
    Q_OBJECT

public:
    // Over the toolkit's default style when base is null; takes ownership of base.
    explicit AlphaBasedDisabledStyle(QStyle* base = nullptr);

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
    QPixmap generatedIconPixmap(QIcon::Mode iconMode, const QPixmap& pixmap,
                                const QStyleOption* option) const override;

    // The disabled form of an image for a face of the given grey level: every pixel grey by its luma,
    // with half its alpha, the greys scaled into the range at least kFaceDistance away from the face
    // (0 to face - distance on a light face, face + distance to 255 on a dark one) so that the
    // half-transparent image still shows.
    static QImage disabledImage(const QImage& image, int faceLevel);
    static constexpr int kFaceDistance = 96;
};
