/*
 * Small helpers for a fiscal-register program: checks on fiscal codes and e-mail addresses,
 * decoding of register report lines, text splitting, wildcard matching, and packing files into ZIP
 * archives. The functions keep no state between calls; those that can fail for a reason return
 * false and fill an error text. Both ZIP functions take the same path: check the target folder,
 * list the files, create the archive, add the files, close it, and only then delete the originals.
 * CifFromHeader rests on IsValidCif, and the file searches by extension rest on MatchesMask.
 */
#include "helpers.h"

#include <zip.h>

#include <memory>
#include <system_error>
#include <vector>

#include "text.h"

namespace tambo::base {
namespace fs = std::filesystem;

namespace {

// Weighs the digits from the right and takes ten times the sum modulo 11. For "1234" the sum is
// 4*2 + 3*3 + 2*5 + 1*7 = 34, and 340 % 11 = 10, which becomes 0, so "12340" passes IsValidCif.
// The body may hold digits only and at most nine of them, one per weight; IsValidCif ensures both.
int CifCheckDigit(std::string_view body) {
    static constexpr int kWeights[] = {2, 3, 5, 7, 1, 2, 3, 5, 7};
    int sum = 0;
    size_t w = 0;
    for (size_t i = body.size(); i > 0; --i, ++w) {
        sum += (body[i - 1] - '0') * kWeights[w];
    }
    const int check = (sum * 10) % 11;
    return check == 10 ? 0 : check;
}

// Drops an archive that was not closed, so an early return after a failed step writes nothing to
// disk.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;

bool CheckZipFolder(const fs::path& zipPath, std::string& error) {
    fs::path folder = zipPath.parent_path();
    // A bare name such as "day.zip" has an empty parent path, which stands for the current folder.
    if (folder.empty()) {
        folder = ".";
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = "ZIP: " + zipPath.parent_path().string() + " does not exist";
        return false;
    }
    return true;
}

// Returns a null pointer with the error set when the archive cannot be opened. ZIP_TRUNCATE
// ignores the contents of an existing archive, so old entries do not mix with the new ones.
ZipPtr CreateZip(const fs::path& zipPath, std::string& error) {
    int code = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (z == nullptr) {
        // Without an open archive there is no handle to ask for the message, so it is built from
        // the bare error code.
        zip_error_t ze;
        zip_error_init_with_code(&ze, code);
        error = std::string("ZIP: ") + zip_error_strerror(&ze);
        zip_error_fini(&ze);
    }
    return ZipPtr(z);
}

// Only registers the file: libzip reads the contents when the archive is closed, so the file must
// stay in place until CloseZip has returned.
bool AddFile(zip_t* z, const fs::path& file, const std::string& nameInZip, std::string& error) {
    zip_source_t* src = zip_source_file(z, file.c_str(), 0, -1);
    if (src == nullptr) {
        error = std::string("ZIP: ") + zip_strerror(z);
        return false;
    }
    if (zip_file_add(z, nameInZip.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS) < 0) {
        // The archive owns the source only after a successful add; after a failure it still
        // belongs to this function.
        zip_source_free(src);
        error = std::string("ZIP: ") + zip_strerror(z);
        return false;
    }
    return true;
}

// zip_close writes the archive; on success the handle is gone, on failure we discard it.
bool CloseZip(ZipPtr& z, std::string& error) {
    if (zip_close(z.get()) != 0) {
        error = std::string("ZIP: ") + zip_strerror(z.get());
        return false;
    }
    // zip_close has already freed the handle, so the pointer must let go of it or ZipCloser would
    // free it a second time.
    z.release();
    return true;
}

}  // namespace

std::string CifFromHeader(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::string digits;
        if (IsValidCif(ToUpperAscii(line), digits)) {
            return digits;
        }
    }
    return {};
}

// Everything but the digits is skipped, so "RO 12340" gives "12340". The digits are filled in even
// when the result is false.
bool IsValidCif(std::string_view text, std::string& digits) {
    digits.clear();
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    // Also keeps the body within one to nine digits, which CifCheckDigit needs for its table of
    // weights.
    if (digits.size() < 5 || digits.size() > 10) {
        return false;
    }
    const std::string_view all(digits);
    return CifCheckDigit(all.substr(0, all.size() - 1)) == all.back() - '0';
}

// Cuts the line from the front, one field at a time. 1Ah, "7", TAB, "1", "*", "TOTAL  " gives
// "TOTAL" with end false. The line number must parse but is not handed back. On the end marker the
// result is true with an empty text.
bool ConvertReportLineInText(std::string_view line, std::string& text, bool& end, std::string& error) {
    end = false;
    text.clear();
    if (line.empty()) {
        error = "ConvertReportLineInText: InputIsEmpty";
        return false;
    }
    if (line.front() != '\x1A') {
        error = "ConvertReportLineInText: Sub Not Found";
        return false;
    }
    line.remove_prefix(1);
    if (!line.empty() && line.front() == '\t') {
        line.remove_prefix(1);
        if (line.empty()) {
            error = "ConvertReportLineInText: Line without number but Font found";
            return false;
        }
        if (line.front() == 'E') {
            end = true;
            return true;
        }
        error = "ConvertReportLineInText: Line without number but not E(nd) Font";
        return false;
    }
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
        error = "ConvertReportLineInText: Line with number but no TAB found before Font";
        return false;
    }
    const std::string_view number = line.substr(0, tab);
    int lineNumber = 0;
    if (!ParseInt(number, lineNumber)) {
        error = "ConvertReportLineInText: Convert Line Number Error:'" + std::string(number) +
                "' is not a valid integer value";
        return false;
    }
    line.remove_prefix(tab + 1);
    if (line.empty()) {
        error = "ConvertReportLineInText: Line without number but Font found";
        return false;
    }
    line.remove_prefix(1);  // font
    if (line.empty()) {
        error = "ConvertReportLineInText: Line without number but no data after FONT";
        return false;
    }
    line.remove_prefix(1);
    text = TrimRight(line);
    return true;
}

