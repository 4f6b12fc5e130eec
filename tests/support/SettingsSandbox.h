// Every settings store of the process inside a temporary folder: both scopes of both formats, the
// user's config folder and the documents folder. Made before any store is opened (a global test
// environment does it at start, in death-test children too); the folder goes when it ends.
#pragma once

#include <QSettings>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class SettingsSandbox {
public:
    SettingsSandbox() {
        char pattern[] = "/tmp/zc-settings-XXXXXX";
        const char* made = mkdtemp(pattern);
        root_ = made ? made : "/tmp/zc-settings";
        std::filesystem::create_directories(config());
        std::filesystem::create_directories(system());
        std::filesystem::create_directories(documents());
        setenv("XDG_CONFIG_HOME", config().c_str(), 1);
        // The documents folder as the desktop names it.
        std::ofstream(config() / "user-dirs.dirs")
            << "XDG_DOCUMENTS_DIR=\"" << documents().string() << "\"\n";
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(config().string()));
            QSettings::setPath(format, QSettings::SystemScope, QString::fromStdString(system().string()));
        }
        unsetenv("VA4DA_64_PATH");
    }
    // Empties every store and the documents folder (between tests of one process).
    void clear() {
        for (const auto& folder : {system(), documents()}) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            std::filesystem::create_directories(folder);
        }
        for (const auto& entry : std::filesystem::directory_iterator(config()))
            if (entry.path().filename() != "user-dirs.dirs") std::filesystem::remove_all(entry.path());
        unsetenv("VA4DA_64_PATH");
    }
    ~SettingsSandbox() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path system() const { return root_ / "system"; }
    std::filesystem::path documents() const { return root_ / "Documents"; }
    // The user-scope store file of an organisation and application.
    std::filesystem::path userStore(const std::string& organization, const std::string& application) const {
        return config() / organization / (application + ".conf");
    }
    std::filesystem::path systemStore(const std::string& organization, const std::string& application) const {
        return system() / organization / (application + ".conf");
    }

private:
    std::filesystem::path root_;
};
