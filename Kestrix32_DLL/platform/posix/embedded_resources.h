// The resources that the build embeds in the Linux library: a table written
// by res/generate_images.cmake.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx::platform {

struct sEmbeddedResource {
    std::uint16_t number;
    const unsigned char* data;
    std::size_t size;
};

extern const sEmbeddedResource kEmbeddedResources[];
extern const std::size_t kEmbeddedResourceCount;

}  // namespace kx::platform
