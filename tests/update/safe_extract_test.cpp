// Extraction of update archives: RAR archives made by the tests' writer (and tar archives for
// the entry kinds RAR cannot hold), read by libarchive; only plain files and folders under
// relative names come out, and only whole archives.
#include "update/safe_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <vector>

#include "rar4_writer.h"
#include "temp_dir.h"

namespace tambo::update {
namespace {

namespace fs = std::filesystem;
using tambo::testing::MakeRar4;
using tambo::testing::Rar4Entry;
using tambo::testing::ReadBytes;
using tambo::testing::TempDir;
using tambo::testing::WriteBytes;
using Kind = Rar4Entry::Kind;

// One entry as libarchive reports it: name, type and perm come from the header in one initialiser,
// link and bytes are filled in afterwards.
struct ReadEntry {
    std::string name;
    mode_t type = 0;
    unsigned perm = 0;
    std::string bytes{};
    std::string link{};
};

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// What libarchive itself reads from the bytes, entry by entry; "" format on any error.
std::vector<ReadEntry> ReadWithLibarchive(const std::string& bytes, std::string& format) {
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    archive_read_support_format_all(reader.get());
    std::vector<ReadEntry> entries;
    // Cleared before the first possible return, so an early exit leaves the "" that callers take
    // as the sign of an error.
    format.clear();
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return entries;
    }
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        ReadEntry e{archive_entry_pathname(entry), archive_entry_filetype(entry), archive_entry_perm(entry)};
        // libarchive returns null for an entry that is no symbolic link, and a std::string must
        // not be assigned from null.
        e.link = archive_entry_symlink(entry) != nullptr ? archive_entry_symlink(entry) : "";
        char buffer[4096];
        la_ssize_t n = 0;
        while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0) {
            e.bytes.append(buffer, static_cast<size_t>(n));
        }
        // A read error drops the current entry and returns with the format still empty; the
        // entries before it are kept.
        if (n < 0) {
            return entries;
        }
        entries.push_back(e);
    }
    // The loop also ends on warnings and errors, so only a clean end of the archive earns a format
    // name.
    if (status == ARCHIVE_EOF) {
        format = archive_format_name(reader.get());
    }
    return entries;
}

// Write handles have their own free function, hence a second deleter beside ArchiveFree.
struct ArchiveWriteFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

// A tar archive with a hard link, a fifo or a device: kinds a RAR archive does not hold.
std::string TarWith(const std::string& name, mode_t type, const std::string& hardlinkTo = "") {
    std::unique_ptr<archive, ArchiveWriteFree> writer(archive_write_new());
    archive_write_set_format_pax_restricted(writer.get());
    std::string bytes(64 * 1024, '\0');
    size_t used = 0;
    archive_write_open_memory(writer.get(), bytes.data(), bytes.size(), &used);
    const auto add = [&](const std::string& path, mode_t kind, const std::string& link,
                         const std::string& data) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, path.c_str());
        archive_entry_set_filetype(entry, kind);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        // The link target makes the entry a hard link, not its type: the hard link case passes
        // AE_IFREG. Such an entry carries no data, so its size is 0.
        if (!link.empty()) {
            archive_entry_set_hardlink(entry, link.c_str());
            archive_entry_set_size(entry, 0);
        }
        archive_write_header(writer.get(), entry);
        archive_write_data(writer.get(), data.data(), data.size());
        archive_entry_free(entry);
    };
    // A harmless entry goes first, so refusing the archive also means removing something that was
    // fine by itself.
    add("ok.txt", AE_IFREG, "", "fine");
    add(name, type, hardlinkTo, "");
    archive_write_close(writer.get());
    // Closing writes the end of the archive, so the buffer can be cut to the used length only
    // after it.
    bytes.resize(used);
    return bytes;
}

// Gives each test its own outer folder: extraction makes its folder under parent, and the merge
// tests move the result to into. Since parent lies inside into, clearing into removes parent as
// well.
class SafeExtractTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(parent);
        fs::create_directories(into);
    }

    // Extracts the bytes as an archive file in the outer folder.
    bool Extract(const std::string& bytes, fs::path& extracted, std::string& error,
                 const ExtractionLimits& limits = {}) {
        // The archive lies outside parent, so parent holds nothing but what extraction puts there;
        // its file name is also the start of the expected error texts.
        WriteBytes(dir / "archive.rar", bytes);
        return ExtractArchive(dir / "archive.rar", parent, limits, extracted, error);
    }

    // Must stay declared before parent and into, whose initialisers use it.
    TempDir dir;
    fs::path parent = dir / "DUK" / "temp";
    fs::path into = dir / "DUK";
};

