// The toolkit's base library and the sockets, started once for every case
// of this program (its watches, page workers, checker probes and client).
#include <gtest/gtest.h>
#include <wx/init.h>

#include "control-program/shell/control_port_client.h"

namespace {

class ToolkitEnvironment : public testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(wxInitialize());
        ASSERT_EQ(SocketsStart(), 0);
    }
    void TearDown() override {
        SocketsStop();
        wxUninitialize();
    }
};
const testing::Environment* const kToolkit = testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

}  // namespace
