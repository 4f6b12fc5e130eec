// The widget tests need one toolkit application for the whole run. The platform comes from the
// environment (the windowless one when none is named there, so that the tests run without a display);
// the DPI from "--widget-dpi=N" (the test runs pass 96 and 144), else from QT_FONT_DPI as it is; the
// font has the editor's size.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>

#include "ui/widgets/ApplicationStylist.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS(); // listing needs no application
    constexpr const char* kDpiArgument = "--widget-dpi=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kDpiArgument, std::strlen(kDpiArgument)) == 0)
            qputenv("QT_FONT_DPI", argv[i] + std::strlen(kDpiArgument));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    applyEditorFont(); // as the editor's stylist does
    return RUN_ALL_TESTS();
}
