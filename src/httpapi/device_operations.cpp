/*
 * Answers the HTTP requests that work the cash register directly: device information, reports,
 * cash movements, VAT rates, logo and port detection. HandleOperation picks the handler by path,
 * and each handler checks the request before it takes the register through a LinkTurn, then builds
 * its JSON answer as text. A helper that is given the response and returns false has already
 * filled it, so the caller just returns. Cash requests also go through CashRun, which records a
 * movement under the caller's key, if one is given, before it is sent. Port detection stops the
 * folder driver before it takes the register.
 */
#include "httpapi/device_operations.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/helpers.h"
#include "base/settings.h"
#include "base/text.h"
#include "config/logo.h"
#include "config/logo_text.h"
#include "config/picture_decoder.h"
#include "config/vat_rates.h"
#include "devicelink/device_link.h"
#include "devicelink/port_search.h"
#include "devicelink/printer_status.h"
#include "httpapi/cash_keys.h"
#include "httpapi/json_text.h"
#include "receipt/command_threads.h"
#include "reports/cash_operation.h"
#include "reports/report_commands.h"

namespace tambo::httpapi {
namespace {

using namespace std::chrono_literals;
using receipt::CommandLine;
using receipt::CommandRunResult;

constexpr auto kLockPoll = 100ms;
constexpr int kProgressLines = 20;  // a report line is told every so many lines
constexpr std::array<const char*, 4> kVatLetters = {"A", "B", "C", "D"};

// The register for the length of one request: waits a while for another user to finish.
class LinkTurn {
  public:
    // Constructing a turn locks nothing; Take does, and the lock is let go when the turn is
    // destroyed. Handlers keep one turn for all their commands so that no other holder of the
    // device lock gets in between them. The turn keeps a reference to call, which has to outlive
    // it.
    explicit LinkTurn(const OperationsCall& call) : m_call(call) {}

    bool Take(ApiResponse& response) {
        if (!receipt::LockDeviceLink(*m_call.ops.link, m_lock, m_call.stop, kLockPoll, m_call.ops.lockWait)) {
            SetError(
                response, 503, "BUSY",
                "Casa de marcat este ocupata cu alta operatie (un bon sau un raport); incercati din nou");
            return false;
        }
        return true;
    }

    receipt::CommandThreadContext Context() const {
        return receipt::CommandThreadContext{*m_call.ops.link, *m_call.ops.loop, *m_call.ops.hooks, {}};
    }

    // The lines on the configured port; a failure is answered 502 with the register's text.
    bool Run(const std::vector<CommandLine>& lines, CommandRunResult& result, ApiResponse& response) {
        // Take must have succeeded first, as Run does not look at m_lock. The lines go out as one
        // batch, and callers read result.results by the position of a line in it. After a failure
        // result is still of use: CashRun::Settle reads unanswered and error from it.
        receipt::CommandThreadContext context = Context();
        receipt::RunCommandBatch(context, lines, m_call.stop, result);
        if (!result.success) {
            SetError(response, 502, "DEVICE_ERROR",
                     result.error.empty() ? std::string("Comanda nu a fost executata") : result.error);
        }
        return result.success;
    }

