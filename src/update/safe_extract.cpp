/*
 * Unpacks an archive into a new temporary folder and, as a separate operation, moves a finished
 * tree over an existing one. ExtractArchive lets ExtractAll walk the entries; each is checked by
 * name and type before anything is written for it, and the first failure ends the run and has the
 * temporary folder removed. MergeTree lists the source, checks the targets and only then moves. It
 * uses rename, so both trees must be on one file system.
 */
#include "update/safe_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace tambo::update {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

// archive_read_free also closes a reader that is still open, so the early returns need no cleanup
// of their own.
struct ArchiveDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveDeleter>;

// libarchive converts entry names through the C library's character set, which is "C"
// (ASCII only) until a program chooses one.
void UseUtf8Names() {
    static std::once_flag once;
    std::call_once(once, [] { std::setlocale(LC_CTYPE, "C.UTF-8"); });
}

std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string ErrorOf(archive* reader) {
    // libarchive may have no text for a failure, and a std::string cannot be built from null.
    const char* text = archive_error_string(reader);
    return text != nullptr ? text : "damaged archive";
}

// The entry's name as a relative path of plain components; "\" separates too, as archives
// made on Windows use it. An empty result names the extraction folder itself.
bool SafeRelativePath(std::string_view name, fs::path& relative, std::string& error) {
    // A colon in second place is enough: "C:\x" is refused, and so is "a:b".
    const bool driveLetter = name.size() >= 2 && name[1] == ':';
    if (name.empty() || name.front() == '/' || name.front() == '\\' || driveLetter) {
        error = "entry \"" + std::string(name) + "\" has an absolute name";
        return false;
    }
    relative.clear();
    std::size_t start = 0;
    // For "a\b//./c" the parts are "a", "b", "", "." and "c", and the result is a/b/c. A trailing
    // separator only adds an empty part, which is skipped.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view part = name.substr(start, end - start);
        // Refused rather than resolved, even where the path would stay inside, as in "a/../b".
        if (part == "..") {
            error = "entry \"" + std::string(name) + "\" leaves the folder";
            return false;
        }
        if (!part.empty() && part != ".") {
            relative /= std::string(part);
        }
        start = end + 1;
    }
    return true;
}

// Every folder of the relative path under root, made by us or already a real folder.
bool MakeFolders(const fs::path& root, const fs::path& relative, std::string& error) {
    fs::path path = root;
    for (const fs::path& part : relative) {
        path /= part;
        if (::mkdir(path.c_str(), 0755) == 0) {
            continue;
        }
        struct stat info {};
        // errno is tested before lstat can change it. lstat does not follow links, so a link to a
        // folder is refused here just as a file is.
        if (errno != EEXIST || ::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            error = "\"" + relative.string() + "\" needs a folder where the archive has a file";
            return false;
        }
    }
    return true;
}

// The reader is borrowed from ExtractArchive, which owns it. The two counts grow across entries,
// so the limits hold for the archive as a whole and not for each file.
struct Extraction {
    archive* reader;
    const ExtractionLimits& limits;
    fs::path root;
    std::size_t entries = 0;
    std::int64_t bytes = 0;
};

bool CopyData(Extraction& run, int fd, const fs::path& relative, std::string& error) {
    std::vector<char> block(kBlockBytes);
    for (;;) {
        const la_ssize_t n = archive_read_data(run.reader, block.data(), block.size());
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            error = "\"" + relative.string() + "\": " + ErrorOf(run.reader);
            return false;
        }
        // Counted before the write, so the block that crosses the limit is not written. With a
        // limit of 100 bytes and 90 used by earlier files, a block of 11 fails.
        run.bytes += n;
        if (run.bytes > run.limits.maxTotalBytes) {
            error = "the content is larger than " + std::to_string(run.limits.maxTotalBytes) + " bytes";
            return false;
        }
        if (!base::WriteAll(fd, std::string_view(block.data(), static_cast<std::size_t>(n)), error)) {
            return false;
        }
    }
}

