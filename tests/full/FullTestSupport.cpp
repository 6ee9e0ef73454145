#include "FullTestSupport.h"

#include "ArrayDMLThreadUnit.h"
#include "ProgramStartUp.h"

namespace rvfull {

bool BulkDone() { return ArrayDMLThread == nullptr || ArrayDMLThread->Finished(); }

namespace {

// The program's own start-up, once per test process, against the test run's server.
const auto* const kStartUp = rvgui::StartUp(Form1, DataModule1);

}  // namespace
}  // namespace rvfull
