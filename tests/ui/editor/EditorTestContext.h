// What an editor window needs around it in a test: the user settings in an ini file of a temporary
// folder, an options object of its own (the window not fitted to the frame) and the page makers, each put
// back when the context goes. Declare it before the window and the task, so that it outlives them.
#pragma once

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

#include "app/AppContext.h"
#include "app/Options.h"
#include "ui/editor/EditorServices.h"

class EditorTestContext {
public:
    EditorTestContext()
        : savedSettings_(userSettings), savedOptions_(appOptions), savedMakers_(editorPageMakers()) {
        store = std::make_unique<QSettings>(folder.filePath("user.ini"), QSettings::IniFormat);
        userSettings = store.get();
        options->fitWindowToFrame = false;
        options->checkForUpdates = false; // tests never ask the product's server
        appOptions = options.get();
    }
    ~EditorTestContext() {
        editorPageMakers() = savedMakers_;
        appOptions = savedOptions_;
        userSettings = savedSettings_;
    }
    EditorTestContext(const EditorTestContext&) = delete;
    EditorTestContext& operator=(const EditorTestContext&) = delete;

    QTemporaryDir folder;
    std::unique_ptr<QSettings> store;
    std::unique_ptr<ZephraVideoOptions> options = std::make_unique<ZephraVideoOptions>(0, 0);

private:
    QSettings* const savedSettings_;
    ZephraVideoOptions* const savedOptions_;
    const EditorPageMakers savedMakers_;
};
