// The About box from the Help menu: a small frameless window with the product logo, a link to the
// how-to-use page and an OK button; its tool tip gives the build. GUI thread only.
#pragma once

#include <QBrush>
#include <QDialog>
#include <QPixmap>

#include "ui/widgets/DPICapable.h"

class LinkLabel;
class QLabel;
class QPushButton;
class QWidget;

class AboutDialog : public QDialog, public DPICapable {
    Q_OBJECT

public:
    // Design size of the two parts at 96 DPI.
    static constexpr int kWidth = 272;
    static constexpr int kLogoHeight = 318;
    static constexpr int kPanelHeight = 119;

    // parent: the dialog-parent rule applies (null: the active window, else the open editor window...).
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

    QLabel* logoLabel = nullptr;
    QWidget* linksPanel = nullptr;
    LinkLabel* howToUseLabel = nullptr;
    QPushButton* okButton = nullptr;

public Q_SLOTS:
    void howToUseLabelLinkActivated();

private:
    void setupUi();
    void placeOnScreen();

    QPixmap logo_;
    QPixmap panel_;
    QBrush panelBrush_;
};
