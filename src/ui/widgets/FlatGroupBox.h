// Two small widgets of the side panels: a section frame drawn as an etched line after its title (a plain
// two-pixel separator when untitled), and the note of the Beginner side panels with its link to the
// Advanced Mode. GUI thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QEvent;
class QLabel;
class QPaintEvent;
class QShowEvent;

namespace Ui {
class ModeCommentWidget;
}

class FlatGroupBox : public QWidget {
    Q_OBJECT

public:
    explicit FlatGroupBox(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return title_; }
    QColor upperLineColor() const { return upperLineColor_; }
    QColor lowerLineColor() const { return lowerLineColor_; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private Q_SLOTS:
    void onStylistStyleChanged();

private:
    void updateMargins();
    void takeColors();

    QString title_;
    QColor upperLineColor_;
    QColor lowerLineColor_;
};

// Activating its link emits switchToAdvancedModeRequested(); the hosting side panel passes it on to the
// page.
class ModeCommentLabel : public QWidget {
    Q_OBJECT

public:
    explicit ModeCommentLabel(QWidget* parent = nullptr);
    ~ModeCommentLabel() override;

    QLabel* label() const;

Q_SIGNALS:
    void switchToAdvancedModeRequested();

protected:
    void showEvent(QShowEvent* e) override;

private Q_SLOTS:
    void onStylistStyleChanged();

private:
    Ui::ModeCommentWidget* ui;
};
