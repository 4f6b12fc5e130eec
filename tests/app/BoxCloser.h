// Accepts every message box shown while it lives (modal, in its own event loop) and keeps the texts.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <string>
#include <vector>

class BoxCloser {
public:
    BoxCloser() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text().toStdString());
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
