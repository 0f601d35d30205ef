// The lines of a job file as the job runner judges them before it sends anything: which are
// report lines (a job of only those may run while a Z report is due), text lines split for the
// register's width, discounts merged into the line they belong to, the client's fiscal code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/money.h"
#include "base/text.h"
#include "devicelink/catalogue.h"
#include "fuzz_session.h"
#include "receipt/fprint.h"
#include "receipt/job_runner.h"

namespace rc = tambo::receipt;
namespace base = tambo::base;
using tambo::fuzz::Escaped;

namespace {

std::vector<std::string> NonTextLines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        if (rc::FPrintLineLetter(line) != 'P') {
            kept.push_back(line);
        }
    }
    return kept;
}

// A line judged a report line sends a report command or nothing: never a sale or a payment.
void CheckReportLine(tambo::fuzz::SessionFixture& f, const std::string& line) {
    const bool report = rc::IsReportLine(line);
    FUZZ_CHECK(rc::IsReportLine(" " + line + "\t ") == report, Escaped(line));
    FUZZ_CHECK(rc::IsReportLine(base::Trim(line)) == report, Escaped(line));
    if (!report) {
        return;
    }
    const char letter = rc::FPrintLineLetter(line);
    FUZZ_CHECK(letter == '\0' || letter == 'X' || letter == 'Z' || letter == 'H' || letter == 'F',
               Escaped(line));
    rc::DeviceSession session = f.Session();
    base::Money value;
    base::Money share;
    std::string error;
    const tambo::devicelink::ComandaDatecs* command = rc::CommandBuilder(session, line, value, share, error);
    if (command != nullptr) {
        FUZZ_CHECK(command->Code == 69 || command->Code == tambo::devicelink::kSkipCode,
                   Escaped(line) + " -> " + std::to_string(command->Code));
        FUZZ_CHECK(value == base::Money() && share == base::Money(), Escaped(line));
    }
}

void CheckTextSplit(const std::vector<std::string>& lines) {
    std::vector<std::string> split = lines;
    rc::SplitTextLines(split);
    FUZZ_CHECK(NonTextLines(split) == NonTextLines(lines), "lines other than text lines changed");
    for (const auto& line : split) {
        if (rc::FPrintLineLetter(line) != 'P') {
            continue;
        }
        const std::string trimmed = base::Trim(line);
        const std::string text = base::Trim(trimmed.substr(16, trimmed.find(';', 16) - 16));
        FUZZ_CHECK(text.size() <= 28, Escaped(line));
    }
}

void CheckDiscountMerge(const std::vector<std::string>& lines) {
    std::vector<std::string> merged = lines;
    rc::MergeDiscountLines(merged);
    FUZZ_CHECK(merged.size() == lines.size(), "lines added or dropped");
    for (size_t i = 0; i < lines.size(); ++i) {
        // A line only grows: what it carried stays first.
        FUZZ_CHECK(merged[i].starts_with(lines[i]), Escaped(merged[i]));
        // What it gained are discount lines, each after "|".
        const std::string_view gained = std::string_view(merged[i]).substr(lines[i].size());
        FUZZ_CHECK(gained.empty() || gained.starts_with("|C") || gained.starts_with(";|C"),
                   Escaped(merged[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static tambo::fuzz::SessionFixture fixture;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = base::SplitLines(text);
    bool anySale = false;
    for (const auto& line : lines) {
        CheckReportLine(fixture, line);
        anySale = anySale || rc::FPrintLineLetter(line) == 'S';
    }
    CheckTextSplit(lines);
    CheckDiscountMerge(lines);
    const std::string code = rc::FindClientCode(lines, "CIF");
    FUZZ_CHECK(anySale || code.empty(), code);
    return 0;
}
