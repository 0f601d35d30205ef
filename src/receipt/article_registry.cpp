/*
 * Turns the name, VAT group and unit of a sale line into an article number on the register,
 * programming a new article when none matches. The search works only on the three lists in memory,
 * so departments, units and articles have to be read first; with no departments loaded it fails
 * before anything is sent. A unit and a VAT letter pick the department, and name plus department
 * pick the article. The preparing half writes units and departments to the register, then a marker
 * department that can be read back later; it does not touch the lists, which need a fresh read
 * afterwards.
 */
#include "receipt/article_registry.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/text.h"

namespace tambo::receipt {
namespace {

// Position n - 1 holds the letter of VAT group n; group 5 (no VAT) is a blank.
constexpr std::string_view kVatLetters = "ABCD ";
// Has to stay one of the names in kDriverUnits, otherwise the second department search finds
// nothing on a register programmed by this class.
constexpr std::string_view kFallbackUnit = "BUC";
// Given to an article the register refused, so no later sale picks it again.
constexpr std::string_view kUnavailableArticle = "indisponbil123";
// Compared with a name that went through UpperAnsi, so it has to be upper case itself and equal
// the name inside kMarkerLine.
constexpr std::string_view kPreparedMarker = "TAMBO";
constexpr std::string_view kMarkerLine = "131,P99,TAMBO\n ,0,9,1";
// Must match the P99 in kMarkerLine. It lies above the 50 departments that ProgramDeviceForDriver
// numbers, so the marker overwrites none of them.
constexpr int kMarkerDepartment = 99;
constexpr int kDepartmentsToRead = 99;
// The units the driver programs, as unit numbers 1..10.
constexpr std::array<std::string_view, 10> kDriverUnits = {"BUC", "KG", "GR",  "L",   "ML",
                                                           "M",   "MP", "SET", "BAX", "POR"};

// Upper case in the register's code page (Windows-1250), so a name with Romanian letters is
// stored and matched the same way whichever case the sale line used.
char UpperAnsi(char c) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and miss
    // every range below.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'a' && byte <= 'z') {
        return static_cast<char>(byte - ('a' - 'A'));
    }
    // These letters do not follow the 0x20 distance of the main block, so each needs its own
    // mapping: 0x9A becomes 0x8A, while 0xBA becomes 0xAA.
    switch (byte) {
        case 0x9A:  // s caron
        case 0x9C:  // s acute
        case 0x9D:  // t caron
        case 0x9E:  // z caron
        case 0x9F:  // z acute
            return static_cast<char>(byte - 0x10);
        case 0xB3:  // l stroke
            return static_cast<char>(0xA3);
        case 0xB9:  // a ogonek
            return static_cast<char>(0xA5);
        case 0xBA:  // s cedilla
            return static_cast<char>(0xAA);
        case 0xBE:  // l caron
            return static_cast<char>(0xBC);
        case 0xBF:  // z dot
            return static_cast<char>(0xAF);
        default:
            break;
    }
    // Here the capital sits exactly 0x20 lower, for example a breve 0xE3 becomes 0xC3. 0xFF is not
    // a letter and stays out of the range.
    if (byte >= 0xE0 && byte <= 0xFE && byte != 0xF7) {  // 0xF7 is the division sign
        return static_cast<char>(byte - 0x20);
    }
    return c;
}

std::string UpperAnsi(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return UpperAnsi(c); });
    return upper;
}

// The letter departments carry for a VAT group: "A".."D", empty for group 5, "A" for anything
// else the sale line may hold.
std::string VatGroupLetter(const std::string& vatGroup) {
    int group = 0;
    if (!base::ParseInt(base::Trim(vatGroup), group) || group < 1 || group > 5) {
        return std::string(kVatLetters.substr(0, 1));
    }
    // Trimming turns the blank of group 5 into an empty string, the same form ReadDepartments
    // stores, so the two compare equal.
    return base::Trim(kVatLetters.substr(static_cast<size_t>(group - 1), 1));
}

// Text before and after the first occurrence of separator, both trimmed.
void SplitAtFirst(std::string_view text, char separator, std::string& before, std::string& after) {
    const size_t at = text.find(separator);
    // Without a separator, find gives npos and substr takes the whole text, so everything lands in
    // before and after is emptied.
    before = base::Trim(text.substr(0, at));
    after = at == std::string_view::npos ? std::string() : base::Trim(text.substr(at + 1));
}

std::string Output(const devicelink::ComandaDatecs& command, std::string_view name) {
    return command.OutputParameters.ValueOf(name);
}

// An empty callback is allowed and means nobody follows the progress; calling an empty
// std::function would throw.
void Report(const ProgressCallback& progress, const std::string& text) {
    if (progress) {
        progress(text);
    }
}

}  // namespace

