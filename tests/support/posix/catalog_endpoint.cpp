/*
 * Plays a device's tty with a plain file and a symlink to it, both created in the given folder.
 * Hold opens the file through the link and takes an exclusive lock, which lasts until Release
 * closes the descriptor.
 */
#include "catalog_endpoint.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>

namespace kxtest {

namespace {

class cLinkEndpoint final : public cCatalogEndpoint {
public:
    cLinkEndpoint(const std::filesystem::path& folder, const std::string& serial)
        : m_target(folder / (serial + ".target")), m_path(folder / (serial + ".tty")) {
        std::ofstream(m_target) << "pty stand-in\n";
        std::filesystem::create_symlink(m_target, m_path);
    }
    ~cLinkEndpoint() override {
        Release();
        std::error_code ec;
        // The error_code overloads report failure without throwing, which a destructor must not
        // do.
        std::filesystem::remove(m_path, ec);
        std::filesystem::remove(m_target, ec);
    }
    std::filesystem::path Path() const override { return m_path; }
    bool Hold() override {
        m_fd = ::open(m_path.c_str(), O_RDWR);
        // LOCK_NB returns false at once if the lock is taken. The descriptor then stays open until
        // Release.
        return m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    void Release() override {
        if (m_fd >= 0) ::close(m_fd);
        // Makes a second Release, such as the destructor's, do nothing.
        m_fd = -1;
    }

private:
    std::filesystem::path m_target;
    std::filesystem::path m_path;
    int m_fd = -1;
};

}  // namespace

std::unique_ptr<cCatalogEndpoint> cCatalogEndpoint::Create(const std::filesystem::path& folder,
                                                           const std::string& serial) {
    return std::make_unique<cLinkEndpoint>(folder, serial);
}

}  // namespace kxtest
