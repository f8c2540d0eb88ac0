// The fixture of the device catalog tests: a settings root of the test's
// own whose simulator folder the tests announce devices in, as the
// simulator does (an announcement file and an endpoint).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "catalog_endpoint.h"
#include "platform/simulator_folder.h"
#include "scratch_folder.h"
#include "test_settings.h"
#include "wformat.h"

namespace kxtest {

namespace fs = std::filesystem;

inline std::wstring SimInstanceId(const std::string& serial) { return L"USB\\VID_3A7C&PID_0432\\" + kx::Widen(serial); }

class DeviceCatalog : public ::testing::Test {
protected:
    void SetUp() override {
        m_scratch = std::make_unique<cScratchFolder>("kxdc");
        m_root = m_scratch->Path();
        m_settings = std::make_unique<cTestSettings>(m_root);
        m_folder = m_settings->Folder();
        ASSERT_TRUE(kx::platform::PrepareSimulatorFolder(m_folder));
        ASSERT_EQ(fs::path(kx::platform::SimulatorFolder()), m_folder);
    }
    void TearDown() override {
        m_settings.reset();
        m_scratch.reset();
    }
    std::unique_ptr<cCatalogEndpoint> Endpoint(const std::string& serial) {
        return cCatalogEndpoint::Create(m_folder, serial);
    }

    // Writes (again) the announcement of `serial`, as the simulator does:
    // a temporary file renamed into place.
    void Announce(const std::string& serial, const std::unique_ptr<cCatalogEndpoint>& endpoint,
                  const std::string& instanceSerial = "") {
        const std::string id = "USB\\\\VID_3A7C&PID_0432\\\\" + (instanceSerial.empty() ? serial : instanceSerial);
        std::string path = endpoint->Path().u8string();
        std::string escaped;
        for (char c : path) {
            if (c == '\\') escaped += '\\';
            escaped += c;
        }
        const fs::path tmp = m_folder / (serial + ".json.tmp");
        std::ofstream(tmp) << "{ \"instance_id\": \"" << id << "\", \"serial\": \"" << serial << "\", \"path\": \""
                           << escaped << "\", \"pid\": 1 }\n";
        fs::rename(tmp, m_folder / (serial + ".json"));
    }
    void Withdraw(const std::string& serial) { fs::remove(m_folder / (serial + ".json")); }

    std::unique_ptr<cScratchFolder> m_scratch;
    std::unique_ptr<cTestSettings> m_settings;
    fs::path m_root, m_folder;
};

}  // namespace kxtest
