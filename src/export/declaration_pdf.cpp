/*
 * Turns the DUK's rendering of a declaration into a PDF that carries an empty signature field.
 * GeneratePdf runs the Java tool as a child process and trusts neither its exit code nor its
 * answer file alone: both must report success before AddSignatureField is called. That step reads
 * the tool's PDF, has WriteSignedCopy put the field into a partial file, and renames it to the
 * final name. Failures come back as false with the error text filled in; exceptions thrown while
 * the PDF is rewritten are caught in AddSignatureField.
 */
#include "export/declaration_pdf.h"

#include <exception>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <stdexcept>
#include <vector>

#include "base/helpers.h"
#include "base/process.h"
#include "base/text.h"
#include "export/duk_operations.h"
#include "export/export_mail.h"
#include "export/xml_export.h"

namespace tambo::xmlexport {
namespace {

namespace fs = std::filesystem;

// An inch is 72 points and 25.4 mm, so one millimetre is about 2.835 points.
constexpr double kPointsPerMm = 72.0 / 25.4;

// The field's rectangle: millimetres from the page's top-left corner, as PDF points from its
// bottom-left.
QPDFObjectHandle::Rectangle FieldRectangle(const QPDFObjectHandle::Rectangle& page) {
    // Offsets start from the page box's own corner, because a MediaBox need not begin at 0,0. For
    // a box of 0 0 595 842, left is about 396.9 and top about 765.5, which gives a rectangle from
    // (396.9, 708.8) to (566.9, 765.5).
    const double left = page.llx + 140 * kPointsPerMm;
    const double top = page.ury - 27 * kPointsPerMm;
    return {left, top - 20 * kPointsPerMm, left + 60 * kPointsPerMm, top};
}

QPDFObjectHandle ArrayUnder(QPDFObjectHandle dictionary, const char* key) {
    // A missing key reads as null, so absent and wrongly typed values both end up replaced by an
    // empty array. Handles share the object they refer to, so appending to the returned array
    // changes the dictionary too.
    QPDFObjectHandle array = dictionary.getKey(key);
    if (!array.isArray()) {
        array = QPDFObjectHandle::newArray();
        dictionary.replaceKey(key, array);
    }
    return array;
}

bool Holds(QPDFObjectHandle array, const QPDFObjectHandle& item) {
    for (int i = 0; i < array.getArrayNItems(); ++i) {
        // Compares object number and generation, not content, so the item has to be an indirect
        // object to be recognised.
        if (array.getArrayItem(i).getObjGen() == item.getObjGen()) {
            return true;
        }
    }
    return false;
}

QPDFObjectHandle FindField(QPDFObjectHandle fields) {
    for (int i = 0; i < fields.getArrayNItems(); ++i) {
        QPDFObjectHandle field = fields.getArrayItem(i);
        // Only the top level of the field list is searched. The type checks come first so that a
        // malformed entry is skipped rather than read as a name.
        if (field.isDictionary() && field.getKey("/T").isString() &&
            field.getKey("/T").getUTF8Value() == kSignatureFieldName) {
            return field;
        }
    }
    return QPDFObjectHandle::newNull();
}

// Throws on failure and leaves cleaning up to the caller. Input and output must be different
// files, since QPDF still reads from the input while it writes.
void WriteSignedCopy(const fs::path& input, const fs::path& output) {
    QPDF pdf;
    pdf.processFile(input.c_str());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages.empty()) {
        throw std::runtime_error("the document has no page");
    }
    QPDFObjectHandle page = pages.front().getObjectHandle();
    const auto rectangle = FieldRectangle(pages.front().getMediaBox().getArrayAsRectangle());

