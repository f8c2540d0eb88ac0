// The work of the device-level vendor exports: walking the attached devices,
// the details document of one device, and bringing a device's firmware up
// to date. Each runs inside its export's call frame and raises the library's
// exceptions.
//
// Library-wide state: the enumeration list, its position and whether a walk
// was started are shared by every thread and guarded by one lock, so
// concurrent walkers each get whole entries and never the same one twice.
// The texts handed out by pointer (the device name, its address, the details
// document) are kept per calling thread: a pointer stays valid until the same
// thread makes the same call again, whatever other threads do.
#pragma once

#include <cstdint>

#include "j2534.h"

namespace kx::api {

// PassThruGetNextTorvane after its frame's entry line.
std::int32_t GetNextTorvane(char** pName, std::uint32_t* pVersion, char** pAddress);
// PassThruReadDetails after its argument checks: the document of the named
// device, its address stored in `*szDetails`.
void ReadDetails(const char* pName, const char** szDetails);
// PassThruFirmwareUpdate after its argument checks: the update run in check
// mode 1 with the application's callback and context.
void FirmwareUpdate(const char* pName, KX_PROGRESS_CALLBACK callback, std::uint32_t context);

}  // namespace kx::api
