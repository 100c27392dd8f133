// The core tests' entry point: like the front ends, it owns the one
// application object for the process's whole life.
#include <gtest/gtest.h>

#include "app/main_app.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    kelto::CMainApp app;
    return RUN_ALL_TESTS();
}