  private:
    const OperationsCall& m_call;
    std::unique_lock<std::timed_mutex> m_lock;
};

bool Available(const OperationsCall& call, ApiResponse& response) {
    // HandleOperation calls this before a handler, so the handlers dereference these three
    // pointers without a check. The driver pointer is not among them and has to be tested where it
    // is used.
    if (call.ops.link == nullptr || call.ops.loop == nullptr || call.ops.hooks == nullptr) {
        SetError(response, 503, "NO_DEVICE", "Casa de marcat nu este disponibila in acest program");
        return false;
    }
    return true;
}

bool Method(const ApiRequest& request, std::string_view method, std::string_view path,
            ApiResponse& response) {
    if (request.method != method) {
        SetError(response, 405, "METHOD_NOT_ALLOWED",
                 "Use " + std::string(method) + " for " + std::string(path));
        return false;
    }
    return true;
}

bool JsonBody(const ApiRequest& request, Json& root, ApiResponse& response) {
    std::string body;
    std::string error;
    if (!ReadRequestBody(request, body, error)) {
        SetError(response, 413, "REQUEST_BODY_ERROR", error);
        return false;
    }
    body = base::Trim(body);
    if (body.empty()) {
        SetError(response, 400, "EMPTY_BODY", "Request body is empty");
        return false;
    }
    if (!ParseJsonObject(body, root, error)) {
        SetError(response, 400, "INVALID_JSON", error);
        return false;
    }
    return true;
}

// A member given as a string or a number, as text; empty when absent.
std::string TextMember(const Json& root, std::string_view name) {
    const Json* value = JsonGetField(root, name);
    if (value == nullptr) {
        return {};
    }
    if (value->is_number()) {
        return value->dump();
    }
    // Any other kind, such as true, null or an object, gives empty text and so looks absent to the
    // callers. Strings are turned from UTF-8 into the ANSI code page.
    return value->is_string() ? base::Trim(base::Utf8ToAnsi(value->get<std::string>())) : std::string();
}

std::string JsonArray(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        out += (i > 0 ? "," : "") + JsonQuoted(texts[i]);
    }
    return out + "]";
}

std::string Value(const CommandRunResult& result, size_t index, std::string_view name) {
    // index is the position of the line in the batch. A result that is not there gives empty text,
    // so callers need not check the size themselves.
    return index < result.results.size() ? base::Trim(result.results[index]->ValueOf(name)) : std::string();
}

std::string StatusList(const std::string& statusBytes) {
    devicelink::FiscalPrinterStatus status;
    // An exception from Update gives an empty list, and the rest of the device information still
    // goes out.
    try {
        status.Update(statusBytes);
    } catch (const std::exception&) {
        return "[]";
    }
    std::string out = "[";
    for (const devicelink::StatusListLine& line : status.ListLines()) {
        out += (out.size() > 1 ? "," : "") + std::string("{\"text\":") + JsonQuoted(line.Text) +
               ",\"active\":" + JsonBool(line.Ticked) + "}";
    }
    return out + "]";
}

// The last Z report's number: the register counts the open day as the next one.
bool ReadLastZ(LinkTurn& turn, int& lastZ, ApiResponse& response) {
    CommandRunResult day;
    if (!turn.Run({{"110,A", {}}}, day, response)) {
        return false;
    }
    int open = 0;
    if (!base::ParseInt(Value(day, 0, "ZRepNo"), open)) {
        SetError(response, 502, "DEVICE_ERROR", "Numarul raportului Z nu poate fi citit");
        return false;
    }
    // A ZRepNo of 58 means that day 58 is still open, so the last report is 57. A ZRepNo of 1
    // gives 0, and HandlePeriodicReport then refuses a last of 1 or more.
    lastZ = open - 1;
    return true;
}

// The shop's fiscal code: the digits of the first header line whose digits are a valid CIF.
bool ParseDate(const std::string& text, std::chrono::year_month_day& date) {
    int y = 0;
    int m = 0;
    int d = 0;
    // The length is checked before the text is indexed or cut, so "2024-3-05", at nine characters,
    // is refused. date.ok() below then refuses days the calendar lacks: "2023-02-29" gets through
    // here but is not a date.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !base::ParseInt(text.substr(0, 4), y) ||
        !base::ParseInt(text.substr(5, 2), m) || !base::ParseInt(text.substr(8, 2), d)) {
        return false;
    }
    date = std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                       std::chrono::day(static_cast<unsigned>(d)));
    return date.ok();
}

bool ReportDetail(const Json& root, reports::PeriodDetail& detail, ApiResponse& response) {
    const std::string text = TextMember(root, "detail");
    if (text.empty() || text == "summary") {
        detail = reports::PeriodDetail::Summary;
    } else if (text == "detailed") {
        detail = reports::PeriodDetail::Detailed;
    } else {
        SetError(response, 400, "BAD_REQUEST", "detail must be \"summary\" or \"detailed\"");
        return false;
    }
    return true;
}

// The report line by dates; the register is asked only for a range in order.
bool DateReportLine(const Json& root, reports::PeriodDetail detail, std::string& line,
                    ApiResponse& response) {
    std::chrono::year_month_day start;
    std::chrono::year_month_day end;
    if (!ParseDate(TextMember(root, "start"), start) || !ParseDate(TextMember(root, "end"), end)) {
        SetError(response, 400, "BAD_REQUEST", "start and end must be dates written YYYY-MM-DD");
        return false;
    }
    if (std::chrono::sys_days(start) > std::chrono::sys_days(end)) {
        SetError(response, 400, "BAD_RANGE", "Data de inceput este dupa data de sfarsit");
        return false;
    }
    line = reports::ReportByDateLine(start, end, detail);
    return true;
}

bool ZBounds(const Json& root, int& first, int& last, ApiResponse& response) {
    // Only first is held to the lower limit and only last to the upper one. Together with the
    // check below that first is not above last, this puts both within the range.
    if (!base::ParseInt(TextMember(root, "first"), first) ||
        !base::ParseInt(TextMember(root, "last"), last) || first < reports::kMinZNumber ||
        last > reports::kMaxZNumber) {
        SetError(response, 400, "BAD_REQUEST",
                 "first and last must be Z numbers from 1 to " + std::to_string(reports::kMaxZNumber));
        return false;
    }
    if (first > last) {
        SetError(response, 400, "BAD_RANGE", "Primul raport Z este dupa ultimul");
        return false;
    }
    return true;
}

