/*
 * Runs the profile page's simple side panel. The constructor builds the form and sets up the name
 * field, the colours and the hidden parts. connectFormSignals, called once by the page, wires the
 * page's load, save and viewer actions and applies the style. Task switches move the
 * profileChanged link to the new task, and onProfileChanged fills the quality box, name and device
 * fields from that task's profile. Edits to the device fields go the other way: they are cut to
 * the profile's UTF-8 byte limits and written to the task, with the updating flag raised around
 * each write in either direction so neither side echoes the other's change back.
 */
#include "ui/profile/ProfilePageSimpleSidePanel.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>

#include "app/Options.h"
#include "app/ZITask.h"
#include "profile/NoiseProfile.h"
#include "ui/profile/HistogramWidget.h"
#include "ui/profile/ProfilePage.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/FileNameEditWithPopup.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/LabelWidgets.h"

namespace {

// The zero-terminated UTF-8 text of a fixed-size field (a missing terminator ends at the field's end).
QString fieldText(const char* field, size_t capacity) {
    // strnlen stops at the first zero or at capacity, so reading never runs past the field. For
    // example, a 50-byte field filled with non-zero bytes yields all 50 bytes.
    const size_t n = strnlen(field, capacity);
    return QString::fromUtf8(field, static_cast<int>(n));
}

} // namespace

ProfilePageSimpleSidePanel::ProfilePageSimpleSidePanel(QWidget* parent) : CommonSidePanel(parent) {
    ui.setupUi(this);
    // statsBox starts as this panel's quality box and stays hidden until onProfileChanged sees a
    // ready profile.
    statsBox = ui.simpleQualityMatchGroupBox;
    statsBox->hide();

    FileNameEditWithPopup* nameEdit = ui.profileNameEdit;
    nameEdit->fileExtension = QStringLiteral("dnp");
    if (ApplicationStylist* stylist = applicationStylist())
        nameEdit->setNavigateButtonIcon(stylist->profilePopupButtonImage());
    nameEdit->setPlaceholderText(tr("profile not ready"));
    nameEdit->setPlaceholderToolTip(
        tr("Build a noise profile by analysing a uniform area or load a ready-made profile."));
    nameEdit->emptyFolderMessage =
        tr("Zephra Video could not find any profiles in the assigned Profile folder:\n %1\n\nPlease either "
           "put some profiles to that folder or adjust its location using the Preferences dialog:\n  menu "
           "Tools > Preferences > Folders > Profile folder");
    nameEdit->setNavigateButtonToolTip(tr("Click to see profiles list"));
    nameEdit->menuTitle = tr("Profile Folder");
    // Starts with no name, marked not ready and unmodified (the same argument order
    // onProfileChanged uses), so the placeholder text shows.
    nameEdit->setFileName(QString(), true, false);
    connect(nameEdit, &FileNameEditWithPopup::beforeShowMenu, this,
            &ProfilePageSimpleSidePanel::onProfileEditBeforeShowMenu);

    updating = false;

    connect(ui.deviceNameEdit, &QLineEdit::textEdited, this,
            &ProfilePageSimpleSidePanel::onDeviceNameTextEdited);
    connect(ui.deviceModeEdit, &QPlainTextEdit::textChanged, this,
            &ProfilePageSimpleSidePanel::onDeviceModeTextChanged);
    connect(ui.deviceNameAndModeCaptionLabel, &DoubleClickableLabel::doubleClicked, this,
            &ProfilePageSimpleSidePanel::onDeviceNameAndModeCaptionLabelDblClicked);

    // Bar and background colours come from the stylist, judged against the match label's palette;
    // onStylistStyleChanged repeats this on each style change.
    if (ApplicationStylist* stylist = applicationStylist()) {
        QColor background, bar;
        stylist->levelBarColors(ui.matchLabel->palette(), background, bar);
        for (PercentLabel* label : {ui.qualityLabel, ui.matchLabel}) {
            label->setBarColor(bar);
            QPalette palette = label->palette();
            palette.setColor(QPalette::Window, background);
            label->setPalette(palette);
        }
    }

    // This panel never shows the match, and the mode comment appears only once a profile is ready.
    ui.matchCaptionLabel->hide();
    ui.matchLabel->hide();
    ui.modeCommentLabel->hide();
}

ProfilePageSimpleSidePanel::~ProfilePageSimpleSidePanel() = default;

ProfilePage* ProfilePageSimpleSidePanel::profilePage() const {
    return qobject_cast<ProfilePage*>(page);
}

bool ProfilePageSimpleSidePanel::isProfileReady() const {
    // Returns false without a page, its editor form or a task, so callers need no null checks of
    // their own.
    if (!page || !page->editorForm()) return false;
    ZITask* t = task();
    return t && t->profile().ready;
}

