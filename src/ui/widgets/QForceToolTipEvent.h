// A tool-tip event sent on demand (an information button showing its tip at once). The editor window's
// tool-tip filter always lets it pass, even while tool hints are switched off.
#pragma once

#include <QEvent>
#include <QHelpEvent>
#include <QPoint>

class QForceToolTipEvent : public QHelpEvent {
public:
    QForceToolTipEvent(const QPoint& pos, const QPoint& globalPos)
        : QHelpEvent(QEvent::ToolTip, pos, globalPos) {}
};
