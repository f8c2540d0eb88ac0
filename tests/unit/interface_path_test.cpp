// The device instance ID read back from a device interface path, as the
// arrival handlers do where the system cannot open the interface by its
// path; and the comparison without regard to case that goes with it.
#include <gtest/gtest.h>

#include <string>

#include "platform/interface_path.h"

namespace {

using kx::platform::InstanceIdFromInterfacePath;
using kx::platform::SameInstanceIdIgnoringCase;

TEST(InterfacePath, InstanceIdFromItsLayout) {
    struct sCase {
        const wchar_t* path;
        const wchar_t* instanceId;  // empty: not a path of the layout
    };
    const sCase cases[] = {
        {L"\\\\?\\usb#vid_3a7c&pid_0432#simraxo010001230#{8c1f3a52-6b0e-4d7b-9a55-3e2c6f1d0a41}",
         L"usb\\vid_3a7c&pid_0432\\simraxo010001230"},
        {L"\\\\?\\USB#VID_3A7C&PID_0432#ABCDEFGH00007770#{8C1F3A52-6B0E-4D7B-9A55-3E2C6F1D0A41}",
         L"USB\\VID_3A7C&PID_0432\\ABCDEFGH00007770"},
        // A composite device's interface: four parts.
        {L"\\\\?\\usb#vid_3a7c&pid_0432&mi_00#7&1a2b3c&0&0000#{8c1f3a52-6b0e-4d7b-9a55-3e2c6f1d0a41}",
         L"usb\\vid_3a7c&pid_0432&mi_00\\7&1a2b3c&0&0000"},
        {L"\\\\?\\usb#vid_3a7c&pid_0432#x#{g}", L"usb\\vid_3a7c&pid_0432\\x"},
        // Not of the layout.
        {L"", L""},
        {L"\\\\.\\pipe\\kxsim-SIMRAXO010001230", L""},
        {L"usb#vid_3a7c&pid_0432#simraxo010001230#{guid}", L""},
        {L"\\\\?\\usb#vid_3a7c&pid_0432#simraxo010001230", L""},
        {L"\\\\?\\usb#vid_3a7c&pid_0432#simraxo010001230#{guid", L""},
        {L"\\\\?\\#{guid}", L""},
        {L"\\\\?\\#usb#{guid}", L""},
        {L"\\\\?\\usb##{guid}", L""},
    };
    for (const sCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(InstanceIdFromInterfacePath(c.path), c.instanceId);
    }
}

TEST(InterfacePath, InstanceIdsCompareWithoutCase) {
    const std::wstring id = L"USB\\VID_3A7C&PID_0432\\SIMRAXO010001230";
    EXPECT_TRUE(SameInstanceIdIgnoringCase(id, L"usb\\vid_3a7c&pid_0432\\simraxo010001230"));
    EXPECT_TRUE(SameInstanceIdIgnoringCase(id, id));
    EXPECT_FALSE(SameInstanceIdIgnoringCase(id, L"usb\\vid_3a7c&pid_0432\\simraxo010001231"));
    EXPECT_FALSE(SameInstanceIdIgnoringCase(id, L"usb\\vid_3a7c&pid_0432\\simraxo01000123"));
    EXPECT_FALSE(SameInstanceIdIgnoringCase(id, L"usb#vid_3a7c&pid_0432#simraxo010001230"));
}

}  // namespace