std::string SettingValue(const OperationsCall& call, const base::SettingKey& key) {
    return call.api.settings.Get(key).GetValue();
}

void RunPeriodic(const OperationsCall& call, LinkTurn& turn, const std::string& line, bool asText,
                 ApiResponse& response) {
    CommandRunResult result;
    if (!asText) {
        if (turn.Run({{line, {}}}, result, response)) {
            response.body = "{\"ok\":true,\"printed\":true}";
        }
        return;
    }
    receipt::CommandThreadContext context = turn.Context();
    int count = 0;
    const auto progress = [&](const std::string&) {
        // With 45 lines, messages go out at 20 and 40, and the one after the read tells the final
        // 45, on failure too. The text of the line is not used, just the count.
        if (++count % kProgressLines == 0) {
            context.hooks.Progress("Raport", "Linii de raport citite: " + std::to_string(count));
        }
    };
    receipt::ReadReportLines(context, SettingValue(call, base::keys::kSerialComPort),
                             SettingValue(call, base::keys::kSerialComSpeed), line, call.stop, progress,
                             result);
    context.hooks.Progress("Raport", "Linii de raport citite: " + std::to_string(count) +
                                         (result.success ? "" : " (intrerupt)"));
    if (!result.success) {
        SetError(response, 502, "DEVICE_ERROR", result.error);
        return;
    }
    response.body = "{\"ok\":true,\"printed\":false,\"lines\":" + JsonArray(result.lines) + "}";
}

}  // namespace

bool IsAdministrationPath(std::string_view lowerPath) {
    // Compares exact lower-case text, so the caller lowers the path first. These are the two
    // routes that change the register's configuration. The table in HandleOperation does not mark
    // them, so another such route has to be entered in both places.
    return lowerPath == "/api/v1/config/vat-rates" || lowerPath == "/api/v1/config/logo";
}

bool HandleOperation(const OperationsCall& call, std::string_view lowerPath, const ApiRequest& request,
                     ApiResponse& response) {
    using Handler = void (*)(const OperationsCall&, const ApiRequest&, ApiResponse&);
    static const std::pair<std::string_view, Handler> routes[] = {
        {"/api/v1/device", HandleDeviceInfo},
        {"/api/v1/reports/standard", HandleStandardReport},
        {"/api/v1/reports/periodic", HandlePeriodicReport},
        {"/api/v1/cash", HandleCash},
        {"/api/v1/config/vat-rates", HandleVatRates},
        {"/api/v1/config/logo", HandleLogo},
        {"/api/v1/ports/detect", HandlePortSearch},
    };
    for (const auto& [path, handler] : routes) {
        // The return value says whether the path belongs here, not whether the operation worked. A
        // matched path gives true even when Available answered 503, and false leaves response
        // untouched.
        if (lowerPath == path) {
            if (Available(call, response)) {
                handler(call, request, response);
            }
            return true;
        }
    }
    return false;
}

void HandleDeviceInfo(const OperationsCall& call, const ApiRequest& request, ApiResponse& response) {
    if (!Method(request, "GET", "/api/v1/device", response)) {
        return;
    }
    // The order of these lines fixes the indexes used below: 0 is the firmware line, 1 to 5 are
    // the header rows R40 to R44, 6 the VAT rates, 7 the cash, 8 the Z counter and 9 the date and
    // time. A line put in the middle shifts the indexes after it.
    std::vector<CommandLine> lines = {{"90,0", {}}};
    for (int row = 40; row <= 44; ++row) {
        lines.push_back({"149,R" + std::to_string(row), {}});
    }
    lines.push_back({std::string(config::kVatRatesQueryLine), {}});
    lines.push_back({std::string(reports::kCashQueryLine), reports::CashOperation::QueryFlags()});
    lines.push_back({"110,A", {}});
    lines.push_back({"62,", {}});
    LinkTurn turn(call);
    CommandRunResult r;
    if (!turn.Take(response) || !turn.Run(lines, r, response)) {
        return;
    }
    const std::string firmware = Value(r, 0, "FirmwareRev");
    std::vector<std::string> header;
    for (size_t i = 1; i <= 5; ++i) {
        header.push_back(Value(r, i, "Text"));
    }
    std::string rates = "{";
    for (size_t i = 0; i < kVatLetters.size(); ++i) {
        rates += (i > 0 ? "," : "") + JsonQuoted(kVatLetters[i]) + ":" +
                 JsonQuoted(config::DisplayVatRate(Value(r, 6, std::string("Tax") + kVatLetters[i])));
    }
    int openZ = 0;
    const std::string lastZ =
        base::ParseInt(Value(r, 8, "ZRepNo"), openZ) ? std::to_string(openZ - 1) : "null";
    // The model is the firmware text up to its first space, or the whole text if it has none.
    // rates comes here without its closing brace, which the "}" before cash supplies; the last two
    // braces close device and the answer.
    response.body =
        "{\"ok\":true,\"device\":{\"model\":" + JsonQuoted(firmware.substr(0, firmware.find(' '))) +
        ",\"serial_number\":" + JsonQuoted(Value(r, 0, "SerialNumber")) +
        ",\"header_lines\":" + JsonArray(header) +
        ",\"shop_cif\":" + JsonQuoted(base::CifFromHeader(header)) + ",\"vat_rates\":" + rates +
        "},\"cash\":" + JsonQuoted(Value(r, 7, "Cash")) + ",\"last_z\":" + lastZ +
        ",\"date_time\":" + JsonQuoted(Value(r, 9, "DateTime")) + ",\"status\":" + StatusList(r.statusBytes) +
        "}}";
}

