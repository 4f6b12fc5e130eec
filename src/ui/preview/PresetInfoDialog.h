// Shows or edits the description text a filter preset carries. Read-only it offers OK and a "do not show
// this on preset load" check box; editable it offers Apply (enabled once the text differs from the one it
// opened with) and Cancel, and keeps the text within a byte limit of its UTF-8 form. The dialog's height
// is remembered in the user settings; its width is fixed to fit a typical description line.
#pragma once

#include <QDialog>
#include <QString>

#include "ui/widgets/DPICapable.h"

class QCheckBox;
class QDialogButtonBox;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

class PresetInfoDialog : public QDialog, public DPICapable {
    Q_OBJECT

public:
    // Settings key of the remembered height.
    static constexpr const char* kHeightKey = "PresetInfoDlgHeight";
    // The line the fixed width is measured from.
    static const QString& sampleLine();

    // maxLength: the largest UTF-8 size of the text in bytes (the page passes 2047; below 0 counts as 0).
    PresetInfoDialog(QWidget* parent, const QString& text, int maxLength, bool readOnly);
    ~PresetInfoDialog() override;

    QString description() const;
    // Always false in edit mode (the check box exists only read-only).
    bool doNotShowOnLoad() const;
    int maxLength() const { return maxLength_; }

    // The form's parts, for the page and for tests. doNotShowCheckBox() is null in edit mode,
    // applyButton() is null read-only.
    QPlainTextEdit* commentTextEdit() const { return commentTextEdit_; }
    QCheckBox* doNotShowCheckBox() const { return doNotShowCheckBox_; }
    QDialogButtonBox* buttonBox() const { return buttonBox_; }
    QPushButton* applyButton() const { return applyButton_; }

    // The fixed width: the sample line in the editor's font, a scroll bar and the layout's side margins.
    int fixedWidthForContents() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

public Q_SLOTS:
    void onTextChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupForm();

    QString initialText_;
    int maxLength_ = 0;
    QVBoxLayout* layout_ = nullptr;
    QPlainTextEdit* commentTextEdit_ = nullptr;
    QCheckBox* doNotShowCheckBox_ = nullptr;
    QDialogButtonBox* buttonBox_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    bool inTextChange_ = false;
};