// Resolves the department first, because the same name in another department counts as another
// article. A known article costs no exchange with the register; an unknown one is programmed and
// remembered. The output article is written only when the result is true.
bool ArticleRegistry::FindOrProgramArticle(DeviceSession& session, const std::string& name,
                                           const std::string& vatGroup, const std::string& unit, int& article,
                                           std::string& error) {
    const std::string upperName = UpperAnsi(name);
    const std::string letter = VatGroupLetter(vatGroup);
    // Only the first three characters count, which is as long as the longest driver unit: "bucati"
    // becomes "BUC".
    std::string unitName = UpperAnsi(base::Trim(std::string_view(unit).substr(0, 3)));

    const auto departmentFor = [this, &letter](const std::string& wantedUnit) -> const Department* {
        // The first match in reading order wins. The marker department also has a blank VAT letter
        // and unit 1, but department 5 has the same pair and is read earlier, so on a prepared
        // register sales go to 5.
        for (const Department& department : m_departments) {
            if (department.vatLetter != letter) {
                continue;
            }
            // A department carries only the number of its unit; the name to compare comes from the
            // units list.
            const auto unitIt = std::find_if(m_units.begin(), m_units.end(), [&](const UnitofMeasure& known) {
                return known.number == department.unit;
            });
            if (unitIt != m_units.end() && unitIt->name == wantedUnit) {
                return &department;
            }
        }
        return nullptr;
    };
    const Department* department = departmentFor(unitName);
    // An unknown unit is sold as pieces under the same VAT letter. The retry is skipped when the
    // unit already was the fallback, since it would give the same answer.
    if (department == nullptr && unitName != kFallbackUnit) {
        unitName = kFallbackUnit;
        department = departmentFor(unitName);
    }
    if (department == nullptr) {
        error = "Cannot find department for VAT:" + letter + " and MeasureUnit:" + unitName;
        return false;
    }
    const int departmentNumber = department->number;

    for (const PLU& known : m_articles) {
        if (known.name == upperName && known.department == departmentNumber) {
            article = known.number;
            return true;
        }
    }

    // Numbers may have gaps, so the next one follows the highest and not the count: with 1, 2 and
    // 7 in the list the new article is 8. An empty list gives 1.
    int highest = 0;
    for (const PLU& known : m_articles) {
        highest = std::max(highest, known.number);
    }
    const int number = highest + 1;
    const std::string line =
        "107,PA" + std::to_string(number) + ",1," + upperName + "\n," + std::to_string(departmentNumber);
    devicelink::ComandaDatecs* command = nullptr;
    if (!SendDeviceLine(session, line, command, error)) {
        return false;
    }
    // Listed before the answer is judged, so a refused number still counts towards the highest and
    // the next new article moves past it. When the exchange itself failed, nothing is listed and
    // the same number is tried again.
    m_articles.push_back(PLU{number, upperName, departmentNumber});
    if (command != nullptr && command->ResultNotPerformed) {
        // The lower case letters keep this name from ever equalling an upperName, which has none.
        m_articles.back().name = kUnavailableArticle;
        error = "Result code different from P(erformed), received:" + Output(*command, "Code");
        return false;
    }
    article = number;
    return true;
}

// Walks the register's articles with "107,F" for the first and "107,N" for each next one. A
// failure part way returns false and leaves in the list what was read until then.
bool ArticleRegistry::ReadArticles(DeviceSession& session, const ProgressCallback& progress,
                                   std::string& error) {
    m_articles.clear();
    devicelink::ComandaDatecs* command = nullptr;
    if (!SendDeviceLine(session, "107,F", command, error)) {
        return false;
    }
    // An answer of not performed is the normal end of the walk, not an error; on the very first
    // answer it leaves an empty list and still returns true.
    while (command != nullptr && !command->ResultNotPerformed) {
        PLU plu;
        std::string barcode;
        if (!base::ParseInt(base::Trim(Output(*command, "PLU")), plu.number) ||
            !base::ParseInt(base::Trim(Output(*command, "Dept")), plu.department)) {
            error = "Error PLU ";
            return false;
        }
        SplitAtFirst(Output(*command, "NameAndBarcode"), '\n', plu.name, barcode);
        // FindOrProgramArticle compares with an upper case name, so an article stored in mixed
        // case would otherwise be programmed a second time.
        plu.name = UpperAnsi(plu.name);
        m_articles.push_back(std::move(plu));
        Report(progress, "Incarcare articol " + std::to_string(m_articles.size()));
        if (!SendDeviceLine(session, "107,N", command, error)) {
            return false;
        }
    }
    return true;
}