// Checks the writer against an independent reader first, so that a refusal in the tests below can
// be put down to the entry and not to a malformed archive.
TEST(Rar4Writer, MakesArchivesLibarchiveReadsBackAsWritten) {
    // More than one 4096-byte buffer holds: the read loop needs at least 18 rounds to collect it.
    const std::string data(70000, 'j');
    const std::string bytes = MakeRar4({
        {"jre6", "", Kind::Folder, 0755},
        {"jre6/bin/java", data, Kind::File, 0755},
        {"DUKIntegrator.jar", "PK\x03\x04", Kind::File, 0644},
        {"link", "jre6/bin/java", Kind::Symlink, 0777},
    });
    std::string format;
    const auto entries = ReadWithLibarchive(bytes, format);
    EXPECT_EQ(format, "RAR");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "jre6");
    EXPECT_EQ(entries[0].type, static_cast<mode_t>(AE_IFDIR));
    EXPECT_EQ(entries[1].name, "jre6/bin/java");
    EXPECT_EQ(entries[1].type, static_cast<mode_t>(AE_IFREG));
    EXPECT_EQ(entries[1].perm, 0755u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print 70000 bytes twice.
    EXPECT_TRUE(entries[1].bytes == data);
    EXPECT_EQ(entries[2].bytes, std::string("PK\x03\x04"));
    EXPECT_EQ(entries[3].type, static_cast<mode_t>(AE_IFLNK));
    EXPECT_EQ(entries[3].link, "jre6/bin/java");

    // Header checksums are real: a changed name is a damaged archive. (libarchive does not check
    // the data checksum of stored entries, so that one is checked against the CRC-32 check value.)
    std::string damaged = bytes;
    // Offset 3 turns DUKIntegrator.jar into DUKXntegrator.jar: the length stays the same, so only
    // the checksum can tell.
    damaged[damaged.find("DUKIntegrator.jar") + 3] = 'X';
    ReadWithLibarchive(damaged, format);
    EXPECT_EQ(format, "");
    EXPECT_EQ(tambo::testing::Crc32("123456789"), 0xCBF43926u);
}

TEST_F(SafeExtractTest, ExtractsFilesAndFoldersIntoANewFolderOfTheirOwn) {
    // The names cover the accepted spellings: a trailing slash, a leading "./", a backslash as
    // separator, a file whose folder jre6/bin has no entry of its own, and one name given twice.
    const std::string bytes = MakeRar4({
        {"jre6/", "", Kind::Folder, 0755},
        {"jre6/bin/java", "#!java", Kind::File, 0755},
        {"./DUKIntegrator.jar", "jar", Kind::File, 0666},
        {"config\\A4200.xsd", "xsd", Kind::File, 0600},
        {"jre6/bin/java", "#!java again", Kind::File, 0755},
    });
    fs::path extracted;
    std::string error;
    ASSERT_TRUE(Extract(bytes, extracted, error)) << error;
    EXPECT_EQ(extracted.parent_path(), parent);
    EXPECT_EQ(ReadBytes(extracted / "jre6/bin/java"), "#!java again") << "a later entry of one name wins";
    EXPECT_EQ(ReadBytes(extracted / "DUKIntegrator.jar"), "jar");
    EXPECT_EQ(ReadBytes(extracted / "config/A4200.xsd"), "xsd");
    EXPECT_EQ(fs::status(extracted / "jre6/bin/java").permissions() & fs::perms::all,
              static_cast<fs::perms>(0755));
    // Stored modes are not copied as they are: the jar's 0666 and the schema's 0600 both come out
    // as 0644, while the 0755 of java stays.
    EXPECT_EQ(fs::status(extracted / "DUKIntegrator.jar").permissions() & fs::perms::all,
              static_cast<fs::perms>(0644));
    EXPECT_EQ(fs::status(extracted / "config/A4200.xsd").permissions() & fs::perms::all,
              static_cast<fs::perms>(0644));
    // One item in parent means that the new folder is all that extraction left there.
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1);
}

TEST_F(SafeExtractTest, RefusesTheWholeArchiveForOneUnsafeEntry) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    // Each reason is a part of the expected error text. The name a/b/../../../evil.txt goes down
    // two folders and up three, so it ends one level above the root although it starts inside. In
    // "folder and file", ok.txt is already a plain file when ok.txt/x needs it as a folder.
    const std::vector<Case> cases{
        {"parent folder", MakeRar4({{"ok.txt", "fine"}, {"../evil.txt", "x"}}), "leaves the folder"},
        {"parent deeper", MakeRar4({{"ok.txt", "fine"}, {"a/b/../../../evil.txt", "x"}}),
         "leaves the folder"},
        {"windows parent", MakeRar4({{"ok.txt", "fine"}, {"..\\evil.txt", "x"}}), "leaves the folder"},
        {"absolute", MakeRar4({{"ok.txt", "fine"}, {(dir / "evil.txt").string(), "x"}}), "absolute name"},
        {"drive letter", MakeRar4({{"ok.txt", "fine"}, {"C:\\evil.txt", "x"}}), "absolute name"},
        {"symbolic link", MakeRar4({{"ok.txt", "fine"}, {"jre6", dir.Path().string(), Kind::Symlink, 0777}}),
         "symbolic link"},
        {"hard link", TarWith("hard.txt", AE_IFREG, "ok.txt"), "hard link"},
        {"fifo", TarWith("fifo", AE_IFIFO), "not a plain file"},
        {"device", TarWith("dev", AE_IFCHR), "not a plain file"},
        {"folder and file", MakeRar4({{"ok.txt", "fine"}, {"ok.txt/x", "x"}}), "needs a folder"},
        {"damaged", MakeRar4({{"ok.txt", "fine"}}).substr(0, 40), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A value that extraction would not produce, to show that a failure leaves the output path
        // alone.
        fs::path extracted = "unchanged";
        std::string error;
        EXPECT_FALSE(Extract(c.bytes, extracted, error));
        EXPECT_TRUE(error.starts_with("archive.rar: ")) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(extracted, "unchanged");
        // Besides leftovers this catches ../evil.txt, which would land right here, one level above
        // the extraction folder.
        EXPECT_TRUE(fs::is_empty(parent)) << "a refused archive left files behind";
        // This is the very path that the absolute case names.
        EXPECT_FALSE(fs::exists(dir / "evil.txt"));
        EXPECT_FALSE(fs::exists(dir / "DUK" / "evil.txt"));
    }
}