void HandleStandardReport(const OperationsCall& call, const ApiRequest& request, ApiResponse& response) {
    Json root;
    if (!Method(request, "POST", "/api/v1/reports/standard", response) ||
        !JsonBody(request, root, response)) {
        return;
    }
    const reports::StandardReportInfo* info = reports::FindStandardReport(TextMember(root, "report"));
    if (info == nullptr) {
        SetError(response, 400, "BAD_REQUEST",
                 "report must be one of x_plu, x_departments, x_operators, z_plu, z_operators");
        return;
    }
    std::vector<std::string> lines;
    std::string error;
    if (!reports::StandardReportLines(info->report, SettingValue(call, base::keys::kZOperatorReportPassword),
                                      lines, error)) {
        SetError(response, 409, "NOT_CONFIGURED", error);
        return;
    }
    LinkTurn turn(call);
    if (!turn.Take(response)) {
        return;
    }
    // Each line follows the one before it whatever that one's result; the first failure is told.
    ApiResponse first;
    for (const std::string& line : lines) {
        CommandRunResult result;
        ApiResponse attempt;
        // The line is run before first is looked at. With the two tests swapped, the lines after a
        // failure would no longer be sent.
        if (!turn.Run({{line, {}}}, result, attempt) && first.body.empty()) {
            first = attempt;
        }
    }
    if (!first.body.empty()) {
        response = first;
        return;
    }
    response.body = "{\"ok\":true,\"report\":" + JsonQuoted(info->key) + "}";
}

void HandlePeriodicReport(const OperationsCall& call, const ApiRequest& request, ApiResponse& response) {
    Json root;
    if (!Method(request, "POST", "/api/v1/reports/periodic", response) ||
        !JsonBody(request, root, response)) {
        return;
    }
    reports::PeriodDetail detail{};
    const std::string by = TextMember(root, "by");
    const std::string output = TextMember(root, "output");
    if (!ReportDetail(root, detail, response)) {
        return;
    }
    if (output != "print" && output != "text") {
        SetError(response, 400, "BAD_REQUEST", "output must be \"print\" or \"text\"");
        return;
    }
    std::string line;
    int firstZ = 0;
    int lastZ = 0;
    if (by == "date") {
        if (!DateReportLine(root, detail, line, response)) {
            return;
        }
    } else if (by == "z") {
        if (!ZBounds(root, firstZ, lastZ, response)) {
            return;
        }
        line = reports::ReportByZLine(firstZ, lastZ, detail);
    } else {
        SetError(response, 400, "BAD_REQUEST", "by must be \"date\" or \"z\"");
        return;
    }
    LinkTurn turn(call);
    if (!turn.Take(response)) {
        return;
    }
    // The check and the report share one turn, so no other holder of the lock can close a day
    // between them. With a last report of 57, a last of 58 is refused and 57 passes. Reports by
    // date need no such question.
    if (by == "z") {
        int registerLastZ = 0;
        if (!ReadLastZ(turn, registerLastZ, response)) {
            return;
        }
        if (lastZ > registerLastZ) {
            SetError(response, 400, "BAD_RANGE",
                     "Raportul Z " + std::to_string(lastZ) + " nu exista; ultimul raport Z este " +
                         std::to_string(registerLastZ));
            return;
        }
    }
    RunPeriodic(call, turn, line, output == "text", response);
}

