// The row of large buttons above the noise profile page's viewer: Auto Profile, Load Profile and Auto
// Fine-Tune (an Auto Match button is built but kept hidden). GUI thread only.
#pragma once

#include "ui/editor/CommonToolbar.h"

class ProfilePage;
class QHBoxLayout;
class QSpacerItem;

namespace Ui {

// The toolbar's form, as the form designer lays it out: the buttons sit at fixed places in
// buttonsWidget until the editor window lines the visible ones up with a common width.
class profilePageToolbar {
public:
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* buttonsWidget = nullptr;
    SquareButton* autoProfileButton = nullptr;
    SquareButton* loadProfileButton = nullptr;
    SquareButton* autoMatchButton = nullptr;
    SquareButton* autoFineTuneButton = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);
};

} // namespace Ui

class ProfilePageToolbar : public CommonToolbar, public Ui::profilePageToolbar {
    Q_OBJECT

public:
    // Smallest selection side Auto Profile accepts.
    static constexpr int kAutoProfileMinSide = 32;

    explicit ProfilePageToolbar(QWidget* parent);
    ~ProfilePageToolbar() override;

    // Connects the buttons to the page (set in `page` by then); once.
    void connectFormSignals() override;
    // buttonsWidget, whose visible buttons the editor window lines up.
    QWidget* primaryWidget() override;

    // The profile page; null until connectFormSignals.
    ProfilePage* profilePage = nullptr;

public Q_SLOTS:
    void updateControlsState() override;
};
