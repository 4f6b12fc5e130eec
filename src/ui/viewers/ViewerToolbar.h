// The strip above the image viewers of every editor page: zoom and viewer-mode menu buttons, the viewer
// brightness slider with its reset button, the selection size, the pixel readout under the mouse and the
// frame size, depth and colour kind of the task's source image. It owns no image: it mirrors the zoom
// views and the task, and turns the user's choices into signals that the page forwards to its views.
//
// zoomIndexChanged, viewerModeChanged and levelAdjustmentChanged are emitted by their setters whatever
// the value, also when it is already current, so a page that answers them with its own setter must
// ignore a value it already has; that ends the echo. GUI thread only.
#pragma once

#include <QFont>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/DPICapable.h"

class BaseFiltrationTaskEditorForm;
class Image;
class ImageIO;
class MenuButton;
class OutputImage;
class PreciseSlider;
class QAction;
class QFrame;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;
class VerticalLine;
class ZITask;

class ViewerToolbar : public QWidget, public DPICapable {
    Q_OBJECT

public:
    typedef bool Bool;

    // The widget tree, named as the pages and tests look the widgets up.
    struct Form {
        QVBoxLayout* vboxLayout = nullptr;
        QFrame* viewerToolbarWidget = nullptr;
        QVBoxLayout* viewerToolbarWidgetLayout = nullptr;
        QWidget* hLineWidget = nullptr;
        QHBoxLayout* hboxLayout = nullptr;
        QFrame* hLine = nullptr;
        QWidget* viewerControlsWidget = nullptr;
        QHBoxLayout* hboxLayout1 = nullptr;
        QWidget* buttonWidget = nullptr;
        MenuButton* zoomButton = nullptr;
        QWidget* viewerModeWidget = nullptr;
        MenuButton* viewerModeButton = nullptr;
        VerticalLine* buttonsLine = nullptr;
        QWidget* levelAdjustmentWidget = nullptr;
        PreciseSlider* levelAdjustmentSlider = nullptr;
        QToolButton* resetLevelAdjustmentButton = nullptr;
        VerticalLine* levelsPresetLine = nullptr;
        QWidget* whWidget = nullptr;
        QHBoxLayout* hboxLayout2 = nullptr;
        QLabel* wLabel = nullptr;
        QLabel* hLabel = nullptr;
        VerticalLine* whLine = nullptr;
        QWidget* rgbWidget = nullptr;
        QHBoxLayout* hboxLayout3 = nullptr;
        QLabel* rLabel = nullptr;
        QLabel* gLabel = nullptr;
        QLabel* bLabel = nullptr;
        VerticalLine* sizeLeftLine = nullptr;
        QWidget* sizeWidget = nullptr;
        QHBoxLayout* hboxLayout4 = nullptr;
        QLabel* sizeLabel = nullptr;
        VerticalLine* sizeLine = nullptr;
        QWidget* isoWidget = nullptr;
        QHBoxLayout* hboxLayout5 = nullptr;
        QLabel* isoLabel = nullptr;
        VerticalLine* isoLine = nullptr;
        QWidget* infoButtonWidget = nullptr;
        QToolButton* imageInfoButton = nullptr;
    };

    explicit ViewerToolbar(QWidget* parent = nullptr);
    ~ViewerToolbar() override;

    // The base conversion, then the label widths again for the new font metrics.
    void adjustToDpi(bool resizeSelf) override;

    // One zoom step, added in the zoom view's order; the actual-size step stands between separators.
    void addZoomStep(int zoomIndex, double factor, bool isActualSize);
    // The window whose task the toolbar describes; set before connectToForm.
    void setEditorForm(BaseFiltrationTaskEditorForm* form);
    BaseFiltrationTaskEditorForm* editorForm() const;
    void connectToForm();

    void setViewerModeName(ActionCodeAndGroup entry, const QString& text);
    void setViewerModeButtonEnabled(bool enabled);
    void setViewerModesEnabled(const QList<ActionCodeAndGroup>& entries, bool visible);
    void setLayoutGroupEnabled(bool enabled);

    // The zoom menu's text for a factor: percent with at most one decimal ("12.5%", "800%").
    static QString zoomStepText(double factor);
    // "Frame: 1920x1080, 8-bit RGB" and the like; depthKind stands in for the image's own. Without the
    // size the prefix runs straight into the suffix ("Fields: x2, 16-bit RGB").
    static QString imageInfoText(const Image& image, int depthKind, bool withSize);

    const Form& ui() const { return ui_; }
    QAction* zoomToFitAction() const { return zoomToFitAction_; }
    const QFont& toolbarFont() const { return font_; }

public Q_SLOTS:
    void setZoomIndex(int zoomIndex);
    void setViewerMode(int viewerMode, int viewerLayout);
    void setLevelAdjustment(int levelAdjustment);
    // From a zoom view's mouseCoordsChanged. workingWithSize and picSize are not used.
    void updateCoordsOrSize(Bool workingWithSize, QPoint coords, QSize size, float r, float g, float b,
                            float a, QSize picSize, int bitDepth);

Q_SIGNALS:
    void zoomToFitTriggered();
    void zoomIndexChanged(int zoomIndex);
    void viewerModeChanged(int viewerMode, int viewerLayout);
    void levelAdjustmentChanged(int levelAdjustment);
    void needToSetFocusOnViewerArea();

private Q_SLOTS:
    void onImageInfoButtonClicked();
    void onImageChanged();
    void onResetLevelAdjustmentButtonClicked();
    void onTaskChanged(ZITask* oldTask, ZITask* newTask);
    void onAfterTaskChanged();
    void onViewerModeCurrentChanged();
    void onEditorModeChanged();
    void onStylistStyleChanged();

private:
    void setupUi();
    void retranslateUi();
    void buildZoomMenu();
    void buildViewerModeMenu();
    // Makes both codes current without the button reporting it back.
    void applyViewerMode(int viewerMode, int viewerLayout);
    // Moves the slider without its report coming back through setLevelAdjustment.
    void moveLevelSlider(int value);
    void setInfoWidgetsVisible(bool imageControls, bool modeControls, bool isoAndInfo);
    // The task's source image when it holds pixels, else null.
    ImageIO* sourceImage() const;

    Form ui_;
    QAction* zoomToFitAction_ = nullptr;
    // The separator above "Zoom to fit": zoom steps go in front of it.
    QAction* zoomStepsEnd_ = nullptr;
    QFont font_;
    QPointer<BaseFiltrationTaskEditorForm> form_;
    QPointer<OutputImage> connectedOutput_;
    bool movingLevelSlider_ = false;
};