namespace {

constexpr char kCashInDoubt[] =
    "Casa nu a raspuns la operatia de numerar si nu se stie daca s-a facut; verificati numerarul "
    "din casa (GET /api/v1/device) inainte de a o trimite din nou, cu o cheie noua";

std::string CashAnswer(const std::string& operation, const std::string& amount, const std::string& cash,
                       bool replayed) {
    return "{\"ok\":true,\"operation\":" + JsonQuoted(operation) + ",\"amount\":" + JsonQuoted(amount) +
           ",\"cash\":" + JsonQuoted(cash) + (replayed ? ",\"replayed\":true" : "") + "}";
}

// The cash after, as the movement of `signedAmount` from `before` leaves it.
bool CashMovedBy(const std::string& before, const std::string& after, base::Money signedAmount) {
    // Both texts must parse. If either does not, the result is false, for CashUnchanged too, so
    // unreadable cash ends in doubt and not in a guess. From 100.00, an "out" of 30.00 has a
    // signedAmount of -30.00 and needs exactly 70.00 afterwards.
    const auto from = base::Money::Parse(base::Trim(before));
    const auto to = base::Money::Parse(base::Trim(after));
    return from && to && *to == *from + signedAmount;
}
bool CashUnchanged(const std::string& before, const std::string& after) {
    return CashMovedBy(before, after, base::Money());
}

// One cash request: the caller's key held while it runs, and what the request leaves under it.
class CashRun {
  public:
    // Members are worked out from earlier ones in the order of their declaration: operation is
    // moved into m_operation, so m_signed and m_cash read the member, and m_amountText needs
    // m_amount. Reordering the fields would break this. The rounded amount is the one recorded,
    // compared and answered.
    CashRun(const OperationsCall& call, std::string operation, base::Money amount)
        : m_call(call),
          m_operation(std::move(operation)),
          m_amount(reports::CashOperation::Rounded(amount)),
          m_amountText(m_amount.ToFixed2()),
          m_signed(m_operation == "in" ? m_amount : -m_amount),
          m_cash(m_operation == "in" ? reports::CashKind::Deposit : reports::CashKind::Withdrawal),
          m_turn(call) {}
    // Ends the in-memory hold on the key and leaves the stored record alone, whichever way the
    // request went. The body runs before the members are destroyed, so the key is free before the
    // register is.
    ~CashRun() {
        if (m_holding) {
            m_call.cashKeys.Release(m_key);
        }
    }
    CashRun(const CashRun&) = delete;
    CashRun& operator=(const CashRun&) = delete;

    // false when the request is answered already (a repeat, or a refusal of the key).
    bool TakeKey(const std::string& key, ApiResponse& response);
    void Run(base::Money typed, ApiResponse& response);

  private:
    bool QueryCash(std::string& cash, ApiResponse& response);
    bool ResumeAfterCrash(ApiResponse& response);
    void Settle(const std::string& before, CommandRunResult& done, ApiResponse& response);
    void Keep(CashRecord::State state, const std::string& cash);
    void Drop();

