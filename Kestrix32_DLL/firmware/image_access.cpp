/*
 * Maps image ids to the module's resources and gives access to their bytes in place, with the CRC
 * read from the image's header.
 */
#include "firmware/image_access.h"

#include <string>
#include <vector>

#include "diag/log.h"
#include "firmware/image_header.h"
#include "platform/resources.h"

namespace kx::firmware {

std::uint32_t sLoadedImage::Crc() const {
    auto header = sImageHeader::Read(Bytes());
    return header ? header->crc : 0;
}

std::uint16_t ImageResource(std::uint32_t imageId) {
    switch (imageId) {
        case kFirmwareImageId: return kFirmwareResource;
        case kBootloaderImageId: return kBootloaderResource;
        // Resource 0 means none, whereas image id 0 is a real id, the bootloader's.
        default: return 0;
    }
}

sLoadedImage LoadBoardImage(std::uint32_t imageId) {
    std::vector<std::wstring> failures;
    platform::sModuleResource resource = platform::LoadModuleResource(ImageResource(imageId), failures);
    // Failures are only logged; the caller recognises them by the size.
    for (const std::wstring& failure : failures) Log().Line(L"   %s", failure);
    return sLoadedImage{resource.data, resource.size};
}

}  // namespace kx::firmware