bool WriteFile(Extraction& run, archive_entry* entry, const fs::path& relative, std::string& error) {
    // An archive may list a file without listing its folders first, so the parents are made here.
    if (!MakeFolders(run.root, relative.parent_path(), error)) {
        return false;
    }
    const fs::path path = run.root / relative;
    // O_EXCL below refuses a name that exists, so an earlier regular file has to be unlinked
    // first. A failing lstat is no error here: usually nothing is there, and open reports what
    // else may be wrong.
    struct stat existing {};
    // A name repeated in the archive: the later entry wins, as when extracting in place.
    if (::lstat(path.c_str(), &existing) == 0 &&
        (!S_ISREG(existing.st_mode) || ::unlink(path.c_str()) != 0)) {
        error = "\"" + relative.string() + "\" is both a folder and a file in the archive";
        return false;
    }
    // Only the execute bits come from the archive: the files stay readable and not writable to others.
    const mode_t mode = (archive_entry_perm(entry) & 0111) | 0644;
    // An archived mode of 0777 gives 0755 and 0600 gives 0644, before the process umask is
    // applied. O_EXCL and O_NOFOLLOW make sure that the file is a new one at this very name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = ErrnoText("cannot create " + relative.string());
        return false;
    }
    bool ok = CopyData(run, fd, relative, error);
    // A write error can show up only at close, so its result counts. If CopyData has already
    // failed, its text is kept as the first cause.
    if (::close(fd) != 0 && ok) {
        error = ErrnoText("cannot write " + relative.string());
        ok = false;
    }
    return ok;
}

bool ExtractEntry(Extraction& run, archive_entry* entry, std::string& error) {
    // Folders count as well as files. With maxEntries 3, the fourth entry fails before its name is
    // looked at.
    if (++run.entries > run.limits.maxEntries) {
        error = "more than " + std::to_string(run.limits.maxEntries) + " entries";
        return false;
    }
    const char* name = archive_entry_pathname(entry);
    fs::path relative;
    // A null name is passed as an empty one, which SafeRelativePath refuses, so name is not null
    // below this point.
    if (!SafeRelativePath(name == nullptr ? "" : name, relative, error)) {
        return false;
    }
    const std::string shown = "entry \"" + std::string(name) + "\"";
    // A hard link entry may carry the type of a regular file, so the type tests below would not
    // catch it.
    if (archive_entry_hardlink(entry) != nullptr) {
        error = shown + " is a hard link";
        return false;
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_symlink(entry) != nullptr) {
        error = shown + " is a symbolic link";
        return false;
    }
    if (type == AE_IFDIR) {
        // For an entry named "./" the relative path is empty and no folder is made, as the root
        // exists already.
        return MakeFolders(run.root, relative, error);
    }
    // Only a folder may have an empty path; a file of that name would take the place of the root.
    if (type != AE_IFREG || relative.empty()) {
        error = shown + " is not a plain file";
        return false;
    }
    return WriteFile(run, entry, relative, error);
}

bool ExtractAll(Extraction& run, const fs::path& archivePath, std::string& error) {
    archive* reader = run.reader;
    // Filters and formats have to be registered before the open, which chooses among them by the
    // content.
    archive_read_support_filter_all(reader);
    archive_read_support_format_all(reader);
    if (archive_read_open_filename(reader, archivePath.c_str(), kBlockBytes) != ARCHIVE_OK) {
        error = ErrorOf(reader);
        return false;
    }
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) {
            // Closed here rather than left to the deleter, so that an error at the close still
            // fails the extraction.
            if (archive_read_close(reader) != ARCHIVE_OK) {
                error = ErrorOf(reader);
                return false;
            }
            return true;
        }
        // A warning counts as a failure too: nothing half-understood is put in place.
        if (status != ARCHIVE_OK) {
            error = ErrorOf(reader);
            return false;
        }
        if (!ExtractEntry(run, entry, error)) {
            return false;
        }
    }
}

}  // namespace