// Reads a fixed range of department numbers, marker included, and gives up at the first answer
// whose number or unit cannot be parsed.
bool ArticleRegistry::ReadDepartments(DeviceSession& session, const ProgressCallback& progress,
                                      std::string& error) {
    m_departments.clear();
    for (int i = 1; i <= kDepartmentsToRead; ++i) {
        devicelink::ComandaDatecs* command = nullptr;
        if (!SendDeviceLine(session, "131,R" + std::to_string(i), command, error)) {
            return false;
        }
        Department department;
        if (!base::ParseInt(base::Trim(Output(*command, "DeptNum")), department.number) ||
            !base::ParseInt(base::Trim(Output(*command, "Measure")), department.unit)) {
            error = "Error Department " + std::to_string(i);
            return false;
        }
        // The split also trims, so the blank letter of the group without VAT is stored as empty,
        // as VatGroupLetter returns it.
        SplitAtFirst(Output(*command, "NameAndTaxGroup"), '\n', department.name, department.vatLetter);
        m_departments.push_back(std::move(department));
        Report(progress, "Incarcare departament " + std::to_string(i));
    }
    return true;
}

bool ArticleRegistry::ReadUnits(DeviceSession& session, const ProgressCallback& progress,
                                std::string& error) {
    m_units.clear();
    for (int i = 1; i <= static_cast<int>(kDriverUnits.size()); ++i) {
        devicelink::ComandaDatecs* command = nullptr;
        if (!SendDeviceLine(session, "196,R" + std::to_string(i), command, error)) {
            return false;
        }
        UnitofMeasure unit;
        std::string decimals;
        // The text holds name and decimals around a tab: "KG\t3" gives the name KG and 3 decimals.
        SplitAtFirst(Output(*command, "Text"), '\t', unit.name, decimals);
        if (!base::ParseInt(base::Trim(Output(*command, "Number")), unit.number) ||
            !base::ParseInt(decimals, unit.decimals)) {
            error = "Error UnitofMeasure " + std::to_string(i);
            return false;
        }
        unit.name = UpperAnsi(unit.name);
        m_units.push_back(std::move(unit));
        Report(progress, "Incarcare Unitate Masura " + std::to_string(i));
    }
    return true;
}

// The output prepared is set only when the result is true; false means the register could not be
// asked, not that it is unprepared.
bool ArticleRegistry::IsDevicePrepared(DeviceSession& session, bool& prepared, std::string& error) {
    devicelink::ComandaDatecs* command = nullptr;
    if (!SendDeviceLine(session, "131,R" + std::to_string(kMarkerDepartment), command, error)) {
        return false;
    }
    std::string name;
    std::string letter;
    SplitAtFirst(Output(*command, "NameAndTaxGroup"), '\n', name, letter);
    prepared = UpperAnsi(name) == kPreparedMarker;
    return true;
}

bool ArticleRegistry::ProgramDeviceForDriver(DeviceSession& session, std::string& error) {
    devicelink::ComandaDatecs* command = nullptr;
    std::string sendError;
    // Puts the line in front of the reason, so the error shows which of the many steps stopped the
    // programming.
    const auto send = [&](const std::string& line, std::string_view separator) {
        if (SendDeviceLine(session, line, command, sendError)) {
            return true;
        }
        error = line + std::string(separator) + sendError;
        return false;
    };

    // Departments and units can only change once the day is closed.
    if (!send("69,1N", " :") || !send("111,Z", " :")) {
        return false;
    }
    for (size_t i = 0; i < kDriverUnits.size(); ++i) {
        // The unit number is the position in kDriverUnits plus one, and departments refer to it by
        // that number: KG goes out as "196,P2,KG\t3".
        if (!send("196,P" + std::to_string(i + 1) + "," + std::string(kDriverUnits[i]) + "\t3", ":")) {
            return false;
        }
    }
    // One department for every unit and VAT group: d = (unit - 1) * 5 + group.
    for (size_t unit = 1; unit <= kDriverUnits.size(); ++unit) {
        for (size_t group = 1; group <= kVatLetters.size(); ++group) {
            // For KG (unit 2) and letter B (group 2) this is (2 - 1) * 5 + 2 = 7, sent as
            // "131,P7,Dept.7\nB,0,9,2". The last pair, unit 10 and group 5, gives 50.
            const std::string number = std::to_string((unit - 1) * kVatLetters.size() + group);
            const std::string line = "131,P" + number + ",Dept." + number + "\n" + kVatLetters[group - 1] +
                                     ",0,9," + std::to_string(unit);
            // The result is kept until the refusal has been looked at, so an F answer gets its own
            // text whether send returned true or false.
            const bool sent = send(line, ":");
            // The register answers F while the day still holds sales.
            if (command != nullptr && command->ResultNotPerformed) {
                error = "Department Programming F code on printer";
                return false;
            }
            if (!sent) {
                return false;
            }
        }
    }
    // The marker goes last: a run that stopped at an earlier step never writes it.
    return send(std::string(kMarkerLine), ":");
}

}  // namespace tambo::receipt
