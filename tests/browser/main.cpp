/*
 * Runs the three browser test classes under the shared Qt test runner.
 */
#include "BrowserTests.h"
#include "tests/support/QtTestMain.h"

int main(int argc, char** argv) {
    return testsupport::runQtTests<TreeNodeTests, ImageAndTextCellTests, FileBrowserViewTests>(argc, argv);
}
