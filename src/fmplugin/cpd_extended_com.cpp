// Our fiscal-memory export plug-in, with the four C functions the export worker loads. It talks
// to the register on its own, through the same frame protocol as the driver: InitDevice checks
// that the register answers on the port, FmReport reads the period's Z reports as text (153
// then 94 by date or 73 by number) and writes one XML file per Z report and the period's
// ".p7b" container (PKCS#7 data holding the period's XML) into the folder.
//
// The port is open only inside a call: the driver holds the device link lock around each call
// and opens the port again afterwards.
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/helpers.h"
#include "base/text.h"
#include "devicelink/catalogue.h"
#include "devicelink/command_exchange.h"

// extern "C" keeps the names unmangled, as dlsym needs them, and default visibility exports them
// even from a build that hides its symbols.
#define TAMBO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace fs = std::filesystem;
using namespace tambo;

// Results besides 1 (done); -205 is the code the driver explains as "no Z report in the period".
constexpr int kNotInitialised = -1;
// The driver treats every result other than 1 as a failed attempt and shows the number in its
// message beside the status text.
constexpr int kPortError = -2;
constexpr int kNoAnswer = -3;
constexpr int kBadRequest = -4;
constexpr int kWriteError = -6;
constexpr int kNoZReports = -205;

// One Z report as parsed. Number, day and time are always filled, since a record is made only from
// a complete header line; totals and fiscalReceipts stay empty when their lines are absent.
struct ZRecord {
    int number = 0;
    std::string day;                                          // "dd-mm-yy" as the register writes it
    std::string time;                                         // "hh:mm:ss"
    std::vector<std::pair<std::string, std::string>> totals;  // caption, amount
    std::string fiscalReceipts;
};

// What must survive between the C calls, which carry no handle. InitDevice stores the port and
// speed that FmReport reuses, and the lock guards all the other fields.
struct PluginState {
    std::mutex lock;
    std::string status;
    std::string port;
    int speed = 0;
    bool initialised = false;
    devicelink::SequenceCounter sequence;
    devicelink::Catalogue catalogue;
};

PluginState& State() {
    // Built on the first call; the language makes that first construction happen once even with
    // several threads.
    static PluginState state;
    return state;
}

// The port is open only inside a call; Tserial closes it when it goes.
class OpenPort {
  public:
    // Gives 0 when the port is open, otherwise the error number. The object must outlive every
    // exchange made through Port().
    int Open(const PluginState& state) { return m_port.Open(state.port, state.speed, 0); }
    devicelink::Tserial& Port() { return m_port; }

  private:
    devicelink::Tserial m_port;
};

// One command and its answer: looked up by code, given its inputs and exchanged. On success the
// caller reads the answer through `command`; on failure `error` holds the reason and `command` may
// be null. Every exchange counts on state.sequence, so the numbering runs on from one command to
// the next.
bool Execute(PluginState& state, devicelink::Tserial& port, int code, const std::string& data,
             devicelink::ComandaDatecs*& command, std::string& error) {
    command = state.catalogue.CommandWithCommandCode(code, error);
    if (command == nullptr || !command->AssignInputs(data, error)) {
        return false;
    }
    return devicelink::ExecuteCommand(port, state.sequence, *command, nullptr, error);
}

// The register's serial number, which names the files.
bool ReadSerialNumber(PluginState& state, devicelink::Tserial& port, std::string& serial,
                      std::string& error) {
    devicelink::ComandaDatecs* command = nullptr;
    if (!Execute(state, port, 90, "1", command, error)) {
        return false;
    }
    serial = base::Trim(command->OutputParameters.ValueOf("SerialNumber"));
    // The serial becomes part of file names, so only capitals and digits pass: "AB12/3" is
    // refused, as its slash would point into another folder.
    if (serial.empty() ||
        serial.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") != std::string::npos) {
        error = "numar de serie nevalid: " + serial;
        return false;
    }
    return true;
}

std::string DateText(const char* text) {
    // The driver passes null for dates that do not apply; here null and blank text become the same
    // empty string.
    return text != nullptr ? base::Trim(text) : std::string();
}

bool AllDigits(std::string_view text) {
    // Empty text is not a number, so a missing part fails the checks built on this.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsShortDate(const std::string& text) {
    // Tests the "ddMMyy" shape, not the calendar: "320125" passes.
    return text.size() == 6 && AllDigits(text);
}

