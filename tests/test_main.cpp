// The core tests' entry point: like the front ends, it owns the one
// application object for the process's whole life.
#include <gtest/gtest.h>

#include "app/main_app.h"
#include "base/text_table.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    kelto::CMainApp app;
    // The texts a front end starts with before any language is loaded.
    kelto::TextTable().SetBuiltInTexts();
    return RUN_ALL_TESTS();
}
