// A simulated device's endpoint as a test makes it for the library's
// catalog, without a simulator: on Linux a symlink to a file (the catalog
// needs it to resolve, the in-use test to open and lock it); on Windows a
// single-instance named pipe that listens. Test support only; the system
// code lives in support/<system>/.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace kxtest {

class cCatalogEndpoint {
public:
    // The endpoint of `serial`, made in `folder` where the system's kind
    // of endpoint is a file.
    static std::unique_ptr<cCatalogEndpoint> Create(const std::filesystem::path& folder, const std::string& serial);
    virtual ~cCatalogEndpoint() = default;

    virtual std::filesystem::path Path() const = 0;
    // Holds the device as the device port does, so the catalog finds it in
    // use; true when it could.
    virtual bool Hold() = 0;
    // Lets it go (and, for a pipe, listens again as a simulator does).
    virtual void Release() = 0;
};

}  // namespace kxtest
