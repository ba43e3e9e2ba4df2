/*
 * Runs the resource tree tests and the application tree tests through one shared Qt test entry
 * point.
 */
#include "TreeTests.h"
#include "tests/support/QtTestMain.h"

int main(int argc, char** argv) { return testsupport::runQtTests<ResourcesTreeTests, AppTreeTests>(argc, argv); }