    const OperationsCall& m_call;
    const std::string m_operation;
    const base::Money m_amount;
    const std::string m_amountText;
    const base::Money m_signed;
    reports::CashOperation m_cash;
    LinkTurn m_turn;
    std::string m_key;
    // True from a successful claim until destruction. Without a key it stays false, and then Keep,
    // Drop and the Pending save in Run write nothing.
    bool m_holding = false;
    // What the store had under the key. Once TakeKey has returned true, it is empty or a Pending
    // record of this same request.
    std::optional<CashRecord> m_earlier;
};

bool CashRun::TakeKey(const std::string& key, ApiResponse& response) {
    std::string error;
    switch (m_call.cashKeys.Take(key, m_earlier, error)) {
        case CashKeys::Claim::Failed:
            SetError(response, 500, "QUEUE_ERROR", error);
            return false;
        case CashKeys::Claim::Busy:
            SetError(response, 409, "IN_PROGRESS", "O cerere cu aceasta cheie este in lucru");
            return false;
        case CashKeys::Claim::Taken:
            break;
    }
    m_key = key;
    // Set before the remaining checks, so that a refusal below still releases the key in the
    // destructor.
    m_holding = true;
    if (!m_earlier) {
        return true;
    }
    // A record that could not be read has "?" for operation and amount. These match no request, so
    // its key is refused here and nothing is run.
    if (!m_earlier->SameRequest(m_operation, m_amountText)) {
        SetError(response, 409, "IDEMPOTENCY_KEY_REUSED",
                 "Cheia a fost folosita pentru alta operatie de numerar");
        return false;
    }
    if (m_earlier->state == CashRecord::State::Done) {
        response.body = CashAnswer(m_operation, m_amountText, m_earlier->cash, true);
        return false;
    }
    if (m_earlier->state == CashRecord::State::Doubt) {
        SetError(response, 409, "CASH_IN_DOUBT", kCashInDoubt);
        return false;
    }
    return true;  // pending: the program stopped while it ran; the register's cash tells
}

bool CashRun::QueryCash(std::string& cash, ApiResponse& response) {
    CommandRunResult query;
    const bool ok = m_turn.Run({{std::string(reports::kCashQueryLine), reports::CashOperation::QueryFlags()}},
                               query, response);
    cash = ok ? Value(query, 0, "Cash") : std::string();
    // m_cash is told of a failed query too, with its error and an empty cash, since Run asks it
    // for the verdict afterwards.
    m_cash.QueryEnded(ok, query.error, cash);
    return ok;
}

// A movement recorded as on its way when the program stopped: done if the cash shows it, run now
// if the cash is as it was before, in doubt otherwise (receipts may have moved it meanwhile).
bool CashRun::ResumeAfterCrash(ApiResponse& response) {
    std::string now;
    if (!QueryCash(now, response)) {
        return false;
    }
    // Take a Pending "in" of 50.00 with 100.00 before it. If the cash is now 150.00, the movement
    // is answered as done without being sent again; at 100.00 the method returns true and Run
    // sends it; at 120.00 it is recorded as Doubt.
    if (CashMovedBy(m_earlier->cash, now, m_signed)) {
        Keep(CashRecord::State::Done, now);
        response = {};
        response.body = CashAnswer(m_operation, m_amountText, now, true);
        return false;
    }
    if (!CashUnchanged(m_earlier->cash, now)) {
        Keep(CashRecord::State::Doubt, "");
        SetError(response, 409, "CASH_IN_DOUBT", kCashInDoubt);
        return false;
    }
    return true;
}

void CashRun::Keep(CashRecord::State state, const std::string& cash) {
    std::string error;
    // A failed save is logged and not answered: by now the movement has happened or is in doubt,
    // and the caller still needs to hear that. The Pending save in Run is stricter and ends the
    // request.
    if (m_holding && !m_call.cashKeys.Save(m_key, {state, m_operation, m_amountText, cash}, error)) {
        m_call.api.log.LogError("HandleCash: " + error);
    }
}

void CashRun::Drop() {
    std::string error;
    // With the record gone, the same key can run a movement again, so this is called only where
    // the request moved no cash.
    if (m_holding && !m_call.cashKeys.Forget(m_key, error)) {
        m_call.api.log.LogError("HandleCash: " + error);
    }
}

void CashRun::Run(base::Money typed, ApiResponse& response) {
    // One turn covers the query, the command and the check afterwards. Comparing the cash before
    // and after relies on no other holder of the lock moving it in between.
    if (!m_turn.Take(response)) {
        return;
    }
    if (m_earlier && !ResumeAfterCrash(response)) {
        return;
    }
    std::string before;
    ApiResponse queryFailure;
    const bool queried = QueryCash(before, queryFailure);
    const reports::ActionButton button = m_cash.Validate(typed);
    if (!button.enabled) {
        Drop();
        SetError(response, 400, "INVALID_AMOUNT",
                 button.caption + (queried ? "" : " (" + m_cash.CashLine() + ")"));
        return;
    }
    // On disk before the command goes out: a repeat after a crash finds it.
    std::string error;
    // If this save fails, the command is not sent, because a repeat could not tell that it had
    // been. The cash before is stored since ResumeAfterCrash compares against it.
    if (m_holding && !m_call.cashKeys.Save(
                         m_key, {CashRecord::State::Pending, m_operation, m_amountText, before}, error)) {
        SetError(response, 500, "QUEUE_ERROR", error);
        return;
    }
    CommandRunResult done;
    if (m_turn.Run({{m_cash.OperationLine(typed), {}}}, done, response)) {
        const std::string after = Value(done, 0, "Cash");
        Keep(CashRecord::State::Done, after);
        response.body = CashAnswer(m_operation, m_amountText, after, false);
        return;
    }
    Settle(before, done, response);
}

// The command failed. Refused: nothing moved. No answer: the register's cash tells.
void CashRun::Settle(const std::string& before, CommandRunResult& done, ApiResponse& response) {
    // response still holds the 502 that LinkTurn::Run wrote. Drop lets the caller try again under
    // the same key.
    if (!done.unanswered) {
        Drop();
        return;
    }
    std::string after;
    // A failed query writes to its own response and falls through to the doubt answer below, which
    // tells the error of the movement itself.
    ApiResponse queryFailure;
    if (QueryCash(after, queryFailure)) {
        if (CashMovedBy(before, after, m_signed)) {
            Keep(CashRecord::State::Done, after);
            // Clears the error that LinkTurn::Run wrote: the cash shows that the movement was
            // made, though its answer did not arrive.
            response = {};
            response.body = CashAnswer(m_operation, m_amountText, after, false);
            return;
        }
        if (CashUnchanged(before, after)) {
            Drop();
            return;
        }
    }
    Keep(CashRecord::State::Doubt, "");
    SetError(response, 502, "CASH_IN_DOUBT", kCashInDoubt + std::string(" (") + done.error + ")");
}

}  // namespace

