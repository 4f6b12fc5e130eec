#include "ui/widgets/PixmapNameResolver.h"

#include "core/Checksum.h"
#include "core/ZIStatic.h"

#include <QDir>
#include <QImage>

namespace {

constinit ZIStatic<PixmapNameResolver> gPixmapNameResolver{1000, 0x3C7E52A9};

unsigned int pixelChecksum(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    return checksum32(image.constBits(), image.sizeInBytes());
}

} // namespace

PixmapNameResolver::PixmapNameResolver() : PixmapNameResolver(QStringLiteral(":/icons/small")) {}

PixmapNameResolver::PixmapNameResolver(const QString& folder) {
    const QDir dir(folder); // sorted by name, ignoring case
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QPixmap pixmap(dir.filePath(name));
        // A folder or an unreadable file has no pixels; indexing it would make the empty image a name.
        if (pixmap.isNull()) continue;
        names_.insert(pixelChecksum(pixmap), name);
    }
}

const QString& PixmapNameResolver::nameOf(const QPixmap& pixmap) const {
    static const QString kNone;
    if (pixmap.isNull()) return kNone;
    const auto it = names_.constFind(pixelChecksum(pixmap));
    return it == names_.constEnd() ? kNone : it.value();
}

PixmapNameResolver& PixmapNameResolver::instance() {
    return *gPixmapNameResolver;
}
