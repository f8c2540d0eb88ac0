// Module resources on Linux: the table that the build embeds.
#include "platform/posix/embedded_resources.h"
#include "platform/resources.h"
#include "wformat.h"

namespace kx::platform {

sModuleResource LoadModuleResource(std::uint16_t number, std::vector<std::wstring>& failures) {
    for (std::size_t i = 0; i < kEmbeddedResourceCount; ++i) {
        const sEmbeddedResource& r = kEmbeddedResources[i];
        if (r.number == number) return sModuleResource{r.data, static_cast<std::uint32_t>(r.size)};
    }
    failures.push_back(wformat(L"resource %u is not embedded in this library", static_cast<unsigned>(number)));
    return {};
}

}  // namespace kx::platform
