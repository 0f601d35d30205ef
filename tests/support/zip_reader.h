/*
 * Loads a whole zip into memory so that a test can compare names and contents, and turns failures
 * to open, stat or read into test failures while keeping the entries it could read.
 */
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <string>

namespace tambo::testing {

// Name -> content of every entry, read back through libzip; empty with a failure when the
// archive does not open.
inline std::map<std::string, std::string> ReadZip(const std::filesystem::path& zipPath) {
    std::map<std::string, std::string> entries;
    int code = 0;
    // ZIP_CHECKCONS makes the open itself fail on an archive whose headers contradict each other.
    zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (z == nullptr) {
        ADD_FAILURE() << "cannot open " << zipPath << " (libzip error " << code << ")";
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
            ADD_FAILURE() << "cannot stat entry " << i;
            continue;
        }
        zip_file_t* f = zip_fopen(z, st.name, 0);
        if (f == nullptr) {
            ADD_FAILURE() << "cannot open entry " << st.name;
            continue;
        }
        // The buffer takes its size from the entry's header, so the read below must return exactly
        // that many bytes.
        std::string content(static_cast<size_t>(st.size), '\0');
        const zip_int64_t n = zip_fread(f, content.data(), st.size);
        EXPECT_EQ(n, static_cast<zip_int64_t>(st.size)) << st.name;
        zip_fclose(f);
        entries[st.name] = content;
    }
    // Frees the handle without writing anything to the archive.
    zip_discard(z);
    return entries;
}

}  // namespace tambo::testing
