// The window's tests run under Qt's offscreen platform, chosen here before the
// application object exists, so that listing the tests needs no display.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <QApplication>

#include "ui/application.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's file dialog keeps its history in the user's settings; the tests
    // keep theirs in a folder of their own.
    std::string home = (std::filesystem::temp_directory_path() / "brevlan-ui-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr) {
        return 2;
    }
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);

    testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    brevlan::InitializeApplication();
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
