// The attached devices as the library lists them (PassThruGetNextTorvane),
// and an open device that is closed again on every way out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "passthru_api.h"

namespace kxtool {

struct sListedDevice {
    std::string name;     // display name without the in-use mark: "RAXO #000123"
    std::string address;  // instance ID: "USB\VID_3A7C&PID_0432\SIMRAXO010001230"
    bool inUse = false;   // the library listed it with " (in use)"
};

// Starts the walk afresh and returns every device of it. Throws
// cPassThruFailure.
std::vector<sListedDevice> ListDevices(const cPassThruApi& api);

// The display name as the library gives it: "RAXO #000123 (in use)".
std::string DisplayName(const sListedDevice& device);

// A device opened with PassThruOpen; closed by Close() or, silently, when
// destroyed.
class cOpenDevice {
public:
    // pName as given, or null for the library's own choice. Throws
    // cPassThruFailure.
    cOpenDevice(const cPassThruApi& api, const char* name);
    ~cOpenDevice();
    cOpenDevice(const cOpenDevice&) = delete;
    cOpenDevice& operator=(const cOpenDevice&) = delete;

    std::uint32_t Id() const { return m_id; }
    // Throws cPassThruFailure.
    void Close();

private:
    const cPassThruApi& m_api;
    std::uint32_t m_id = 0;
    bool m_open = false;
};

}  // namespace kxtool
