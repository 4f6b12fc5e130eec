#include "ui/widgets/FlatGroupBox.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/widgets/ApplicationStylist.h"

// --- FlatGroupBox --------------------------------------------------------------------------------------

FlatGroupBox::FlatGroupBox(QWidget* parent) : QWidget(parent) {
    updateMargins();
    takeColors();
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this, &FlatGroupBox::onStylistStyleChanged);
}

void FlatGroupBox::setTitle(const QString& title) {
    title_ = title;
    updateMargins();
    updateGeometry();
    update();
}

void FlatGroupBox::updateMargins() {
    // The contents start below the title line; untitled, below the two lines.
    if (title_.isEmpty())
        setContentsMargins(0, 2, 0, 0);
    else
        setContentsMargins(0, fontMetrics().height(), 0, 0);
}

void FlatGroupBox::takeColors() {
    const QPalette& widgetPalette = palette();
    if (const ApplicationStylist* stylist = applicationStylist()) {
        upperLineColor_ = stylist->lineDarkColor(widgetPalette);
        lowerLineColor_ = stylist->lineLightColor(widgetPalette);
    } else {
        upperLineColor_ = widgetPalette.color(QPalette::Dark);
        lowerLineColor_ = widgetPalette.color(QPalette::Light);
    }
    update();
}

void FlatGroupBox::onStylistStyleChanged() {
    takeColors();
}

bool FlatGroupBox::event(QEvent* e) {
    const bool result = QWidget::event(e);
    if (e->type() == QEvent::FontChange) updateMargins();
    return result;
}

void FlatGroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    int x = 0;
    int y = 0;
    if (!title_.isEmpty()) {
        const QFontMetrics metrics(font());
        const QPalette& pal = palette();
        if (!isEnabled() && style()->styleHint(QStyle::SH_EtchDisabledText, nullptr, this)) {
            painter.setPen(pal.color(QPalette::Light));
            painter.drawText(1, metrics.ascent() + 1, title_);
        }
        painter.setPen(pal.color(foregroundRole()));
        painter.drawText(0, metrics.ascent(), title_);
        x = metrics.horizontalAdvance(title_) + 2;
        y = metrics.height() / 2;
    }
    const int right = width();
    painter.setPen(upperLineColor_);
    painter.drawLine(x, y, right, y);
    painter.setPen(lowerLineColor_);
    painter.drawLine(x, y + 1, right, y + 1);
}

// --- ModeCommentLabel ----------------------------------------------------------------------------------

namespace Ui {

// The note's form, as the form designer lays it out.
class ModeCommentWidget {
public:
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* modeCommentLabel = nullptr;

    void setupUi(QWidget* form) {
        if (form->objectName().isEmpty()) form->setObjectName(QStringLiteral("ModeCommentWidget"));
        form->resize(269, 102);
        verticalLayout = new QVBoxLayout(form);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(10, 0, 10, 9);
        modeCommentLabel = new QLabel(form);
        modeCommentLabel->setObjectName(QStringLiteral("modeCommentLabel"));
        modeCommentLabel->setAlignment(Qt::AlignCenter);
        modeCommentLabel->setWordWrap(true);
        modeCommentLabel->setIndent(4);
        verticalLayout->addWidget(modeCommentLabel);
        retranslateUi(form);
        QMetaObject::connectSlotsByName(form);
    }

    void retranslateUi(QWidget* form) {
        form->setWindowTitle(QCoreApplication::translate("ModeCommentWidget", "Form"));
        modeCommentLabel->setText(QCoreApplication::translate(
            "ModeCommentWidget", "Example text, do not edit here: Currently working in <b>Beginner Mode</b>. "
                                 "To access extended set of "
                                 "controls switch to <b>Advanced Mode</b>."));
    }
};

} // namespace Ui

ModeCommentLabel::ModeCommentLabel(QWidget* parent) : QWidget(parent), ui(new Ui::ModeCommentWidget) {
    ui->setupUi(this);
    ui->verticalLayout->setContentsMargins(10, 0, 10, 10);
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this, &ModeCommentLabel::onStylistStyleChanged);
    connect(ui->modeCommentLabel, &QLabel::linkActivated, this,
            &ModeCommentLabel::switchToAdvancedModeRequested);
    ui->modeCommentLabel->setToolTip(tr(
        "<b>Advanced Mode</b> offers more control over noise filter and allows to give preference to higher "
        "quality vs higher speed of processing.<br><br>Switch to Advanced Mode to be able to utilize Zephra "
        "Video to its full potential."));
}

ModeCommentLabel::~ModeCommentLabel() {
    delete ui;
}

QLabel* ModeCommentLabel::label() const {
    return ui->modeCommentLabel;
}

void ModeCommentLabel::showEvent(QShowEvent* e) {
    onStylistStyleChanged();
    QWidget::showEvent(e);
}

void ModeCommentLabel::onStylistStyleChanged() {
    QPalette linkPalette = ui->modeCommentLabel->palette();
    if (const ApplicationStylist* stylist = applicationStylist()) stylist->applyLinkLabelPalette(linkPalette);
    const QString color =
        ApplicationStylist::rgbString(linkPalette.color(QPalette::Active, QPalette::WindowText));
    // The link's words stay untranslated: they name the mode as the menus do.
    const QString link = QStringLiteral("<a href=dummy ") + QStringLiteral("style=\"color: ") + color +
                         QStringLiteral("; text-decoration: none") + QStringLiteral("\">") +
                         QStringLiteral("Advanced Mode") + QStringLiteral("</a>");
    ui->modeCommentLabel->setText(
        tr("<div style=\"margin-bottom: 4px;\">Currently working in <b><nobr>Beginner "
           "Mode</nobr></b>.</div><div>For more control switch to "
           "<b><nobr>%1</nobr></b>.</div>")
            .arg(link));
}
