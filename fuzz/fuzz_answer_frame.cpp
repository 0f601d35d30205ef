// Bytes from the serial line: the register's answer frames (and, for the emulator, request
// frames), then the fields and status bits of a decoded answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "devicelink/catalogue.h"
#include "devicelink/command_parameter.h"
#include "devicelink/frame_codec.h"
#include "devicelink/printer_status.h"
#include "fuzz_support.h"

namespace dl = tambo::devicelink;
using tambo::fuzz::Escaped;

namespace {

// Each input is used in three ways: decoded as an answer frame, decoded as a request frame, and
// cut up as raw material for frames that are built and decoded again. An accepted answer goes on
// to the checks of its frame, its status bits and its fields, while a refused one must carry the
// expected error text, which ends with this hint. The checks work out the expected result from the
// raw bytes with small helpers of their own and compare it with what the library returns.
constexpr std::string_view kFifoHint = " - Atentie! USE FIFO trebuie BIFAT la COM in Device Manager";

// The cast keeps bytes from 80h up in the range 128 to 255 where char is signed; otherwise sums
// and shifts would work on negative numbers.
int Byte(std::string_view bytes, size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

// The tens of the key select the status byte and the units the bit: key 16 is bit 6 of byte 1.
bool Bit(std::string_view status, int key) {
    return ((Byte(status, static_cast<size_t>(key / 10)) >> (key % 10)) & 1) != 0;
}

std::string Without(std::string_view bytes, std::string_view drop) {
    std::string out;
    for (char c : bytes) {
        if (drop.find(c) == std::string_view::npos) {
            out += c;
        }
    }
    return out;
}

// A decoded answer is exactly the bytes between CMD and the first 04h, the six after it, and a
// BCC that is the sum the register computed; rebuilding it gives a frame that decodes the same.
void CheckDecodedAnswer(std::string_view bytes, const dl::DecodedAnswer& answer) {
    // The search starts behind the four header bytes, so a 04h among the length, sequence or
    // command is not taken for the end of the data.
    const size_t post2 = bytes.find(dl::kPostAmble2, 4);
    FUZZ_CHECK(bytes[0] == dl::kPreamble && post2 != std::string_view::npos, Escaped(bytes));
    FUZZ_CHECK(answer.data == bytes.substr(4, post2 - 4), Escaped(answer.data));
    FUZZ_CHECK(answer.status.size() == 6 && answer.status == bytes.substr(post2 + 1, 6),
               Escaped(answer.status));
    FUZZ_CHECK(bytes[post2 + 7] == dl::kPostAmble, Escaped(bytes));
    std::uint32_t sum = 0;
    // The sum leaves out the preamble and includes the closing postamble. With empty data post2 is
    // 4, so bytes 1 to 11 are added and the BCC stands in bytes 12 to 15.
    for (size_t i = 1; i <= post2 + 7; ++i) {
        sum += static_cast<std::uint32_t>(Byte(bytes, i));
    }
    FUZZ_CHECK(dl::EncodeBcc(static_cast<std::uint16_t>(sum)) == bytes.substr(post2 + 8, 4), Escaped(bytes));

    const std::string rebuilt =
        dl::BuildAnswerFrame(Byte(bytes, 2), Byte(bytes, 3), answer.data, answer.status);
    dl::DecodedAnswer again;
    std::string error;
    // Built frames end with the terminator, which the decoder is given without, hence the cut of
    // one byte.
    FUZZ_CHECK(dl::DecodeAnswerFrame(std::string_view(rebuilt).substr(0, rebuilt.size() - 1), again, error),
               error);
    FUZZ_CHECK(again.data == answer.data && again.status == answer.status, Escaped(rebuilt));
    // Equality byte for byte is asked only when the length byte matches the rebuilt one and
    // nothing follows the BCC. For other accepted inputs, comparing data and status has to do.
    if (rebuilt[1] == bytes[1] && bytes.size() == post2 + 12) {
        FUZZ_CHECK(rebuilt == std::string(bytes) + dl::kTerminator, Escaped(rebuilt));
    }
}

void CheckStatus(const std::string& status) {
    dl::FiscalPrinterStatus printer;
    printer.Update(status);
    // Units run from 0 to 7, as a byte has no bits 8 and 9: after 7 the step of 3 leads to 10, and
    // after 57 to 60, which ends the loop.
    for (int key = 0; key < 60; key += (key % 10 == 7) ? 3 : 1) {
        if (printer.Item(key, true) != nullptr) {
            FUZZ_CHECK(printer.IsSet(key) == Bit(status, key), std::to_string(key));
        }
    }
    std::string error;
    const bool noError = dl::DeviceErrorNumber(status, error);
    // The mask keeps bits 1 to 6 of the fourth status byte. A value of 81h therefore still means
    // no error, while 02h means one.
    FUZZ_CHECK(noError == ((Byte(status, 3) & 0x7E) == 0), error);
    FUZZ_CHECK(dl::CommandRefusedByStatus(status) ==
                   (Bit(status, 0) || Bit(status, 1) || Bit(status, 11) || Bit(status, 16)),
               Escaped(status));
    int severity = -1;
    std::string text;
    // Severity and text are checked only when the gate reports a state.
    if (dl::PrinterStateGate(printer, severity, text)) {
        FUZZ_CHECK(severity >= dl::kSeverityWait && severity <= dl::kSeverityRetry && !text.empty(), text);
    }
    dl::PrinterStateText(printer, text);
}

// The answer's data part split into the outputs of the command it answers (by its CMD byte).
void CheckFields(dl::Catalogue& catalogue, std::string_view bytes, const dl::DecodedAnswer& answer) {
    std::string error;
    dl::ComandaDatecs* command = catalogue.CommandWithCommandCode(Byte(bytes, 3), error);
    // A command byte that the catalogue does not know leaves nothing to compare.
    if (command == nullptr) {
        return;
    }
    // The catalogue is kept between inputs, so values left by an earlier answer must be cleared
    // first.
    command->Reset();
    // Article reads protect the name field, and only for these inputs.
    const std::string input = Byte(bytes, 2) % 2 == 0 ? "R" : "";
    if (!dl::ParseAnswerData(command->Code, input, command->OutputParameters, command->AllowExtraAnswerFields,
                             command->Name, answer.data, error)) {
        // A refusal is accepted only from a command that does not allow extra fields, and its
        // message must begin with the command's name.
        FUZZ_CHECK(!command->AllowExtraAnswerFields && error.starts_with(command->Name + " "), error);
        return;
    }
    if (command->Code == 149 || command->Code == 107) {
        return;  // lines and protected names are split by their own rules
    }
    const auto fields = tambo::base::SplitKeepEmpty(answer.data, ',');
    dl::CommandParameterList& outputs = command->OutputParameters;
    FUZZ_CHECK(command->AllowExtraAnswerFields || fields.size() <= outputs.Count(), Escaped(answer.data));
    // Stops at the shorter list: surplus fields have no output to compare with, and outputs
    // without a field are not checked.
    for (size_t i = 0; i < fields.size() && i < outputs.Count(); ++i) {
        std::string expected(fields[i]);
        for (char& c : expected) {
            // Within a field, 08h stands for a comma. It is replaced after the split, so "a", 08h,
            // "b" stays one field and becomes "a,b".
            c = c == '\x08' ? ',' : c;
        }
        FUZZ_CHECK(!outputs[i].Unset && outputs[i].Value == expected, outputs[i].Name);
    }
}

void CheckRequest(std::string_view bytes) {
    dl::DecodedRequest request;
    std::string error;
    if (!dl::DecodeRequestFrame(bytes, request, error)) {
        return;
    }
    // The length byte is 24h plus the data size, and nine bytes surround the data: 27h means 3
    // data bytes and a frame of 12.
    FUZZ_CHECK(bytes.size() == static_cast<size_t>(Byte(bytes, 1)) - 0x24 + 9, Escaped(bytes));
    // The builder refuses data holding 04h or 05h, so such a request cannot be rebuilt for
    // comparison.
    if (request.data.find_first_of("\x04\x05") == std::string::npos) {
        std::string frame;
        FUZZ_CHECK(dl::BuildRequestFrame(request.command, request.data, request.sequence, frame, error),
                   error);
        FUZZ_CHECK(frame == std::string(bytes) + dl::kTerminator, Escaped(frame));
    }
}

// Frames we build from any data decode back to it; data no frame can carry is refused.
void CheckBuilt(std::string_view bytes) {
    // One byte each for sequence and command and six for the status; whatever follows is the data
    // and may be empty.
    if (bytes.size() < 8) {
        return;
    }
    const int sequence = Byte(bytes, 0);
    const int code = Byte(bytes, 1);
    const std::string status(bytes.substr(2, 6));
    const std::string_view rest = bytes.substr(8);

    // The decoder ends the data at the first 04h, so an answer can only come back unchanged
    // without that byte.
    const std::string answerData = Without(rest, "\x04");
    const std::string answerFrame = dl::BuildAnswerFrame(sequence, code, answerData, status);
    dl::DecodedAnswer answer;
    std::string error;
    FUZZ_CHECK(
        dl::DecodeAnswerFrame(std::string_view(answerFrame).substr(0, answerFrame.size() - 1), answer, error),
        error);
    FUZZ_CHECK(answer.data == answerData && answer.status == status, Escaped(answerFrame));

    std::string frame;
    const bool built = dl::BuildRequestFrame(code, rest, sequence, frame, error);
    // Compared in both directions: data that is too long or holds 04h or 05h must be refused, and
    // all other data must be accepted.
    FUZZ_CHECK(
        built == (rest.size() <= dl::kMaxRequestData && rest.find_first_of("\x04\x05") == std::string::npos),
        error);
    // The forbidden bytes are dropped before the cut to the maximum length, so this data must
    // build whatever the input was.
    const std::string requestData = Without(rest, "\x04\x05").substr(0, dl::kMaxRequestData);
    FUZZ_CHECK(dl::BuildRequestFrame(code, requestData, sequence, frame, error), error);
    dl::DecodedRequest request;
    FUZZ_CHECK(dl::DecodeRequestFrame(std::string_view(frame).substr(0, frame.size() - 1), request, error),
               error);
    FUZZ_CHECK(request.sequence == sequence && request.command == code && request.data == requestData,
               Escaped(frame));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // Built once and reused for every input, which saves setting it up on each call.
    static dl::Catalogue catalogue;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    dl::DecodedAnswer answer;
    std::string error;
    if (dl::DecodeAnswerFrame(bytes, answer, error)) {
        CheckDecodedAnswer(bytes, answer);
        CheckStatus(answer.status);
        CheckFields(catalogue, bytes, answer);
    } else {
        FUZZ_CHECK(error.starts_with("ERROR Decode : ") && error.ends_with(kFifoHint), error);
    }
    // Runs for every input, whether or not it decoded as an answer.
    CheckRequest(bytes);
    CheckBuilt(bytes);
    return 0;
}
