// The compiled-in icon resources against their name table: the two sets hold exactly the table's
// names, each large image is its small one at twice the size, and no two images share their pixels
// (the widget layer finds an image's name from its pixels).
#include "ui/widgets/icons/IconNames.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QStringList>

namespace {

class IconResources : public testing::Test {
protected:
    static void SetUpTestSuite() { initIconResources(); }

    static QStringList listed(const char* folder) {
        QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
        names.sort();
        return names;
    }
};

TEST_F(IconResources, BothSetsHoldExactlyTheTableAndLargeImagesAreTwiceTheSmall) {
    QStringList small, large;
    QSet<QString> seen;
    for (const IconName& entry : iconNames()) {
        const QString name = QString::fromLatin1(entry.name);
        EXPECT_TRUE(name.endsWith(".png")) << entry.name;
        EXPECT_FALSE(seen.contains(name)) << "listed twice: " << entry.name;
        seen.insert(name);
        small << name;
        if (entry.hasLarge) large << name;

        const QImage smallImage(":/icons/small/" + name);
        ASSERT_FALSE(smallImage.isNull()) << entry.name;
        const QImage largeImage(":/icons/large/" + name);
        if (entry.hasLarge) {
            ASSERT_FALSE(largeImage.isNull()) << entry.name;
            EXPECT_EQ(largeImage.size(), smallImage.size() * 2) << entry.name;
        }
    }
    small.sort();
    large.sort();
    // Nothing in the resources that the table does not know, and no large image it does not flag.
    EXPECT_EQ(listed(":/icons/small"), small);
    EXPECT_EQ(listed(":/icons/large"), large);
    // The application icons come in their own sizes and have no twins.
    EXPECT_EQ(QImage(":/icons/small/032x032.png").size(), QSize(32, 32));
    EXPECT_FALSE(QFile::exists(":/icons/large/256x256.png"));
}

TEST_F(IconResources, NoTwoImagesShareTheirPixels) {
    QHash<QByteArray, QString> owners;
    for (const char* folder : {":/icons/small/", ":/icons/large/"}) {
        for (const QString& name : listed(folder)) {
            const QImage image = QImage(folder + name).convertToFormat(QImage::Format_ARGB32);
            QByteArray key =
                QByteArray::number(image.width()) + 'x' + QByteArray::number(image.height()) + ':';
            key.append(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
            const QString path = folder + name;
            EXPECT_FALSE(owners.contains(key))
                << qPrintable(path) << " has the pixels of " << qPrintable(owners.value(key));
            owners.insert(key, path);
        }
    }
}

TEST_F(IconResources, RegistrationCanBeUndoneAndRepeated) {
    initIconResources(); // a second call changes nothing
    ASSERT_TRUE(QFile::exists(":/icons/small/Info.png"));
    cleanupIconResources();
    EXPECT_FALSE(QFile::exists(":/icons/small/Info.png"));
    cleanupIconResources();
    initIconResources();
    EXPECT_TRUE(QFile::exists(":/icons/large/Info.png"));
}

} // namespace