void HandleCash(const OperationsCall& call, const ApiRequest& request, ApiResponse& response) {
    Json root;
    if (!Method(request, "POST", "/api/v1/cash", response) || !JsonBody(request, root, response)) {
        return;
    }
    const std::string operation = TextMember(root, "operation");
    if (operation != "in" && operation != "out") {
        SetError(response, 400, "BAD_REQUEST", "operation must be \"in\" or \"out\"");
        return;
    }
    base::Money amount;
    std::string error;
    if (!reports::ParseCashAmount(TextMember(root, "amount"), amount, error)) {
        SetError(response, 400, "INVALID_AMOUNT", error);
        return;
    }
    std::string key;
    bool keyGiven = false;
    if (!ReadIdempotencyKey(root, key, keyGiven, error)) {
        SetError(response, 400, "INVALID_IDEMPOTENCY_KEY", error);
        return;
    }
    CashRun run(call, operation, amount);
    if (keyGiven && !run.TakeKey(key, response)) {
        return;
    }
    // Validate and OperationLine get the amount as it was parsed, while the records and
    // comparisons use the rounded one kept in run.
    run.Run(amount, response);
}

void HandleVatRates(const OperationsCall& call, const ApiRequest& request, ApiResponse& response) {
    Json root;
    if (!Method(request, "POST", "/api/v1/config/vat-rates", response) ||
        !JsonBody(request, root, response)) {
        return;
    }
    std::array<std::string, 4> boxes;
    for (size_t i = 0; i < boxes.size(); ++i) {
        boxes[i] = TextMember(root, kVatLetters[i]);
    }
    std::string line;
    int invalid = -1;
    std::string error;
    if (!config::BuildVatRatesLine(boxes, line, invalid, error)) {
        // invalid picks the letter of the refused box, so BuildVatRatesLine has to set it to an
        // index from 0 to 3 whenever it fails.
        SetError(response, 400, "INVALID_VAT_RATE",
                 std::string("Cota ") + kVatLetters[invalid] + ": " + error);
        return;
    }
    LinkTurn turn(call);
    CommandRunResult changed;
    if (!turn.Take(response)) {
        return;
    }
    if (!turn.Run({{line, {}}}, changed, response)) {
        SetError(response, 502, "DEVICE_ERROR", changed.error + std::string(config::kVatChangeHint));
        return;
    }
    // Posted before the rates are read back, so the driver learns of the change even if that query
    // fails. VatRatesChanged belongs to the main thread, hence the Post. The lambda copies the
    // pointer and not call, since the request may be over by the time it runs.
    if (DriverAccess* driver = call.ops.driver) {
        call.ops.loop->Post([driver] { driver->VatRatesChanged(); });
    }
    CommandRunResult rates;
    if (!turn.Run({{std::string(config::kVatRatesQueryLine), {}}}, rates, response)) {
        return;
    }
    std::string out = "{";
    for (size_t i = 0; i < kVatLetters.size(); ++i) {
        out += (i > 0 ? "," : "") + JsonQuoted(kVatLetters[i]) + ":" +
               JsonQuoted(config::DisplayVatRate(Value(rates, 0, std::string("Tax") + kVatLetters[i])));
    }
    response.body = "{\"ok\":true,\"vat_rates\":" + out + "}}";
}

void HandleLogo(const OperationsCall& call, const ApiRequest& request, ApiResponse& response) {
    if (!Method(request, "POST", "/api/v1/config/logo", response)) {
        return;
    }
    if (!request.bodyError.empty()) {
        SetError(response, 413, "REQUEST_BODY_ERROR", request.bodyError);
        return;
    }
    config::Picture picture;
    config::MonoBitmap logo;
    std::vector<std::string> texts;
    std::string error;
    // Each step needs the result of the one before: bytes to picture, picture to bitmap, bitmap to
    // command texts. All of it ends before the register is taken, so an unusable image does not
    // hold up other users.
    if (!config::DecodePicture(request.body, picture, error) || !config::PrepareLogo(picture, logo, error) ||
        !config::BuildLogoCommands(logo, texts, error)) {
        SetError(response, 400, "INVALID_IMAGE", error);
        return;
    }
    std::vector<CommandLine> lines;
    for (std::string& text : texts) {
        lines.push_back({std::move(text), {}});
    }
    LinkTurn turn(call);
    CommandRunResult result;
    if (!turn.Take(response) || !turn.Run(lines, result, response)) {
        return;
    }
    // The printer is storing the logo: the link stays taken until it is done.
    std::mutex waitLock;
    std::condition_variable_any wake;
    std::unique_lock wait(waitLock);
    // The predicate is constantly false, so the wait ends after logoStoreTime, 6.5 seconds by
    // default, or early when call.stop is requested. turn is still alive here, and that is what
    // keeps the lock.
    wake.wait_for(wait, call.stop, call.ops.logoStoreTime, [] { return false; });
    response.body = "{\"ok\":true,\"lines_sent\":" + std::to_string(lines.size()) + "}";
}

