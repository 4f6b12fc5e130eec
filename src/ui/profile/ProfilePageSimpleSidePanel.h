// The profile page's side panel in beginner mode and the base of the advanced panel: the current
// profile's name with a popup list of the profile folder, buttons to load, save and inspect it, its
// editable device name and mode description, and, once the profile is ready, its quality and a note on
// the editor mode. GUI thread only.
//
// A subclass may replace statsBox (the widget shown exactly while the profile is ready), override the
// virtual hooks below (calling the base where it keeps the simple behaviour), and set `updating` around
// its own writes to the task so that the resulting profileChanged is not answered by reloading.
#pragma once

#include <QString>

#include "ui/editor/CommonSidePanel.h"
#include "ui/profile/ProfilePageSimpleSidePanelForm.h"

class ProfilePage;
class QMouseEvent;
class QWidget;
class ZITask;

class ProfilePageSimpleSidePanel : public CommonSidePanel {
    Q_OBJECT

public:
    typedef bool Bool;

    // UTF-8 byte limits of the device fields (stored zero-terminated in the profile).
    static constexpr int kDeviceNameMaxBytes = 50;
    static constexpr int kDeviceModeMaxBytes = 500;

    explicit ProfilePageSimpleSidePanel(QWidget* parent);
    ~ProfilePageSimpleSidePanel() override;

    // Called once by the page after construction; overrides call the base first.
    void connectFormSignals() override;

    // The form's widgets.
    Ui::profilePageSimpleSidePanel ui;

    // The page as a profile page (null before the page set itself).
    ProfilePage* profilePage() const;
    // The widget shown exactly while the profile is ready.
    QWidget* statsWidget() const { return statsBox; }
    bool isUpdating() const { return updating; }

    // The longest prefix of text, cut at whole characters (never inside a surrogate pair), whose UTF-8
    // form has at most maxBytes bytes.
    static QString truncateToUtf8Bytes(const QString& text, int maxBytes);

protected Q_SLOTS:
    void onDeviceModeTextChanged();
    void onDeviceNameTextEdited();
    void onProfileEditBeforeShowMenu(QString& rootFolder);
    void onDeviceNameAndModeCaptionLabelDblClicked(QMouseEvent* e);
    void onTaskChanged(ZITask* oldTask, ZITask* newTask) override;
    void onAfterTaskChanged() override;
    void updateControlsState() override;
    virtual void onSrcImageChanged();
    virtual void onProfileChanged(ZITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                                  Bool changedFlagChanged, Bool deviceNameModeChanged);
    virtual void onStylistStyleChanged();

protected:
    // Shows or hides the mode comment (the advanced panel never shows it).
    virtual void setModeCommentVisible(bool visible);
    // The task exists and its profile is ready.
    bool isProfileReady() const;

    // The quality box here; the advanced panel puts its lower part in its place.
    QWidget* statsBox = nullptr;
    // True while the panel writes the device fields (or the advanced panel the equalizer), so that the
    // change signals this causes are ignored.
    bool updating = false;
};
