// The main of every test executable: tests always run on the headless
// backend, whatever display the machine has.
#include <gtest/gtest.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    setenv("PELLAMOR_BACKEND", "headless", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