namespace {

// The folder driver stopped for the length of a port detection (every port is opened, the
// driver's among them) and started again afterwards, if it ran before.
class DriverPause {
  public:
    explicit DriverPause(const OperationsCall& call) : m_call(call) {}
    // Restarts only what Pause stopped: m_resume stays false if there is no driver, if it was not
    // running or if Pause gave up. ResumeDriver belongs to the main thread, so it is posted with a
    // copy of the pointer.
    ~DriverPause() {
        if (m_resume) {
            DriverAccess* driver = m_call.ops.driver;
            m_call.ops.loop->Post([driver] { driver->ResumeDriver(); });
        }
    }
    DriverPause(const DriverPause&) = delete;
    DriverPause& operator=(const DriverPause&) = delete;

    // false (answered 503) when the driver's job did not end in time; it then starts again by
    // itself once it has stopped.
    bool Pause(ApiResponse& response) {
        DriverAccess* driver = m_call.ops.driver;
        if (driver == nullptr) {
            return true;
        }
        // Shared, since the callback may come after this request has given up and its objects are
        // gone. For the same reason the lambdas hold driver and state, and not this.
        auto state = std::make_shared<State>();
        m_call.ops.loop->Post([driver, state] {
            driver->PauseDriver([driver, state](bool wasRunning) {
                std::lock_guard lock(state->lock);
                // The request gave up while the driver was still finishing. Nobody is left to
                // resume it later, so it is started again here, already on the main thread.
                if (state->abandoned) {
                    if (wasRunning) {
                        driver->ResumeDriver();
                    }
                    return;
                }
                state->paused = true;
                state->wasRunning = wasRunning;
                state->changed.notify_all();
            });
        });
        std::unique_lock lock(state->lock);
        // Gives false at the time limit or on a stop request while paused is unset. abandoned is
        // set under the lock that the callback also takes, so either this wait finds paused or the
        // callback finds abandoned, and the driver is not left stopped. Pause must not be called
        // on the main thread, which has to run the posted call meanwhile.
        if (!state->changed.wait_for(lock, m_call.stop, m_call.ops.driverStopWait,
                                     [&] { return state->paused; })) {
            state->abandoned = true;
            SetError(response, 503, "BUSY", "Driverul nu s-a oprit: termina un bon; incercati din nou");
            return false;
        }
        m_resume = state->wasRunning;
        return true;
    }

  private:
    struct State {
        std::mutex lock;
        std::condition_variable_any changed;
        bool paused = false;
        bool wasRunning = false;
        bool abandoned = false;
    };

    const OperationsCall& m_call;
    bool m_resume = false;
};

}  // namespace

void HandlePortSearch(const OperationsCall& call, const ApiRequest& request, ApiResponse& response) {
    if (!Method(request, "POST", "/api/v1/ports/detect", response)) {
        return;
    }
    // The serial ports of the system, and the configured one (a link or adapter the list misses).
    const std::string configured = SettingValue(call, base::keys::kSerialComPort);
    // The driver stops first; then the device link lock keeps the status poll and other requests
    // off the ports while the probes have them.
    DriverPause pause(call);
    // Declared after pause and so destroyed before it: the register is released first, and only
    // then is the driver's restart posted.
    LinkTurn turn(call);
    if (!pause.Pause(response) || !turn.Take(response)) {
        return;
    }
    receipt::ReceiptHooks& hooks = *call.ops.hooks;
    devicelink::PortSearchWatcher watcher({}, [&hooks](const std::string& port, const std::string& state) {
        hooks.Progress("Auto Detect", port + ": " + state);
    });
    // The list is put together when the search calls this function. The configured port is added
    // only if the system list lacks it, so it does not appear twice; an empty setting or "-1" adds
    // nothing.
    devicelink::PortSearch search(*call.ops.link, *call.ops.loop, watcher, [configured] {
        std::vector<std::string> ports = devicelink::ListComPorts();
        if (!configured.empty() && configured != "-1" &&
            std::find(ports.begin(), ports.end(), configured) == ports.end()) {
            ports.push_back(configured);
        }
        return ports;
    });
    search.Start();
    if (!watcher.Wait(call.stop, 60s)) {
        SetError(response, 503, "STOPPED", "Cautarea a fost oprita");
        return;
    }
    const devicelink::PortSearchSnapshot snapshot = search.Snapshot();
    std::string rows = "[";
    for (const devicelink::PortSearchRow& row : snapshot.rows) {
        rows += (rows.size() > 1 ? "," : "") + std::string("{\"port\":") + JsonQuoted(row.port) +
                ",\"state\":" + JsonQuoted(row.state) + ",\"found\":" + JsonBool(row.found) + "}";
    }
    rows += "]";
    const bool found = !snapshot.foundPort.empty();
    response.body = "{\"ok\":true,\"found\":" + JsonBool(found) +
                    ",\"port\":" + (found ? JsonQuoted(snapshot.foundPort) : "null") +
                    ",\"speed\":" + (found ? JsonQuoted(snapshot.foundSpeed) : "null") +
                    ",\"ports\":" + rows + "}";
}

}  // namespace tambo::httpapi