QString ProfilePageSimpleSidePanel::truncateToUtf8Bytes(const QString& text, int maxBytes) {
    // One pass over the characters, adding up their UTF-8 lengths (a surrogate pair is one character of
    // four bytes). A lone surrogate half, which a field's character limit can leave of a pair, is dropped:
    // it has no UTF-8 form.
    QString result;
    int bytes = 0;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        if (!pair && c.isSurrogate()) continue;
        // Example with maxBytes 5 and text "aé€": 'a' takes 1 byte; 'é' (U+00E9, below 0x800)
        // takes 2, for 3 in all; '€' (U+20AC) would take 3 more, for 6. So the loop stops and
        // returns "aé".
        const int length = pair ? 4 : c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : 3;
        // Stopping at the first character that does not fit keeps the result a prefix; a later,
        // shorter character is never squeezed in.
        if (bytes + length > maxBytes) break;
        bytes += length;
        result.append(c);
        if (pair) result.append(text.at(++i));
    }
    return result;
}

void ProfilePageSimpleSidePanel::connectFormSignals() {
    CommonSidePanel::connectFormSignals();
    connect(editorForm(), &BaseFiltrationTaskEditorForm::srcImageChanged, this,
            &ProfilePageSimpleSidePanel::onSrcImageChanged);
    if (ProfilePage* profPage = profilePage()) {
        // qOverload picks the no-argument loadProfile for the button and the QString overload for
        // a file chosen from the popup list.
        connect(ui.profileOpenButton, &QAbstractButton::clicked, profPage,
                qOverload<>(&ProfilePage::loadProfile));
        connect(ui.profileSaveButton, &QAbstractButton::clicked, profPage, &ProfilePage::saveProfile);
        connect(ui.profileNameEdit, &FileNameEditWithPopup::fileSelected, profPage,
                qOverload<const QString&>(&ProfilePage::loadProfile));
        connect(ui.profileInfoButton, &QAbstractButton::clicked, profPage, &ProfilePage::showProfileViewer);
    }
    connect(ui.modeCommentLabel, &ModeCommentLabel::switchToAdvancedModeRequested, this,
            &CommonSidePanel::switchToAdvancedModeRequested);
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &ProfilePageSimpleSidePanel::onStylistStyleChanged);
    // Applied once now, so the current style is in place without waiting for the next
    // styleApplied.
    onStylistStyleChanged();
}

void ProfilePageSimpleSidePanel::onTaskChanged(ZITask* oldTask, ZITask* newTask) {
    // Only the current task's profileChanged reaches the panel: the old link is cut before the new
    // one is made.
    if (oldTask)
        disconnect(oldTask, &ZITask::profileChanged, this, &ProfilePageSimpleSidePanel::onProfileChanged);
    if (newTask)
        connect(newTask, &ZITask::profileChanged, this, &ProfilePageSimpleSidePanel::onProfileChanged);
}

void ProfilePageSimpleSidePanel::onAfterTaskChanged() {
    if (!page || !page->editorForm()) return;
    // Treats the new task as if its data, name, changed flag and device fields had all changed,
    // with loadedFromFile false, so every part of the panel is refreshed.
    onProfileChanged(task(), true, true, false, true, true);
}

void ProfilePageSimpleSidePanel::onProfileChanged(ZITask* t, Bool dataChanged, Bool nameChanged, Bool,
                                                  Bool changedFlagChanged, Bool deviceNameModeChanged) {
    const bool ready = t && t->profile().ready;
    // While the panel itself is writing to the task, visibility is left as it is.
    if (!updating) {
        statsBox->setVisible(ready);
        setModeCommentVisible(ready);
    }
    // Quality is refreshed only for a ready profile; otherwise the hidden label keeps its last
    // percent.
    if (dataChanged && ready && ui.qualityLabel)
        ui.qualityLabel->setPercent(percentOf(t->profile().quality()));
    if (nameChanged || changedFlagChanged)
        ui.profileNameEdit->setFileName(t ? t->profileName() : QString(), !ready, t && t->profileModified());
    if (deviceNameModeChanged && !updating) {
        // Raised before the fields are filled because setPlainText emits textChanged, which would
        // otherwise send the loaded text straight back to the task.
        updating = true;
        if (t) {
            const NoiseProfile& profile = t->profile();
            ui.deviceNameEdit->setText(fieldText(profile.deviceName, sizeof(profile.deviceName)));
            ui.deviceModeEdit->setPlainText(fieldText(profile.description, sizeof(profile.description)));
        } else {
            ui.deviceNameEdit->clear();
            ui.deviceModeEdit->clear();
        }
        updating = false;
    }
}

void ProfilePageSimpleSidePanel::setModeCommentVisible(bool visible) {
    ui.modeCommentLabel->setVisible(visible);
}

