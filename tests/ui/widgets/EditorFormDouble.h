// An editor window for tests of what follows it: the pure operations do nothing, and the calls the
// base makes into the concrete window are recorded.
#pragma once

#include <QString>
#include <QStringList>

#include "ui/widgets/BaseFiltrationTaskEditorForm.h"

// Stands in for a concrete editor window: the base's pure operations return fixed values or do
// nothing, and only setTitleSuffix, showView and updateMainMenuItemsState leave a trace.
class EditorFormDouble : public BaseFiltrationTaskEditorForm {
public:
    // No parent widget is passed, so the test owns the window on its stack.
    explicit EditorFormDouble(ZITask* task) : BaseFiltrationTaskEditorForm(nullptr, task, 0) {}
    // Public so tests can append their own signal records to the same list, which keeps one
    // ordered log of base calls and signals.
    QStringList calls;

    // An empty title keeps the title steps from adding anything beyond the recorded suffix.
    QString composeWindowTitle() override { return QString(); }
    void setTitleSuffix(const QString& text, int value) override {
        calls << QStringLiteral("suffix(%1,%2)").arg(text).arg(value);
    }
    // Always 0, so nothing the base derives from the current view changes between tests.
    int currentViewIndex() override { return 0; }
    void showView(int viewIndex) override { calls << QStringLiteral("showView(%1)").arg(viewIndex); }
    bool isCurrentPage(const CommonEditorPage*) override { return false; }
    ZoomView* currentZoomView() override { return nullptr; }
    void setAlwaysAskScanType(bool) override {}
    int estimatedFrameRatePercent() override { return 100; }
    int requiredRadiusForDustAndScratches(const FilterSettings&) override { return 0; }
    int requiredRadiusForSlowShutter(const FilterSettings&) override { return 0; }
    int sidePanelGlobalLeft() override { return 0; }
    void toggleNavigator() override {}
    void onNavigatorPositionChangedFromMenu() override {}
    void onNavigatorPositionChangedFromNavigator() override {}

protected:
    // Recorded as "menu" so tests can see where the menu update falls among setTask's steps.
    void updateMainMenuItemsState() override { calls << QStringLiteral("menu"); }
};
