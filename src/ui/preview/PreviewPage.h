// The editor's "Noise Filter Settings" tab: the working frame with the filtered preview of its preview
// rectangle over it. The page decides when a preview is due (a changed preset, profile, option or
// rectangle), starts it in the background through its preview controller once it is the current page and
// hands finished results to the view; a preview that cannot run now stays pending until the page is shown.
// It also serves the Filter menu's preset commands (load, save, default preset, description, undo, redo,
// resets) and the variant commands of the toolbar and menus (add, duplicate, add default or from a file,
// remove, activate, press-and-hold comparison). GUI thread only.
//
// Starting a preview waits for the previous worker and delivers its pending end first; the page ignores
// what reaches it from the abandoned request during that wait instead of starting another preview inside
// the start.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>

#include "core/PreciseTimer.h"
#include "profile/FilterSettings.h"
#include "ui/editor/CommonEditorPage.h"

class AddPresetVariantMenu;
class Image;
class PresetVariant;
class PreviewPageView;
class ZIPreview;
class ZITask;

class PreviewPage : public CommonEditorPage {
    Q_OBJECT

public:
    typedef uint32_t Uint32;

    // The page's posted events.
    static constexpr int kPreviewRequestEvent = QEvent::User;        // ask the view for a preview
    static constexpr int kPresetInformationEvent = QEvent::User + 1; // show the loaded preset's description
    // The description's largest UTF-8 size in bytes (the record's field less its closing zero).
    static constexpr int kDescriptionLimit = 2047;
    // The preset files' extension and the default preset's file name.
    static constexpr const char* kPresetExtension = "nfp";
    static constexpr const char* kCustomDefaultPresetFile = "Custom Default.nfp";

    explicit PreviewPage(QWidget* parent = nullptr);
    ~PreviewPage() override;

    // ---- Rules ----

    // The preview mode ZIPreview::startPreview takes for a page viewer-mode group (0..6).
    static int previewModeOfGroup(int group);
    // The description of a settings record as text: its UTF-8 bytes up to the first zero, at most the
    // field's size (a record read from a file may lack the closing zero).
    static QString presetDescription(const FilterSettings& settings);
    // The UTF-8 of text cut to at most `limit` bytes at a whole character.
    static QByteArray descriptionBytes(const QString& text, int limit = kDescriptionLimit);

    // ---- State the toolbar and tests read ----

    // The page's main view; null before connectSignals.
    PreviewPageView* previewView() const { return view; }
    ZIPreview* previewController() const { return preview; }
    // Copy of the last shown preview output; empty before one.
    const Image* previewImage() const { return previewImage_; }
    const ImageWithLevels* levelsImage() const { return levelsImage_; }
    // The frame area the shown preview image covers.
    const QRect& shownPreviewArea() const { return shownArea; }
    bool isPreviewPending() const { return previewPending; }
    // The variant tag shown in "Filtered (...)"; empty below two variants.
    const QString& previewCaption() const { return previewCaption_; }
    bool isComparing() const { return comparing; }
    // Whether the group's levels image is available (always for groups without one).
    bool isLevelsImageReady() const;

    // ---- Operations (also the toolbar's) ----

    // Requests a preview: posts the request event when the working image is loaded and the page is the
    // current one, else marks the preview pending.
    void postPreviewRequest();
    void addPresetVariant();
    void activatePresetVariant(int index);
    void removePresetVariant(int index);
    void beginPresetVariantComparison(int index);
    void endPresetVariantComparison();
    // Adds a variant read from a preset file; a failed read is reported and adds nothing.
    void addPresetVariantFromFile(const QString& path);
    // Saves the current variant through the save dialog; false when refused, cancelled or failed.
    bool savePresetAs(const QString& folder, const QString& fileName, bool rememberFolder);

    // ---- CommonEditorPage overrides ----

