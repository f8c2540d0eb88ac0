// A folder of the test's own below the temp directory, made under a fresh
// name (as mkdtemp does: the create succeeds only for a name nobody has), so
// that two runs on one machine never share or wipe each other's files.
// Removed with everything in it when the object goes. Test support only.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace kxtest {

class cScratchFolder {
public:
    // `prefix` keeps the path short: endpoint paths below it are limited.
    explicit cScratchFolder(const std::string& prefix = "kx") {
        static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::random_device seed;
        std::mt19937 pick(seed());
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        for (int tries = 0; tries < 100; ++tries) {
            std::string name = prefix + "-";
            for (int i = 0; i < 8; ++i) name += kDigits[pick() % 36];
            std::error_code ec;
            if (std::filesystem::create_directory(base / name, ec)) {
                m_path = base / name;
                return;
            }
        }
        throw std::runtime_error("cannot make a scratch folder in " + base.string());
    }
    ~cScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    cScratchFolder(const cScratchFolder&) = delete;
    cScratchFolder& operator=(const cScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& leaf) const { return m_path / leaf; }

private:
    std::filesystem::path m_path;
};

}  // namespace kxtest
