// Ways of writing files, however they are spelt, each in a function of its own that the compiler keeps:
// the check of the write routes must name every one of them (writes.list beside this lists each route
// once; a route the check no longer sees fails it as a line no longer used).
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

void plantedQFile(const QString& name) {
    QFile file(name);
    file.open(QFile::WriteOnly);
}

void plantedQImage(const QString& name) {
    QImage(1, 1, QImage::Format_RGB32).save(name);
    QImageWriter(name).write(QImage());
}

void plantedQtFiles(const QString& name) {
    QSettings(name, QSettings::IniFormat).setValue("key", 1);
    const QTemporaryDir scratch(name);
    QSaveFile saved(name);
    saved.commit();
}

void plantedRemoveAll(const std::filesystem::path& name) {
    std::filesystem::remove_all(name);
}

void plantedStream(const std::filesystem::path& name) {
    std::ofstream(name) << 1;
}

void plantedSystem(const char* name, const char* mode) {
    ::close(::creat(name, 0600));
    char pattern[] = "/tmp/plantedXXXXXX";
    ::close(::mkstemp(pattern));
    // The mode in a variable, and a call over two lines.
    // clang-format off
    if (std::FILE* file = std::fopen(name,
                                     mode))
        std::fclose(file);
    // clang-format on
    if (!std::freopen(name, "w", stdout)) return;
}
