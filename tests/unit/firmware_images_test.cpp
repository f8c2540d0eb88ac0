// The two board images the library carries: found in the library's module,
// with the header the device and the simulator read.
#include <gtest/gtest.h>

#include <cstring>

#include "firmware/carried_images.h"
#include "firmware/image_access.h"
#include "firmware/image_header.h"

using namespace kx::firmware;
using kx::vexa::cByteSpan;

namespace {

// Holds the two carried board images to one set of expectations: LoadBoardImage finds the bytes by
// image id, sImageHeader::Read decodes the 108 bytes in front, and ImageCrc32 covers the body
// behind them. The table rows give what the header must say, and further tests feed unknown ids
// and handmade headers through the same functions.
struct sImageCase {
    std::uint32_t imageId;
    std::uint16_t kind;
    std::uint32_t version;
    const char* name;
    std::uint32_t crc;
};

const sImageCase kImages[] = {
    {kFirmwareImageId, eImageKindFirmware, 0x01020200, "RAXO Firmware", kCarriedFirmwareCrc},
    {kBootloaderImageId, eImageKindBootloader, 0x01010800, "RAXO Bootloader", kCarriedBootloaderCrc},
};

}  // namespace

TEST(CarriedImages, EachImageHasItsHeaderAndAnIntactBody) {
    EXPECT_EQ(kCarriedFirmwareVersion, 0x01020200u);
    EXPECT_EQ(kCarriedBootloaderVersion, 0x01010800u);
    for (const sImageCase& c : kImages) {
        SCOPED_TRACE(c.name);
        const sLoadedImage image = LoadBoardImage(c.imageId);
        ASSERT_NE(image.data, nullptr);
        // Strictly greater, so there is at least one body byte and the subtraction further down
        // cannot wrap.
        ASSERT_GT(image.size, kImageHeaderSize);
        EXPECT_EQ(image.HeaderSize(), kImageHeaderSize);
        EXPECT_EQ(image.Crc(), c.crc);

        const auto header = sImageHeader::Read(image.Bytes());
        ASSERT_TRUE(header);
        EXPECT_EQ(header->headerSize, kImageHeaderSize);
        EXPECT_EQ(header->kind, c.kind);
        EXPECT_EQ(header->boardType, 7);
        EXPECT_EQ(header->version, c.version);
        EXPECT_EQ(header->name, c.name);
        EXPECT_EQ(header->crc, c.crc);
        EXPECT_EQ(header->bodySize, image.size - kImageHeaderSize);
        // The body CRC covers just the bytes behind the header, so header fields can change
        // without affecting it.
        EXPECT_EQ(header->bodyCrc, ImageCrc32(cByteSpan(image.data + kImageHeaderSize, header->bodySize)));
        // The name field is zero-padded to its 64 bytes.
        for (std::size_t i = 12 + std::strlen(c.name); i < 76; ++i) EXPECT_EQ(image.data[i], 0) << i;

        // Loading again gives the same bytes in place: nothing is copied.
        EXPECT_EQ(LoadBoardImage(c.imageId).data, image.data);
    }
}

TEST(CarriedImages, AnIdOtherThanZeroOrOneSelectsNoImage) {
    EXPECT_EQ(ImageResource(kFirmwareImageId), 5005);
    EXPECT_EQ(ImageResource(kBootloaderImageId), 5006);
    // 5005 is the firmware's resource number, not an image id, and must select nothing.
    for (std::uint32_t id : {2u, 5005u, 0xFFFFFFFFu}) {
        const sLoadedImage image = LoadBoardImage(id);
        EXPECT_EQ(image.size, 0u) << id;
        // With no data behind the image, these two have to answer zero without reading a header.
        EXPECT_EQ(image.HeaderSize(), 0u);
        EXPECT_EQ(image.Crc(), 0u);
    }
}

TEST(ImageHeader, NeedsAll108BytesAndReadsTheNameToItsFirstZero) {
    std::uint8_t bytes[kImageHeaderSize] = {};
    bytes[0] = 108;
    bytes[4] = 2;
    bytes[6] = 7;
    // A name that fills all 64 bytes stops at the CRC field.
    std::memset(bytes + 12, 'A', 64);
    // The CRC is little-endian: bytes 78 00 00 12 read as 0x12000078. Its first byte is not zero,
    // so a name read past its 64 bytes would grow longer and fail the comparison.
    bytes[76] = 0x78;
    bytes[79] = 0x12;
    EXPECT_FALSE(sImageHeader::Read(cByteSpan(bytes, kImageHeaderSize - 1)));
    const auto header = sImageHeader::Read(cByteSpan(bytes, kImageHeaderSize));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->name, std::string(64, 'A'));
    EXPECT_EQ(header->crc, 0x12000078u);
}

TEST(ImageHeader, Crc32IsTheIeeeCrc) {
    const char* check = "123456789";
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ(ImageCrc32(cByteSpan(reinterpret_cast<const std::uint8_t*>(check), 9)), 0xCBF43926u);
    EXPECT_EQ(ImageCrc32(cByteSpan()), 0u);
}
