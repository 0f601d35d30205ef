// The JSON body of a print request, through the print endpoint (with and without a known
// idempotency key) and through the conversion to FPrint lines on its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_http_fixture.h"
#include "httpapi/print_request.h"
#include "receipt/fprint.h"

namespace api = tambo::httpapi;
using tambo::fuzz::Escaped;

namespace {

void CheckConversion(tambo::base::Logger& log, std::string_view body) {
    api::Json root;
    std::string error;
    if (!api::ParseJsonObject(tambo::base::Utf8ToAnsi(body), root, error)) {
        FUZZ_CHECK(!error.empty(), Escaped(body));
        return;
    }
    FUZZ_CHECK(root.is_object(), Escaped(body));
    std::vector<std::string> lines = {"stale"};
    std::string syntax;
    if (!api::ConvertPrintRequest(log, &root, &lines, syntax, error)) {
        FUZZ_CHECK(!error.empty(), Escaped(body));
        return;
    }
    FUZZ_CHECK(syntax == "fprint" || syntax == "simplu", syntax);
    FUZZ_CHECK(!lines.empty(), Escaped(body));
    FUZZ_CHECK(api::ValidateFPrintLines(&lines, error), error);
    for (const std::string& line : lines) {
        // Each command stays one line of the job file and is a line the job runner takes.
        FUZZ_CHECK(api::FindControlByte(line) == std::string::npos, Escaped(line));
        FUZZ_CHECK(!tambo::base::Trim(line).empty(), Escaped(body));
        FUZZ_CHECK(tambo::receipt::FPrintLineLetter(line) != '\0', Escaped(line));
    }
}

void CheckEndpoint(tambo::fuzz::HttpFixture& f, std::string_view body) {
    const std::size_t before = f.QueuedFiles();
    api::ApiRequest request{"POST", "/api/v1/print", {}, std::string(body), {}};
    api::ApiResponse response;
    api::HandlePrint(f.context, request, response);
    tambo::fuzz::HttpFixture::CheckAnswer(response);
    // The register is never ready: a request is refused or answered from its key, never queued.
    FUZZ_CHECK(response.status != 200 || response.body.find("\"replayed\":true") != std::string::npos,
               Escaped(response.body));
    FUZZ_CHECK(f.QueuedFiles() == before, Escaped(body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static tambo::fuzz::HttpFixture fixture;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    CheckConversion(fixture.install.log, body);
    CheckEndpoint(fixture, body);
    return 0;
}