bool ExtractArchive(const fs::path& archivePath, const fs::path& parentFolder, const ExtractionLimits& limits,
                    fs::path& extracted, std::string& error) {
    UseUtf8Names();
    // mkdtemp writes the chosen name over the X characters, so the string must be writable and
    // holds the real path afterwards. The new folder has mode 0700.
    std::string folder = (parentFolder / ".extract-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        error = ErrnoText("cannot make a folder in " + parentFolder.string());
        return false;
    }
    ArchiveReader reader(archive_read_new());
    Extraction run{reader.get(), limits, folder};
    std::string reason;
    // If no reader could be made, ExtractAll is not run and the empty reason becomes "cannot be
    // read" below.
    const bool ok = reader != nullptr && ExtractAll(run, archivePath, reason);
    reader.reset();
    if (!ok) {
        error = archivePath.filename().string() + ": " + (reason.empty() ? "cannot be read" : reason);
        // An error of the removal is dropped, so the caller gets the reason for the failed
        // extraction.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        return false;
    }
    extracted = folder;
    return true;
}

namespace {

struct MergeItem {
    fs::path relative;
    bool isFolder;
};

// The tree in walking order: every folder before what it holds.
bool ListTree(const fs::path& from, std::vector<MergeItem>& items, std::string& error) {
    std::error_code ec;
    // The list is complete before anything moves, so the moves cannot disturb the walk. Relative
    // paths let one item name both its source and its target.
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        items.push_back({it->path().lexically_relative(from), it->is_directory(ec)});
    }
    if (ec) {
        error = "cannot read " + from.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// Nothing in `into` may stop a move: a folder goes where nothing or a real folder is, a file
// where nothing, a file or a link is (the link itself is replaced, never followed).
bool CheckMerge(const std::vector<MergeItem>& items, const fs::path& into, std::string& error) {
    for (const MergeItem& item : items) {
        const fs::path target = into / item.relative;
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0) {
            // Also the answer when a parent folder is still missing in `into`. A parent that is a
            // file stops the check earlier, because the list has it before its content.
            if (errno == ENOENT) {
                continue;
            }
            error = ErrnoText("cannot inspect " + target.string());
            return false;
        }
        if (item.isFolder ? !S_ISDIR(info.st_mode) : S_ISDIR(info.st_mode)) {
            error =
                target.string() + (item.isFolder ? " is in the way of a folder" : " is a folder, not a file");
            return false;
        }
    }
    return true;
}

bool MoveAll(const std::vector<MergeItem>& items, const fs::path& from, const fs::path& into,
             std::string& error) {
    // Folders are made anew and files are renamed, so the source folders stay behind for MergeTree
    // to remove. A failure returns at once and leaves the items already moved in their new place.
    for (const MergeItem& item : items) {
        const fs::path target = into / item.relative;
        if (item.isFolder) {
            // EEXIST is accepted because CheckMerge has found a real folder there.
            if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) {
                error = ErrnoText("cannot make " + target.string());
                return false;
            }
        } else if (::rename((from / item.relative).c_str(), target.c_str()) != 0) {
            error = ErrnoText("cannot move " + target.string());
            return false;
        }
    }
    return true;
}

}  // namespace

bool MergeTree(const fs::path& from, const fs::path& into, std::string& error) {
    struct stat info {};
    // lstat makes a link to a folder fail this test, so the target must be a folder itself.
    if (::lstat(into.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = into.string() + " is not a folder";
        return false;
    }
    std::vector<MergeItem> items;
    if (!ListTree(from, items, error) || !CheckMerge(items, into, error) ||
        !MoveAll(items, from, into, error)) {
        return false;
    }
    // The files are in place by now, so neither a leftover source folder nor a failed sync turns
    // the merge into a failure.
    std::error_code ignored;
    fs::remove_all(from, ignored);
    std::string syncError;
    base::SyncFolder(into, syncError);
    return true;
}

}  // namespace tambo::update