// The report command for the request: by date (94), by Z number (73), or the month's dates (94).
struct ReportRequest {
    int code = 0;
    std::string data;
};

// Chooses the command by the first group of bounds in use: dates, then Z numbers, then the month.
// A half-filled group is an error and does not fall through to the next one: firstZ 5 with lastZ
// -1 is refused, because -1 is below 5.
bool ReportLine(const char* start, const char* end, int firstZ, int lastZ, int month, int year,
                ReportRequest& request, std::string& error) {
    const std::string from = DateText(start);
    const std::string to = DateText(end);
    if (!from.empty() || !to.empty()) {
        if (!IsShortDate(from) || !IsShortDate(to)) {
            error = "date nevalide: " + from + " - " + to;
            return false;
        }
        // The byte 0x08 separates the two bounds in the command's data.
        request = {94, from + "\x08" + to};
        return true;
    }
    if (firstZ >= 0 || lastZ >= 0) {
        // Numbers start at 1, and equal bounds are allowed: 7 to 7 asks for a single report.
        if (firstZ < 1 || lastZ < firstZ) {
            error = "interval Z nevalid: " + std::to_string(firstZ) + " - " + std::to_string(lastZ);
            return false;
        }
        request = {73, std::to_string(firstZ) + "\x08" + std::to_string(lastZ)};
        return true;
    }
    // Only two digits of the year are sent, so the range is held to the one century they can mean
    // here.
    if (month < 1 || month > 12 || year < 2000 || year > 2099) {
        error = "luna nevalida: " + std::to_string(month) + "/" + std::to_string(year);
        return false;
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024 and 2000 are leap years, the latter through the rule of 400; 2023 is not.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    char text[32];
    // February 2024 gives "010224", the separator and "290224". The hex escape takes every hex
    // digit that follows it, and the percent sign is what ends it here.
    std::snprintf(text, sizeof text, "01%02d%02d\x08%02d%02d%02d", month, year % 100, last, month,
                  year % 100);
    request = {94, text};
    return true;
}

// "dd-mm-yy hh:mm:ss" as the register writes a moment.
bool IsMoment(std::string_view day, std::string_view time) {
    const auto shaped = [](std::string_view text, char separator) {
        // The length is tested first, so the fixed positions exist. IsoTime cuts the day at these
        // same positions and relies on this check.
        return text.size() == 8 && text[2] == separator && text[5] == separator &&
               AllDigits(text.substr(0, 2)) && AllDigits(text.substr(3, 2)) && AllDigits(text.substr(6, 2));
    };
    return shaped(day, '-') && shaped(time, ':');
}

// An amount with two decimals, as the report prints it.
bool IsAmount(std::string_view text) {
    // One leading minus is allowed: "-0.50" passes, "--0.50" does not.
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    const size_t dot = text.find('.');
    // In "12.50" the dot is at 2 and the length is 5, so exactly two decimals follow. ".50" has no
    // digits before the dot and "1,250.00" has a comma; both are refused.
    return dot != std::string_view::npos && AllDigits(text.substr(0, dot)) && text.size() == dot + 3 &&
           AllDigits(text.substr(dot + 1));
}

// The Z reports of a detailed report: "RAPORT Z NR. n dd-mm-yy hh:mm:ss", then indented lines
// "TOTAL <group> <amount>" and "BONURI FISCALE n".
std::vector<ZRecord> ParseZReports(const std::vector<std::string>& lines) {
    constexpr std::string_view kHeader = "RAPORT Z NR. ";
    constexpr std::string_view kTotal = "TOTAL ";
    constexpr std::string_view kReceipts = "BONURI FISCALE ";
    std::vector<ZRecord> records;
    // A header opens a record, and the indented lines after it go to the record opened last, so
    // the lines must come in printed order. Lines before the first record and lines of no known
    // form are passed over.
    for (const std::string& line : lines) {
        const std::string_view text(line);
        if (text.substr(0, kHeader.size()) == kHeader) {
            std::vector<std::string> words;
            std::istringstream split{std::string(text.substr(kHeader.size()))};
            for (std::string word; split >> word;) {
                words.push_back(word);
            }
            // At most six digits keep std::stoi within int, so it cannot throw.
            if (words.size() == 3 && AllDigits(words[0]) && words[0].size() <= 6 &&
                IsMoment(words[1], words[2])) {
                ZRecord record;
                record.number = std::stoi(words[0]);
                record.day = words[1];
                record.time = words[2];
                records.push_back(record);
            }
            continue;
        }
        // Looked up in the raw line, because Trim removes the very blanks that mark a detail line.
        const bool indented = !text.empty() && text.front() == ' ';
        const std::string trimmed = base::Trim(text);
        if (records.empty() || !indented) {
            continue;
        }
        // The last blank splits caption from amount, so captions may hold blanks: "TOTAL A 12.50"
        // gives "TOTAL A" and "12.50", with the word TOTAL kept.
        const size_t lastBlank = trimmed.rfind(' ');
        if (trimmed.rfind(kTotal, 0) == 0 && lastBlank != std::string::npos &&
            IsAmount(trimmed.substr(lastBlank + 1))) {
            records.back().totals.emplace_back(trimmed.substr(0, lastBlank), trimmed.substr(lastBlank + 1));
        } else if (trimmed.rfind(kReceipts, 0) == 0 && AllDigits(trimmed.substr(kReceipts.size()))) {
            // If the line occurs twice in a report, the later number stays.
            records.back().fiscalReceipts = trimmed.substr(kReceipts.size());
        }
    }
    return records;
}

std::string Escape(const std::string& text) {
    std::string out;
    // A single pass over the input, so the ampersands it writes are not escaped again. Apostrophes
    // stay as they are, so attribute values must be put in double quotes.
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// "dd-mm-yy" and "hh:mm:ss" as "20yy-mm-ddThh:mm:ss".
std::string IsoTime(const ZRecord& record) {
    // "05-03-24" with "14:20:00" becomes "2024-03-05T14:20:00".
    return "20" + record.day.substr(6, 2) + "-" + record.day.substr(3, 2) + "-" + record.day.substr(0, 2) +
           "T" + record.time;
}

// One report as an XML element, used both alone in its own file and, indented by two blanks,
// inside the period's XML, so a change here alters both.
std::string ZXml(const std::string& serial, const ZRecord& record, const std::string& indent = "") {
    std::string xml = indent + "<RaportZ serie=\"" + Escape(serial) + "\" numar=\"" +
                      std::to_string(record.number) + "\" data=\"" + IsoTime(record) + "\">\n";
    for (const auto& [caption, amount] : record.totals) {
        // The caption is free text and needs escaping; the amount passed IsAmount and holds only
        // digits, a dot and perhaps a minus.
        xml += indent + "  <Total denumire=\"" + Escape(caption) + "\">" + amount + "</Total>\n";
    }
    // A report without a receipts line is written as 0, so the element is always present.
    xml += indent + "  <BonuriFiscale>" + (record.fiscalReceipts.empty() ? "0" : record.fiscalReceipts) +
           "</BonuriFiscale>\n";
    return xml + indent + "</RaportZ>\n";
}

constexpr char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string PeriodXml(const std::string& serial, const std::vector<ZRecord>& records) {
    // Takes the first and last records for the bounds, so the list must not be empty;
    // CpdExFmReport returns before this when no report was found. The bounds are those of the
    // reports read, not those requested.
    std::string xml = std::string(kXmlHead) + "<ExportMemorieFiscala serie=\"" + Escape(serial) +
                      "\" de_la=\"" + std::to_string(records.front().number) + "\" pana_la=\"" +
                      std::to_string(records.back().number) + "\">\n";
    for (const ZRecord& record : records) {
        xml += ZXml(serial, record, "  ");
    }
    return xml + "</ExportMemorieFiscala>\n";
}

// PKCS#7 "data" in DER holding the text.
bool Pkcs7Data(const std::string& content, std::string& der) {
    PKCS7* p7 = PKCS7_new();
    // The order matters: PKCS7_set_type creates the octet string that the next call fills. A
    // failed step skips the rest and falls through to PKCS7_free, which accepts null.
    bool ok = p7 != nullptr && PKCS7_set_type(p7, NID_pkcs7_data) == 1 &&
              ASN1_OCTET_STRING_set(p7->d.data, reinterpret_cast<const unsigned char*>(content.data()),
                                    static_cast<int>(content.size())) == 1;
    if (ok) {
        // A null pointer tells i2d_PKCS7 to allocate the output itself, hence the OPENSSL_free
        // below.
        unsigned char* out = nullptr;
        const int size = i2d_PKCS7(p7, &out);
        ok = size > 0;
        if (ok) {
            // DER may contain zero bytes, so the size is given and not found from a terminator.
            der.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
        }
        OPENSSL_free(out);
    }
    PKCS7_free(p7);
    return ok;
}

// Written under a temporary name and renamed, so a full disk never leaves a cut file.
bool WriteFile(const fs::path& path, const std::string& content, std::vector<fs::path>& written,
               std::string& error) {
    // The temporary file lies in the target's own folder, so the rename stays on one file system
    // and replaces the name in one step.
    const fs::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Pushes out buffered bytes before the test, so a write that fails late is still noticed.
        // The stream closes at the end of this block, ahead of the rename.
        out.flush();
        if (!out) {
            error = "nu se poate scrie " + path.string();
            std::error_code ec;
            fs::remove(part, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec) {
        // The message is taken before the remove below reuses ec.
        error = "nu se poate scrie " + path.string() + ": " + ec.message();
        fs::remove(part, ec);
        return false;
    }
    // Only finished files are listed; a failed one has already had its temporary file removed.
    written.push_back(path);
    return true;
}

bool WriteExport(const fs::path& folder, const std::string& serial, const std::vector<ZRecord>& records,
                 std::string& error) {
    // The files completed so far, which the end of the function deletes if a later step fails.
    std::vector<fs::path> written;
    bool ok = true;
    for (const ZRecord& record : records) {
        char name[64];
        // Pads to four digits, so report 7 gives "Z_0007.xml" and names sort by number up to 9999;
        // longer numbers are written in full.
        std::snprintf(name, sizeof name, "Z_%04d.xml", record.number);
        ok = WriteFile(folder / (serial + "_" + name), kXmlHead + ZXml(serial, record), written, error);
        if (!ok) {
            break;
        }
    }
    std::string der;
    // A failed Z file skips the container, and its error text is kept.
    if (ok && !Pkcs7Data(PeriodXml(serial, records), der)) {
        error = "containerul PKCS#7 nu a putut fi facut";
        ok = false;
    }
    if (ok) {
        // Reports 1 to 31 give "<serial>_Z1_Z31_raportare.p7b"; the driver later gives the
        // container its declaration name. It is written last, so it appears only after every Z
        // file is in place.
        const std::string name = serial + "_Z" + std::to_string(records.front().number) + "_Z" +
                                 std::to_string(records.back().number) + "_raportare.p7b";
        ok = WriteFile(folder / name, der, written, error);
    }
    if (!ok) {  // all or nothing
        for (const fs::path& path : written) {
            std::error_code ec;
            fs::remove(path, ec);
        }
    }
    return ok;
}

// Stores the text for CpdExGetLastStatus and hands the code back, so a caller can fail in one
// statement. The caller must hold the state's lock.
int Fail(PluginState& state, int code, const std::string& status) {
    state.status = status;
    return code;
}

}  // namespace

TAMBO_PLUGIN_EXPORT int CpdExInitDevice(const char* country, const char* port, int speed, int, int) {
    PluginState& state = State();
    std::lock_guard guard(state.lock);
    // Cleared before anything can fail, so after a failed init FmReport refuses to run, even if an
    // earlier init had succeeded.
    state.initialised = false;
    if (country == nullptr || std::strcmp(country, "Romania") != 0) {
        return Fail(state, kBadRequest,
                    "Tara nesuportata: " + std::string(country != nullptr ? country : ""));
    }
    state.port = port != nullptr ? port : "";
    state.speed = speed;
    // Closes when this function returns; what lasts is the stored port and speed, with which
    // FmReport opens it again.
    OpenPort open;
    const int code = open.Open(state);
    if (code != 0) {
        return Fail(state, kPortError,
                    "Portul " + state.port + " nu poate fi deschis (eroare " + std::to_string(code) + ")");
    }
    // Another program's numbers may be the register's last: this counter syncs first.
    state.sequence.RequireSync();
    std::string serial;
    std::string error;
    // An open port does not prove that a register is there; a valid serial number does. It is used
    // for the status text only, and FmReport reads it anew.
    if (!ReadSerialNumber(state, open.Port(), serial, error)) {
        return Fail(state, kNoAnswer, "Casa de marcat nu raspunde pe " + state.port + ": " + error);
    }
    state.initialised = true;
    state.status = "Casa de marcat " + serial + " pregatita pe " + state.port;
    return 1;
}

TAMBO_PLUGIN_EXPORT int CpdExFmReport(int, int, int, const char* start, const char* end, int firstZ,
                                      int lastZ, int month, int year, const char* folder, int) {
    PluginState& state = State();
    // Held for the whole export, so a status request from another thread waits until the reading
    // and writing are over.
    std::lock_guard guard(state.lock);
    if (!state.initialised) {
        return Fail(state, kNotInitialised, "Dispozitivul nu a fost initializat");
    }
    std::error_code ec;
    const fs::path target = folder != nullptr ? fs::path(folder) : fs::path();
    // The folder and the period are checked before the port is opened, so a bad request costs no
    // exchange with the register.
    if (target.empty() || !fs::is_directory(target, ec)) {
        return Fail(state, kBadRequest, "Folderul de export nu exista: " + target.string());
    }
    ReportRequest request;
    std::string error;
    if (!ReportLine(start, end, firstZ, lastZ, month, year, request, error)) {
        return Fail(state, kBadRequest, "Perioada ceruta nu este valida: " + error);
    }
    OpenPort open;
    const int code = open.Open(state);
    if (code != 0) {
        return Fail(state, kPortError,
                    "Portul " + state.port + " nu poate fi deschis (eroare " + std::to_string(code) + ")");
    }
    devicelink::Tserial& port = open.Port();
    std::string serial;
    devicelink::ComandaDatecs* command = nullptr;
    // The serial comes from the register answering now and names the files. Command 153 must
    // succeed before the report command is sent.
    if (!ReadSerialNumber(state, port, serial, error) || !Execute(state, port, 153, "", command, error)) {
        return Fail(state, kNoAnswer, "Casa de marcat nu raspunde: " + error);
    }
    if (!Execute(state, port, request.code, request.data, command, error)) {
        return Fail(state, kNoAnswer, "Citirea memoriei fiscale a esuat: " + error);
    }
    std::vector<std::string> lines;
    const auto streamEnd = devicelink::ReadReportStream(
        port, command->OutputParameters.ValueOf("Answer"), {}, nullptr, {},
        [&lines](const std::string& text) { lines.push_back(text); }, error);
    if (streamEnd != devicelink::ReportStreamEnd::Complete) {
        return Fail(state, kNoAnswer, "Citirea memoriei fiscale a fost intrerupta: " + error);
    }
    const std::vector<ZRecord> records = ParseZReports(lines);
    // Besides giving the driver its special code, this keeps the list non-empty for WriteExport,
    // which takes its first and last records.
    if (records.empty()) {
        return Fail(state, kNoZReports, "Nu exista rapoarte Z in perioada ceruta");
    }
    if (!WriteExport(target, serial, records, error)) {
        return Fail(state, kWriteError, "Fisierele exportului nu au putut fi scrise: " + error);
    }
    state.status = "Export efectuat: " + std::to_string(records.size()) + " rapoarte Z";
    return 1;
}

TAMBO_PLUGIN_EXPORT int CpdExGetLastStatus(char** text, int size) {
    PluginState& state = State();
    std::lock_guard guard(state.lock);
    // Returns 0 without storing a status, so the text of the last real operation is kept.
    if (text == nullptr || *text == nullptr || size <= 0) {
        return 0;
    }
    // One byte is held back for the terminator: a size of 2048 carries at most 2047 bytes of text,
    // and a longer status is cut there.
    const size_t length = std::min(state.status.size(), static_cast<size_t>(size - 1));
    std::memcpy(*text, state.status.data(), length);
    (*text)[length] = '\0';
    return 1;
}

TAMBO_PLUGIN_EXPORT int CpdExGetLastStatusBytes(char** bytes, int size) {
    if (bytes == nullptr || *bytes == nullptr || size <= 0) {
        return 0;
    }
    // No status bytes are kept, so the caller's buffer is only zeroed. Nothing of the shared state
    // is read, hence no lock.
    std::memset(*bytes, 0, static_cast<size_t>(size));
    return 1;
}
