// The processing-skip switch and the notice that explains it: the user may switch the filter's
// processing in the host off until the host restarts (the editor keeps working). The notice tells when
// processing was switched off, when it was switched on again, and, when the editor opens while it is
// off, asks whether to switch it on. GUI thread only.
#pragma once

#include <QDialog>

class QAction;
class QLabel;
class QPushButton;
class QWidget;

class PluginDisabledDialog : public QDialog {
    Q_OBJECT

public:
    enum Kind {
        AskToReenable = 0, // the editor opens while processing is skipped: "Keep Skipped" / "Re-Enable"
        Skipped = 1,       // processing has just been switched off
        Reenabled = 2,     // processing has just been switched on again
    };

    // exec() returns Accepted only through "Re-Enable".
    PluginDisabledDialog(QWidget* parent, int kind);
    ~PluginDisabledDialog() override;

    QLabel* infoTextLabel = nullptr;
    QLabel* additionalInfoTextLabel = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* keepDisabledButton = nullptr;
    QPushButton* reenableButton = nullptr;

private:
    void setupUi();
    void retranslateUi();

    QWidget* infoWidget_ = nullptr;
};

// The switch's handler ("&Skip Zephra Video Processing" triggered): flips pluginGloballyDisabled, sets
// the switch's check mark to the new state, shows the matching notice modally over noticeParent (the
// menu bar) and refreshes the title of the editor window that holds noticeParent (else of the open
// editor form). A null switch action is allowed (no check mark to set).
void togglePluginGlobalDisable(QAction* switchAction, QWidget* noticeParent);

// Once after the editor window is first shown: while processing is skipped, asks over the window
// whether to switch it on again; "Re-Enable" triggers the switch action (so the re-enabled notice
// follows), "Keep Skipped" or closing the notice changes nothing.
void askToReenablePluginProcessing(QWidget* editorWindow, QAction* switchAction);
