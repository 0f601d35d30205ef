// One line of a job file as a sales program writes it: an FPrint line, a Norvex line (turned
// into FPrint first) or a raw device command line, built into the catalogue command it sends.
// Building sends nothing, so the port stays closed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/money.h"
#include "fuzz_session.h"
#include "receipt/fprint.h"
#include "receipt/norvex.h"

namespace rc = tambo::receipt;
namespace dl = tambo::devicelink;
using tambo::base::Money;
using tambo::fuzz::Escaped;

namespace {

struct Built {
    bool ok = false;
    int code = 0;
    std::string data;
    std::string error;
    Money value;
    Money share;
};

Built Build(tambo::fuzz::SessionFixture& f, std::string_view line) {
    Built b;
    rc::DeviceSession session = f.Session();
    dl::ComandaDatecs* command = rc::CommandBuilder(session, line, b.value, b.share, b.error);
    b.ok = command != nullptr;
    if (b.ok) {
        b.code = command->Code;
        b.data = command->RequestData();
    }
    return b;
}

void CheckLine(tambo::fuzz::SessionFixture& f, std::string_view line) {
    const Built first = Build(f, line);
    // The catalogue's command objects are shared: a second build of the line must not see the first.
    const Built second = Build(f, line);
    FUZZ_CHECK(first.ok == second.ok && first.code == second.code && first.data == second.data &&
                   first.value == second.value && first.share == second.share && first.error == second.error,
               Escaped(line));
    if (!first.ok) {
        FUZZ_CHECK(!first.error.empty(), Escaped(line));
    }

    if (rc::FPrintLineLetter(line) == '\0') {
        return;
    }
    rc::DeviceSession session = f.Session();
    Money value;
    Money share;
    std::string deviceLine;
    std::string error;
    if (rc::ConvertFPrintLine(session, line, value, share, deviceLine, error) && !deviceLine.empty()) {
        // What the conversion makes is a device line the catalogue knows.
        int code = 0;
        FUZZ_CHECK(dl::ReadCommandCodeFromLine(deviceLine, code, error), Escaped(deviceLine));
        FUZZ_CHECK(f.link.Commands().CommandWithCommandCode(code, error) != nullptr, Escaped(deviceLine));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static tambo::fuzz::SessionFixture fixture;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // Half the lines with values given in hundredths, as some sales programs write them.
    fixture.install.Set("DivideValuesBy100", size % 2 == 0 ? "1" : "0");

    CheckLine(fixture, line);
    std::string fprintLine;
    if (rc::ConvertNorvexLine(fixture.install.log, line, fprintLine)) {
        FUZZ_CHECK(rc::FPrintLineLetter(fprintLine) != '\0', Escaped(fprintLine));
        CheckLine(fixture, fprintLine);
    }
    return 0;
}