void ProfilePageSimpleSidePanel::updateControlsState() {
    const bool ready = isProfileReady();
    ui.profileSaveButton->setEnabled(ready);
    ui.profileInfoButton->setEnabled(ready);
    ui.deviceNameAndModeCaptionLabel->setEnabled(ready);
    ui.deviceNameEdit->setEnabled(ready);
    ui.deviceModeEdit->setEnabled(ready);
    // Loading stays possible even when no profile is ready, since that is how one is obtained.
    ui.profileOpenButton->setEnabled(true);
    ui.profileNameEdit->setEnabled(true);
}

void ProfilePageSimpleSidePanel::onDeviceNameTextEdited() {
    // Returns while the panel is filling the field. Raising updating keeps the task's resulting
    // profileChanged from reloading the field being typed in.
    if (updating) return;
    updating = true;
    const QString text = ui.deviceNameEdit->text();
    // The form caps the field at 50 characters and this cap is 50 UTF-8 bytes, so 50 Cyrillic
    // letters (100 bytes) are cut to 25.
    const QString kept = truncateToUtf8Bytes(text, kDeviceNameMaxBytes);
    if (kept != text) ui.deviceNameEdit->setText(kept);
    if (page && page->editorForm())
        if (ZITask* t = task()) t->setDeviceName(kept);
    updating = false;
}

void ProfilePageSimpleSidePanel::onDeviceModeTextChanged() {
    if (updating) return;
    updating = true;
    const QString text = ui.deviceModeEdit->toPlainText();
    const QString kept = truncateToUtf8Bytes(text, kDeviceModeMaxBytes);
    if (kept != text) {
        ui.deviceModeEdit->setPlainText(kept);
        // setPlainText leaves the cursor at the start, so it is moved back to the end, where
        // typing continues.
        ui.deviceModeEdit->moveCursor(QTextCursor::End);
    }
    if (page && page->editorForm())
        if (ZITask* t = task()) t->setDeviceModeText(kept);
    updating = false;
}

void ProfilePageSimpleSidePanel::onDeviceNameAndModeCaptionLabelDblClicked(QMouseEvent* e) {
    if (!e || e->button() != Qt::LeftButton) return;
    // The modifiers are read from the keyboard as it is now, not taken from the event.
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    if (!mods.testFlag(Qt::ShiftModifier)) return;
    ProfilePage* profPage = profilePage();
    if (!profPage) return;
    const bool alt = mods.testFlag(Qt::AltModifier);
    const bool ctrl = mods.testFlag(Qt::ControlModifier);
    // Shift is required. With it, Ctrl saves the EXIF data with true, Alt saves it with false,
    // neither updates the device name and mode, and Ctrl with Alt does nothing.
    if (alt && ctrl) return;
    if (ctrl)
        profPage->saveProfileEXIFToFile(true);
    else if (alt)
        profPage->saveProfileEXIFToFile(false);
    else
        profPage->updateProfileDevNameMode();
}

void ProfilePageSimpleSidePanel::onProfileEditBeforeShowMenu(QString& rootFolder) {
    // Just before the popup opens, its root is set to the profile folder from the options, so a
    // change made in Preferences is picked up; with no options, the folder passed in is kept.
    if (appOptions) rootFolder = appOptions->profileDir;
}

// Does nothing here; as a virtual hook it lets a subclass react to the source image.
void ProfilePageSimpleSidePanel::onSrcImageChanged() {}

void ProfilePageSimpleSidePanel::onStylistStyleChanged() {
    ApplicationStylist* stylist = applicationStylist();
    if (stylist) {
        QColor background, bar;
        // Falls back to the panel's own palette if the match label is absent.
        stylist->levelBarColors(ui.matchLabel ? ui.matchLabel->palette() : palette(), background, bar);
        for (PercentLabel* label : {ui.qualityLabel, ui.matchLabel}) {
            if (!label) continue;
            label->setBarColor(bar);
            QPalette labelPalette = label->palette();
            labelPalette.setColor(QPalette::Window, background);
            label->setPalette(labelPalette);
        }
        ui.profileNameEdit->setNavigateButtonIcon(stylist->profilePopupButtonImage());
    }
    // Only the bottom margin changes: 4 when colorTheme is 1, otherwise 3 as the form set it.
    // Because the value is set outright, repeated style changes do not add up.
    const QMargins m = ui.vboxLayout->contentsMargins();
    const int bottom = appOptions && appOptions->colorTheme == 1 ? 4 : 3;
    ui.vboxLayout->setContentsMargins(m.left(), m.top(), m.right(), bottom);
    // The comment label's own layout, if it has one, gets top and bottom margins of 9 and 11, with
    // its sides kept.
    if (QLayout* commentLayout = ui.modeCommentLabel->layout()) {
        const QMargins c = commentLayout->contentsMargins();
        commentLayout->setContentsMargins(c.left(), 9, c.right(), 11);
    }
}