    QPDFObjectHandle root = pdf.getRoot();
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (!form.isDictionary()) {
        // Made indirect and hung under the root first, so what is added to the form below becomes
        // part of the document.
        form = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        root.replaceKey("/AcroForm", form);
    }
    QPDFObjectHandle fields = ArrayUnder(form, "/Fields");
    QPDFObjectHandle field = FindField(fields);
    if (field.isNull()) {
        // One dictionary serves as both form field and page annotation. It is indirect so that
        // /Fields and /Annots can refer to the same object, and it has no /V entry, which is what
        // leaves the field unsigned.
        field = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Sig /F 4 >>"));
        field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(kSignatureFieldName));
        fields.appendItem(field);
    }
    // Runs for a found field as well as a new one, which is how an existing field gets moved.
    field.replaceKey("/Rect", QPDFObjectHandle::newFromRectangle(rectangle));
    field.replaceKey("/P", page);
    QPDFObjectHandle annotations = ArrayUnder(page, "/Annots");
    if (!Holds(annotations, field)) {
        annotations.appendItem(field);
    }
    QPDFWriter writer(pdf, output.c_str());
    writer.write();
}

}  // namespace

bool AddSignatureField(const fs::path& exportFolder, std::string& error) {
    const fs::path input = exportFolder / kDukPdfName;
    const fs::path output = exportFolder / kDeclarationPdfName;
    const fs::path partial = exportFolder / (std::string(kDeclarationPdfName) + ".part");
    std::error_code ec;
    // Removed before anything can fail, so a PDF from an earlier export is never mistaken for this
    // one's result.
    fs::remove(output, ec);
    if (!fs::is_regular_file(input, ec)) {
        error = "Error SignField, no input file found";
        return false;
    }
    try {
        WriteSignedCopy(input, partial);
        // The final name appears only after the whole file was written; a failure before this
        // point leaves just the partial file, which the handler deletes.
        fs::rename(partial, output);
    } catch (const std::exception& e) {
        fs::remove(partial, ec);
        error = std::string("Error Adding SignField:") + e.what();
        return false;
    }
    if (!fs::is_regular_file(output, ec)) {
        error = "Error SignField, no output file found";
        return false;
    }
    fs::remove(input, ec);
    return true;
}

bool GeneratePdf(const fs::path& appFolder, const fs::path& exportFolder, base::Logger& log,
                 std::string& error, DukTimings timings) {
    const fs::path duk = DukFolder(appFolder);
    if (!EnsureDukFolder(duk, log, error)) {
        return false;
    }
    const fs::path answer = exportFolder / kDukAnswerName;
    std::error_code ec;
    // A verdict left by an earlier run would otherwise pass for this run's if the tool wrote none.
    fs::remove(answer, ec);
    const std::vector<std::string> argv = {(duk / "jre6" / "bin" / "java").string(),
                                           "-jar",
                                           (duk / "DUKIntegrator.jar").string(),
                                           "-p",
                                           "A4200",
                                           (exportFolder / kPeriodContainerName).string(),
                                           answer.string()};
    const base::ProcessResult run = base::RunProcess(argv, exportFolder, timings.limit);
    switch (run.end) {
        case base::ProcessResult::End::TimedOut:
            error = "TimeOut DUK";
            return false;
        case base::ProcessResult::End::StartFailed:
        case base::ProcessResult::End::WaitFailed:
            log.LogError("GeneratePDF: " + run.error);
            error = "Duk execution failed DUK";
            return false;
        case base::ProcessResult::End::Exited:
            break;
    }
    // A clean exit is not enough: the answer file must exist, be readable and say OK as well.
    if (run.exitCode != 0) {
        error = "Eroare executie DUK";
        return false;
    }
    if (!fs::is_regular_file(answer, ec)) {
        error = "Eroare DUK executat dar nu exista Answer.txt";
        return false;
    }
    std::string text;
    std::string readError;
    if (!base::ReadFileBytes(answer, text, readError)) {
        error = "Eroare DUK executat dar nu exista Answer.txt";
        return false;
    }
    // Case and surrounding blanks don't matter, so "ok" followed by a newline passes. Other text
    // becomes the error as the tool wrote it.
    if (base::ToUpperAscii(base::Trim(text)) != "OK") {
        error = text;
        fs::remove(answer, ec);
        return false;
    }
    // Also catches a tool that answered OK without leaving its PDF, because the input file is
    // checked there first.
    if (!AddSignatureField(exportFolder, error)) {
        return false;
    }
    fs::remove(answer, ec);
    return true;
}

}  // namespace tambo::xmlexport
