// The read-only file name of a side panel (the current profile or preset) in a sunken frame, with a small
// button that pops up a menu of the files of one extension in a folder. It shows a placeholder while no
// file is set, marks a modified file with " *", lets its owner choose the folder just before the menu
// opens and reports the file picked. GUI thread only.
#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "ui/widgets/DPICapable.h"

class FileNameEditWithPopup : public QWidget, public DPIReady {
    Q_OBJECT
public:
    static constexpr int kButtonSize = 20;

    explicit FileNameEditWithPopup(QWidget* parent = nullptr);

    // The owner sets the icon again after a theme change (the button is recreated without one).
    void setNavigateButtonIcon(const QString& imageName);
    void setNavigateButtonToolTip(const QString& toolTip);
    void setPlaceholderText(const QString& text);
    void setPlaceholderToolTip(const QString& toolTip);
    // With placeholder false shows the file (its extension dropped when it is fileExtension, any case);
    // with placeholder true keeps the file's texts for a later switch back.
    void setFileName(const QString& path, bool placeholder, bool modified);

    QFrame* frame() const { return fileNameFrame; }
    QLabel* label() const { return fileNameLabel; }
    QPushButton* button() const { return navigateButton; }
    bool isPlaceholderShown() const { return placeholderShown; }
    const QString& currentDisplayText() const { return displayText; }
    const QString& currentDisplayToolTip() const { return displayToolTip; }

    // Plain settings the owner assigns directly.
    QString fileExtension; // without the dot
    bool useCustomOrder = false;
    bool (*lessThan)(const QString&, const QString&) = nullptr;
    QString emptyFolderMessage; // "%1" stands for the folder
    QString menuTitle;

Q_SIGNALS:
    void fileSelected(QString fileName);
    // The owner may replace rootFolder (initially ".").
    void beforeShowMenu(QString& rootFolder);

private Q_SLOTS:
    void onNavigateButtonClicked();
    void onStylistStyleChanged();

private:
    void createNavigateButton();
    void refresh();

    QHBoxLayout* horizontalLayout = nullptr;
    QFrame* fileNameFrame = nullptr;
    QLabel* fileNameLabel = nullptr;
    QPushButton* navigateButton = nullptr;
    QString displayText;
    QString displayToolTip;
    QString placeholderText;
    QString placeholderToolTip;
    QString navigateButtonToolTip;
    bool placeholderShown = true;
};
