/*
 * Checks a font's header and table directory against the size of the buffer before a font loader
 * sees it. Each step proves the bytes that the next one reads are present; the contents of the
 * tables are not examined.
 */
#include "SfntCheck.h"

#include <cstdint>

namespace
{
constexpr std::size_t offsetTableSize = 12;
constexpr std::size_t tableRecordSize = 16;

std::uint32_t readBigEndian32(const unsigned char* bytes) noexcept
{
    // Widening before the shift matters: a first byte of 0x80 or more shifted by 24 would not fit
    // a signed int.
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

std::uint32_t readBigEndian16(const unsigned char* bytes) noexcept
{
    return (static_cast<std::uint32_t>(bytes[0]) << 8) | static_cast<std::uint32_t>(bytes[1]);
}

bool isSfntVersion(std::uint32_t tag) noexcept
{
    return tag == 0x00010000u || tag == 0x4f54544fu /* OTTO */ || tag == 0x74727565u /* true */;
}
} // namespace

bool isCompleteSfnt(const void* data, std::size_t size) noexcept
{
    if (data == nullptr || size < offsetTableSize)
        return false;

    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!isSfntVersion(readBigEndian32(bytes)))
        return false;

    const std::size_t tableCount = readBigEndian16(bytes + 4);
    // The count is at most 65535, so the directory size stays near one megabyte and cannot
    // overflow.
    if (tableCount == 0 || offsetTableSize + tableCount * tableRecordSize > size)
        return false;

    for (std::size_t table = 0; table < tableCount; ++table)
    {
        const auto* record = bytes + offsetTableSize + table * tableRecordSize;
        // Held in 64 bits so that adding two 32-bit values cannot wrap to a small sum and pass the
        // test.
        const std::uint64_t offset = readBigEndian32(record + 8);
        const std::uint64_t length = readBigEndian32(record + 12);
        if (offset + length > size)
            return false;
    }
    return true;
}
