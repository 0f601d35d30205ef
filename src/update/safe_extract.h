#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tambo::update {

// Bounds against an archive that would fill the disk.
struct ExtractionLimits {
    std::size_t maxEntries = 100000;
    std::int64_t maxTotalBytes = 4LL * 1024 * 1024 * 1024;  // uncompressed, counted as written
};

// Extracts the whole archive (any format and filter libarchive reads, RAR among them) into a new
// folder made inside parentFolder and returns that folder. Only plain files and folders under
// relative names are accepted: an absolute name, a ".." component, a symbolic or hard link, a
// device, fifo or socket, too many entries or too many bytes refuse the whole archive, as does
// any libarchive error. On failure nothing of the extraction remains.
bool ExtractArchive(const std::filesystem::path& archive, const std::filesystem::path& parentFolder,
                    const ExtractionLimits& limits, std::filesystem::path& extracted, std::string& error);

// Moves the files of the tree `from` into `into`, replacing files of the same name and making
// folders as needed, then removes `from`. Everything in the way (a folder where a file goes, a
// file or a link where a folder goes) is found before the first move, so the moves are only
// renames inside one file system, which do not fail halfway for reasons of content.
bool MergeTree(const std::filesystem::path& from, const std::filesystem::path& into, std::string& error);

}  // namespace tambo::update