TEST_F(SafeExtractTest, LimitsBoundEntriesAndBytes) {
    // Three entries with 60 + 60 + 0 = 120 bytes. The empty one adds nothing to the bytes but
    // counts as an entry, and each file alone is below the 100-byte limit, so only a running total
    // can exceed it.
    const std::string bytes = MakeRar4({{"a", std::string(60, 'a')}, {"b", std::string(60, 'b')}, {"c", ""}});
    const std::vector<std::pair<ExtractionLimits, std::string>> cases{
        {{.maxEntries = 2, .maxTotalBytes = 1000}, "more than 2 entries"},
        {{.maxEntries = 10, .maxTotalBytes = 100}, "larger than 100 bytes"},
    };
    for (const auto& [limits, reason] : cases) {
        fs::path extracted;
        std::string error;
        EXPECT_FALSE(Extract(bytes, extracted, error, limits));
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        EXPECT_TRUE(fs::is_empty(parent));
    }
    fs::path extracted;
    std::string error;
    // Limits met exactly are accepted: 3 entries of 3 and 120 bytes of 120.
    EXPECT_TRUE(Extract(bytes, extracted, error, {.maxEntries = 3, .maxTotalBytes = 120})) << error;
}

TEST_F(SafeExtractTest, MergeMovesTheTreeInAndReplacesFilesOfTheSameName) {
    // The target already has jre6/bin but no jre6/lib, so the merge has to go into an existing
    // folder, replace a file there and add a new folder beside it.
    fs::create_directories(into / "jre6/bin");
    WriteBytes(into / "jre6/bin/java", "old java");
    WriteBytes(into / "keep.txt", "kept");
    fs::path extracted;
    std::string error;
    ASSERT_TRUE(
        Extract(MakeRar4({{"jre6/bin/java", "new java", Kind::File, 0755}, {"jre6/lib/rt.jar", "rt"}}),
                extracted, error))
        << error;
    ASSERT_TRUE(MergeTree(extracted, into, error)) << error;
    EXPECT_EQ(ReadBytes(into / "jre6/bin/java"), "new java");
    EXPECT_EQ(ReadBytes(into / "jre6/lib/rt.jar"), "rt");
    EXPECT_EQ(ReadBytes(into / "keep.txt"), "kept");
    // After a merge the extraction folder itself is gone, not just emptied.
    EXPECT_FALSE(fs::exists(extracted));
}

TEST_F(SafeExtractTest, MergeStopsBeforeTheFirstMoveWhenSomethingIsInTheWay) {
    // Target of the symbolic link in the last case. It must stay empty, since a merge that
    // followed the link would write x.so here.
    TempDir outside;
    struct Case {
        const char* name;
        // Puts the obstacle in place; it runs after the target was reset and before the archive is
        // extracted.
        std::function<void()> prepare;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"file where a folder goes", [&] { WriteBytes(into / "lib", "a file"); }, "in the way of a folder"},
        {"folder where a file goes", [&] { fs::create_directories(into / "zz.txt"); },
         "is a folder, not a file"},
        {"link where a folder goes", [&] { fs::create_directory_symlink(outside.Path(), into / "lib"); },
         "in the way of a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the obstacle of the previous case, a link without its target, and parent too,
        // which is why parent is made again before extraction.
        fs::remove_all(into);
        fs::create_directories(parent);
        WriteBytes(into / "a.txt", "old a");
        c.prepare();
        fs::path extracted;
        std::string error;
        ASSERT_TRUE(
            Extract(MakeRar4({{"a.txt", "new a"}, {"lib/x.so", "x"}, {"zz.txt", "z"}}), extracted, error))
            << error;
        EXPECT_FALSE(MergeTree(extracted, into, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Nothing is in the way of a.txt itself, so its old content shows that the whole tree was
        // checked before any file was moved.
        EXPECT_EQ(ReadBytes(into / "a.txt"), "old a") << "a file moved before the obstacle was found";
        EXPECT_TRUE(fs::is_empty(outside.Path()));
    }
}

}  // namespace
}  // namespace tambo::update
