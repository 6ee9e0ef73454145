#include "FullTestSupport.h"

#include "ArrayDMLThreadUnit.h"

namespace rvfull {

bool BulkDone() { return ArrayDMLThread == nullptr || ArrayDMLThread->Finished(); }

namespace {

class ProgramStartUp : public ::testing::Environment {
public:
    void SetUp() override
    {
        Server().useAsProgramServer();
        Application->CreateForm(Form1);
        Application->CreateForm(DataModule1);
        Form1->show();
    }
};
const auto* const kStartUp = ::testing::AddGlobalTestEnvironment(new ProgramStartUp);

}  // namespace
}  // namespace rvfull
