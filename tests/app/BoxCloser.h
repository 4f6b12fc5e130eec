// Answers every message box shown while it lives (modal, in its own event loop) and keeps the texts: with
// the given button where the box offers it, else by accepting the box.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <string>
#include <vector>

class BoxCloser {
public:
    explicit BoxCloser(QMessageBox::StandardButton answer = QMessageBox::NoButton) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text().toStdString());
                if (QAbstractButton* button = box->button(answer))
                    button->click();
                else
                    box->accept();
            }
        });
        timer_.start();
    }
    size_t count() const { return texts.size(); }
    std::vector<std::string> texts;

private:
    QTimer timer_;
};
