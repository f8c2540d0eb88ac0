// The announcement folder both sides take from the platform layer.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/simulator_folder.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;


// Checks the per-user default folder and which folders the platform layer accepts for
// announcements, using real folders in a scratch area.
TEST(SimFolder, DefaultsToAKxsimFolderOfTheUser) {
    const fs::path folder = kx::platform::SimulatorFolder();
    EXPECT_FALSE(folder.empty());
    const std::string leaf = folder.filename().string();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "kxsim" itself or "kxsim-" with a suffix.
    EXPECT_TRUE(leaf == "kxsim" || leaf.rfind("kxsim-", 0) == 0) << folder;
}

TEST(SimFolder, PreparedFoldersAreTrustedOthersWritableOnesAreNot) {
    const kxtest::cScratchFolder scratch("kxsf");
    auto Scratch = [&](const char* name) { return scratch / name; };
    const fs::path folder = Scratch("prepared");
    // Asking about a missing folder does not create it; that is left to PrepareSimulatorFolder.
    EXPECT_FALSE(kx::platform::SimulatorFolderTrusted(folder)) << "missing";
    ASSERT_TRUE(kx::platform::PrepareSimulatorFolder(folder));
    EXPECT_TRUE(kx::platform::SimulatorFolderTrusted(folder));
    EXPECT_TRUE(kx::platform::PrepareSimulatorFolder(folder)) << "an existing trusted folder";
    std::error_code ec;
#ifndef _WIN32
    // Only Linux keeps other users out by the folder's mode.
    fs::permissions(folder, fs::perms::others_write | fs::perms::group_write, fs::perm_options::add, ec);
    ASSERT_FALSE(ec);
    EXPECT_FALSE(kx::platform::SimulatorFolderTrusted(folder)) << "writable by others";
    // An existing folder with a wrong mode is refused, not repaired.
    EXPECT_FALSE(kx::platform::PrepareSimulatorFolder(folder));
    const fs::path link = Scratch("a-link");
    fs::create_directory_symlink(folder, link, ec);
    ASSERT_FALSE(ec);
    EXPECT_FALSE(kx::platform::SimulatorFolderTrusted(link)) << "a symlink";
#endif
    const fs::path file = Scratch("a-file");
    { std::ofstream(file.string()) << "x"; }
    EXPECT_FALSE(kx::platform::SimulatorFolderTrusted(file));
    // Preparing must also fail when a plain file already has the name.
    EXPECT_FALSE(kx::platform::PrepareSimulatorFolder(file));
}

}  // namespace