bool WriteTextFile(std::string_view text, const fs::path& path, std::string& error) {
    std::string inner;
    if (!WriteFileAtomic(path, JoinCrLf(SplitLines(text)), inner)) {
        error = "Error Writing to " + path.string() + " : " + inner;
        return false;
    }
    return true;
}

// A folder that cannot be opened, a missing one included, counts as empty.
bool IsFolderEmpty(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    return ec || it == fs::directory_iterator();
}

// The archive must lie outside the folder, because the last step deletes the folder with all it
// holds. A false result can also come from that deletion, when the archive is already complete.
bool ZipFolder(const fs::path& folder, const fs::path& zipPath, std::string& error) {
    if (!CheckZipFolder(zipPath, error)) {
        return false;
    }
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        error = "ZIP: " + folder.string() + ": " + ec.message();
        return false;
    }
    ZipPtr z = CreateZip(zipPath, error);
    if (!z) {
        return false;
    }
    for (const auto& file : files) {
        // Entry names are relative to the folder and use forward slashes: "/out/a/b.txt" packed
        // from "/out" becomes "a/b.txt".
        if (!AddFile(z.get(), file, file.lexically_relative(folder).generic_string(), error)) {
            return false;
        }
    }
    if (!CloseZip(z, error)) {
        return false;
    }
    fs::remove_all(folder, ec);
    if (ec) {
        error = "ZIP: " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

bool ZipMoveFiles(const fs::path& baseFolder, const fs::path& zipPath, std::string_view extension,
                  std::string& error) {
    if (!CheckZipFolder(zipPath, error)) {
        return false;
    }
    // The extension comes without its dot: "xml" makes the mask "*.xml".
    const std::string mask = "*." + std::string(extension);
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(baseFolder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file() && MatchesMask(it->path().filename().string(), mask)) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        error = "ZIP: " + baseFolder.string() + ": " + ec.message();
        return false;
    }
    ZipPtr z = CreateZip(zipPath, error);
    if (!z) {
        return false;
    }
    for (const auto& file : files) {
        // The search does not enter subfolders, so the bare file names cannot clash inside the
        // archive.
        if (!AddFile(z.get(), file, file.filename().string(), error)) {
            return false;
        }
    }
    if (!CloseZip(z, error)) {
        return false;
    }
    for (const auto& file : files) {
        fs::remove(file, ec);
    }
    return true;
}

// On equal lengths the name met first stays. Without a match fileName is left as it was.
bool FindLongestP7bName(const fs::path& folder, std::string& fileName) {
    bool found = false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file() && MatchesMask(name, "*.p7b") &&
            (!found || name.size() > fileName.size())) {
            fileName = name;
            found = true;
        }
    }
    return found;
}

bool IsValidEmail(std::string_view text) {
    const std::string s = Trim(text);
    const size_t at = s.find('@');
    if (s.empty() || at == std::string::npos || at == 0) {
        return false;
    }
    const size_t dot = s.rfind('.');
    return dot != std::string::npos && dot > at && dot != s.size() - 1;
}

std::string VatGroupLetter(std::string_view number) {
    int n = 0;
    if (!ParseInt(Trim(number), n)) {
        return "";
    }
    // "9" therefore gives "A", while "0", negative numbers and text that is no number give an
    // empty string.
    if (n > 5) {
        n = 1;
    }
    static constexpr const char* kLetters[] = {"A", "B", "C", "D"};
    return n >= 1 && n <= 4 ? kLetters[n - 1] : "";
}

// Cuts at the first separator only: "a = b = c" at "=" gives "a" and "b = c". Without a separator
// the text goes to left untrimmed. The text must not be a view into left, which is assigned before
// right is cut.
void SplitAtChar(std::string_view text, char separator, std::string& left, std::string& right) {
    const size_t pos = text.find(separator);
    if (pos == std::string_view::npos) {
        left = std::string(text);
        right.clear();
        return;
    }
    left = Trim(text.substr(0, pos));
    right = Trim(text.substr(pos + 1));
}

bool MatchesMask(std::string_view name, std::string_view mask) {
    // Iterative wildcard match with one backtrack point for '*'.
    size_t n = 0;
    size_t m = 0;
    size_t star = std::string_view::npos;
    size_t mark = 0;
    auto same = [](char a, char b) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        return upper(a) == upper(b);
    };

    while (n < name.size()) {
        // '*' first: a '*' in the mask is always a wildcard, even facing a '*' in the name.
        if (m < mask.size() && mask[m] == '*') {
            star = m++;
            mark = n;
        } else if (m < mask.size() && (mask[m] == '?' || same(mask[m], name[n]))) {
            ++n;
            ++m;
        } else if (star != std::string_view::npos) {
            // Mismatch after a "*": let that star swallow one more character and retry. With
            // "*.bon" and "a1.bon" the star takes "a", then "1", and ".bon" matches. Remembering
            // the latest star is enough, since it can absorb whatever an earlier one could.
            m = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // The name is used up, and stars left in the mask match nothing: "ab*" accepts "ab".
    while (m < mask.size() && mask[m] == '*') {
        ++m;
    }
    return m == mask.size();
}

}  // namespace tambo::base
