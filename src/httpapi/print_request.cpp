/*
 * Turns the parsed JSON of a print request into the FPrint lines of one job. The syntax field
 * picks the path: fprint and simplu both collect the commands array first, simplu then rewrites
 * the lines it can, and one line check closes both paths. A failure comes back as false with its
 * text in error. The control byte search is shared with the queueing code, which runs it again on
 * the finished lines.
 */
#include "httpapi/print_request.h"

#include <cstddef>
#include <cstdio>

#include "base/text.h"
#include "receipt/fprint.h"
#include "receipt/norvex.h"

namespace tambo::httpapi {

bool ConvertPrintRequest(base::Logger& log, const Json* root, std::vector<std::string>* lines,
                         std::string& syntax, std::string& error) {
    error.clear();
    syntax.clear();
    if (root == nullptr) {
        error = "JSON root object is NULL";
        return false;
    }
    if (lines == nullptr) {
        error = "Output FPrint list is NULL";
        return false;
    }
    // Lower-cased, so "FPrint" and "fprint" take the same path and the answer to the client shows
    // the lower-case form.
    syntax = base::ToLowerAscii(JsonGetString(*root, "syntax", ""));
    if (syntax.empty()) {
        error = "Missing required field: syntax";
        return false;
    }
    if (syntax == "fprint") {
        return ExtractCommands(*root, *lines, error) && ValidateFPrintLines(lines, error);
    }
    if (syntax == "simplu") {
        if (!ExtractCommands(*root, *lines, error)) {
            return false;
        }
        for (std::string& line : *lines) {
            std::string fprintLine;
            // Lines that are no Norvex lines (or fail to convert) stay for the check below.
            if (receipt::ConvertNorvexLine(log, line, fprintLine)) {
                line = std::move(fprintLine);
            }
        }
        std::string validation;
        if (!ValidateFPrintLines(lines, validation)) {
            error = "Simplu conversion failed. " + validation;
            return false;
        }
        return true;
    }
    if (syntax == "tambo") {
        error = "Tambo syntax conversion is not implemented yet";
        return false;
    }
    error = "Invalid syntax. Allowed values are: fprint, simplu, tambo";
    return false;
}

// Fills lines afresh and leaves it empty on failure, so a caller never holds part of a job.
bool ExtractCommands(const Json& root, std::vector<std::string>& lines, std::string& error) {
    lines.clear();
    const Json* commands = JsonGetArray(root, "commands");
    if (commands == nullptr) {
        error = "Missing or invalid field: commands. Expected JSON array.";
        return false;
    }
    if (commands->empty()) {
        error = "commands array is empty";
        return false;
    }
    for (std::size_t i = 0; i < commands->size(); ++i) {
        const Json& element = (*commands)[i];
        if (element.is_null()) {
            error = "commands[" + std::to_string(i) + "] is NULL";
            lines.clear();
            return false;
        }
        if (!element.is_string()) {
            error = "commands[" + std::to_string(i) + "] must be a string";
            lines.clear();
            return false;
        }
        std::string line = base::Utf8ToAnsi(element.get_ref<const std::string&>());
        // The search comes after the conversion, on the bytes that go into the job file, and
        // before Trim, which could otherwise take a line break off the end and hide it.
        if (const std::size_t at = FindControlByte(line); at != std::string::npos) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(line[at]));
            error = "commands[" + std::to_string(i) +
                    "] must not contain line breaks or other control characters (byte 0x" + byte + ")";
            lines.clear();
            return false;
        }
        line = base::Trim(line);
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    if (lines.empty()) {
        error = "commands array does not contain any non-empty command";
        return false;
    }
    return true;
}

bool ValidateFPrintLines(const std::vector<std::string>* lines, std::string& error) {
    if (lines == nullptr) {
        error = "FPrint command list is NULL";
        return false;
    }
    if (lines->empty()) {
        error = "FPrint command list is empty";
        return false;
    }
    for (std::size_t i = 0; i < lines->size(); ++i) {
        const std::string trimmed = base::Trim((*lines)[i]);
        // Blank lines pass; any other line needs a command letter, and '\0' means that none was
        // found.
        if (!trimmed.empty() && receipt::FPrintLineLetter(trimmed) == '\0') {
            error = "Line " + std::to_string(i + 1) + " is not a valid FPrint command: " + (*lines)[i];
            return false;
        }
    }
    return true;
}

std::size_t FindControlByte(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, an ANSI byte such as E9h would be -23 and count as below 20h; as
        // unsigned it is 233 and passes.
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace tambo::httpapi