    ZoomView* createZoomView(int isMain) override;
    bool isViewUpToDate() override;
    void updateViewerModeMenus() override;
    bool isBackgroundCalculationRunning() override;
    int maxViewerModeGroup() override;
    void connectSignals(BaseFiltrationTaskEditorForm* form) override;
    void loadViewerSettings() override;
    void saveViewerSettings() override;

Q_SIGNALS:
    // The view shows the filtered overlay (true) or the unfiltered image.
    void useAltToggled(bool isEnabled);

public Q_SLOTS:
    void setAutoPreviewEnabled(bool isEnabled);
    void setAutoPreviewDisabled(bool isDisabled);
    void enableAutoPreview();
    void disableAutoPreview();
    void resetFilter();
    void resetFilterSettings();
    void resetSharpeningSettings();
    void loadPreset();
    void loadPreset(const QString& fileName);
    void savePreset();
    void saveAsDefaultPreset();
    void resetToProgramDefaultPreset();
    void changePresetOptions();
    void autoMatchPreset();
    void undo();
    void redo();
    void showPresetInfoEditDialog();
    void onStylistStyleChanged();

protected Q_SLOTS:
    void onSrcImageChanged(bool mainImageChanged) override;
    void onSrcFreqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode,
                               const ImageWithLevels* freqImg) override;
    void onTaskChanged(ZITask* oldTask, ZITask* newTask) override;
    void onAfterTaskChanged() override;
    void onCurrentViewIndexChanged() override;
    void onEditorFormClosed() override;
    void updateMenuItemsState() override;
    void zoomViewContextMenuRequested(const QPoint& pos) override;

private Q_SLOTS:
    void onPresetChanged(ZITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                         Bool changedFlagChanged);
    void onPresetHistoryChanged(ZITask* task);
    void onPresetVariantActivated(ZITask* task, int prevPresetVariantIdx, int presetVariantIdx);
    void onPresetVariantRemoved(ZITask* task, int presetVariantIdx);
    void onFinishFilterPreview(Bool success, Uint32 srcHash);
    void onPreviewRectChanged(Bool delayPreviewUntilFurtherNotice);
    void onPreviewWillNeedToBeRecalculated();
    void onReadyToStartPreview();
    void onPreviewProgressChanged(float progress);
    void onApplyFilterStarted();
    void onApplyFilterFinished(ZITask* task, Bool success);
    void onOptionsChanged();
    void onProfileChanged(ZITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                          Bool changedFlagChanged, Bool deviceNameModeChanged);
    void onGetTuningAssistUsed(Bool& tuningAssistUsed);
    void onAddDefaultPresetVariantTriggered();
    void onAddPresetVariantFromFileTriggered();
    void onAddPresetVariantTriggered();
    void onPresetVariantFileQuicklySelected(const QString& fileName);
    void onToolbarPutSelectionRequested();
    void requestPreviewImages(Bool keepPreviewUntilCalculated = false);

protected:
    bool event(QEvent* e) override;

private:
    // The working frame when it holds data and the task's profile is ready.
    bool isFrameAndProfileReady() const;
    // The current variant's tag, or empty below two variants.
    QString variantCaption(int index) const;
    void showPresetInformation();
    // Applies a reset to the current variant and records it when it changed something.
    void applyReset(void (*reset)(PresetVariant&), const QString& undoText, const QString& redoText);
    // Reloads the default preset record and announces the changed options.
    void reloadDefaultPreset();
    void connectVariantMenu(AddPresetVariantMenu* menu);
    void stopPreview(bool wait);

    PreviewPageView* view = nullptr;
    ZIPreview* preview = nullptr;
    Image* previewImage_ = nullptr;
    ImageWithLevels* levelsImage_ = nullptr;
    QRect shownArea{QPoint(0, 0), QPoint(-1, -1)};
    // A preview-request event is queued: a burst of causes asks the view once.
    bool previewRequestPosted = false;
    PreciseTimer previewClock;
    bool destroying = false;
    bool previewPending = true;
    FilterSettings comparisonBackup{};
    bool comparing = false;
    // The task and variant the compared settings went into; the backup returns there.
    QPointer<ZITask> comparedTask;
    int comparedVariant = -1;
    QString previewCaption_;
    // Set while ZIPreview::startPreview runs: the abandoned request's end may be delivered meanwhile.
    bool startingPreview = false;
    // Set while the page stops the controller itself: a restart it delivers waits for the next request.
    bool stoppingPreview = false;
    // A started worker whose end has not reached the page yet. The controller counts as idle once the
    // worker's thread has ended, before its queued end arrives; the window must not change the frames then.
    bool previewInFlight = false;
    int abandonedSequence = -1;
};
