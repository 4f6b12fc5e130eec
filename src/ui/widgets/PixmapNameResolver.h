// Finds the small-set file name of an image by its pixels, so that icons that forms put on buttons and
// tabs (as plain pixmaps, their names lost) can be swapped for their DPI-aware versions.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>

class PixmapNameResolver {
public:
    // Indexes the small icon set, ":/icons/small".
    PixmapNameResolver();
    // Indexes the images of any folder, listed by name ignoring case; when two images have the same
    // pixels, the later name wins. Entries that are not images are skipped.
    explicit PixmapNameResolver(const QString& folder);

    // The file name of an indexed image with the same pixels, or a shared empty string.
    const QString& nameOf(const QPixmap& pixmap) const;

    // The one process-wide resolver, built on first use and destroyed at exit.
    static PixmapNameResolver& instance();

private:
    QHash<unsigned int, QString> names_;
};
