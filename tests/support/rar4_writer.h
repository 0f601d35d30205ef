#pragma once

// RAR 4 archives for the tests: Debian has no RAR writer and libarchive only reads RAR. Entries
// are stored (method 0x30, no compression) under a Unix host, so names, modes and links are
// exactly what the test gives; header and data checksums are real, so a reader checks them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tambo::testing {

struct Rar4Entry {
    enum class Kind { File, Folder, Symlink };

    std::string name;   // as stored: "/" or "\" separators, nothing cleaned
    std::string bytes;  // the file's content, or a link's target
    Kind kind = Kind::File;
    unsigned mode = 0644;  // permission bits
};

inline std::uint32_t Crc32(std::string_view bytes, std::uint32_t crc = 0) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (const char b : bytes) {
        crc = table[(crc ^ static_cast<unsigned char>(b)) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

namespace rar4 {

inline void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

inline void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A block: its CRC (low 16 bits of the CRC32 of everything after the CRC field), then the rest.
inline std::string Block(const std::string& afterCrc) {
    std::string block;
    Put16(block, Crc32(afterCrc) & 0xFFFF);
    return block + afterCrc;
}

inline std::string FileBlock(const Rar4Entry& entry) {
    constexpr std::uint32_t kLongBlock = 0x8000;
    constexpr std::uint32_t kFolderFlags = 0x00E0;
    constexpr std::uint32_t kUnixHost = 3;
    constexpr std::uint32_t kStored = 0x30;
    constexpr std::uint32_t kDosTime =
        (44u << 25) | (1u << 21) | (15u << 16) | (12u << 11);  // 2024-01-15 12:00
    std::uint32_t type = 0100000;
    if (entry.kind == Rar4Entry::Kind::Folder) {
        type = 0040000;
    } else if (entry.kind == Rar4Entry::Kind::Symlink) {
        type = 0120000;
    }
    const std::string& data = entry.kind == Rar4Entry::Kind::Folder ? std::string() : entry.bytes;
    std::string header;
    header += static_cast<char>(0x74);
    Put16(header, kLongBlock | (entry.kind == Rar4Entry::Kind::Folder ? kFolderFlags : 0));
    Put16(header, static_cast<std::uint32_t>(32 + entry.name.size()));
    Put32(header, static_cast<std::uint32_t>(data.size()));  // packed
    Put32(header, static_cast<std::uint32_t>(data.size()));  // unpacked
    header += static_cast<char>(kUnixHost);
    Put32(header, Crc32(data));
    Put32(header, kDosTime);
    header += static_cast<char>(20);  // version needed: 2.0
    header += static_cast<char>(kStored);
    Put16(header, static_cast<std::uint32_t>(entry.name.size()));
    Put32(header, type | (entry.mode & 07777));
    header += entry.name;
    return Block(header) + data;
}

}  // namespace rar4

// The bytes of a RAR 4 archive holding the entries in order.
inline std::string MakeRar4(const std::vector<Rar4Entry>& entries) {
    std::string archive("Rar!\x1A\x07\x00", 7);
    std::string main;
    main += static_cast<char>(0x73);
    rar4::Put16(main, 0);   // flags
    rar4::Put16(main, 13);  // header size
    rar4::Put16(main, 0);   // reserved
    rar4::Put32(main, 0);
    archive += rar4::Block(main);
    for (const Rar4Entry& entry : entries) {
        archive += rar4::FileBlock(entry);
    }
    std::string end;
    end += static_cast<char>(0x7B);
    rar4::Put16(end, 0x4000);
    rar4::Put16(end, 7);
    return archive + rar4::Block(end);
}

}  // namespace tambo::testing
