#pragma once
// A stand-in for DUKIntegrator and its Java runtime, and a reading of PDF form fields through
// the qpdf tool, for the tests of the declaration's packaging.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace tambo::xmlexport {

// An A4 page, as DUKIntegrator would render the declaration.
inline void WriteOnePagePdf(const std::filesystem::path& path) {
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] /Resources << >> >>"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    QPDFWriter writer(pdf, path.c_str());
    writer.write();
}

struct SigField {
    std::string name;
    std::string type;
    bool signedValue = true;
    std::vector<double> rect;
};

// The form fields as the qpdf tool reads them.
inline std::vector<SigField> FieldsOf(const std::filesystem::path& pdf) {
    using namespace std::chrono_literals;
    tambo::testing::ChildProcess qpdf(
        {"/usr/bin/qpdf", "--json=2", "--json-key=acroform", "--json-key=qpdf", pdf.string()});
    const std::string output = qpdf.AllOutput(20s);
    EXPECT_EQ(qpdf.WaitForExit(20s), 0) << output;
    const auto json = nlohmann::json::parse(output);
    std::vector<SigField> fields;
    for (const auto& field : json["acroform"]["fields"]) {
        SigField f;
        f.name = field["fullname"].get<std::string>();
        f.type = field["fieldtype"].get<std::string>();
        f.signedValue = !field["value"].is_null();
        const auto& object = json["qpdf"][1]["obj:" + field["object"].get<std::string>()]["value"];
        for (const auto& v : object["/Rect"]) {
            f.rect.push_back(v.get<double>());
        }
        fields.push_back(f);
    }
    return fields;
}

// The DUK's Java under `app`/DUK replaced by a shell script: it writes its process id to
// `record`/pid, where it ran and its arguments to `record`/args, then does `body` in the folder
// it was started in.
inline void InstallStandInDuk(const std::filesystem::path& app, const std::filesystem::path& record,
                              const std::string& body) {
    const std::filesystem::path java = app / "DUK" / "jre6" / "bin" / "java";
    std::filesystem::create_directories(java.parent_path());
    const std::string args = (record / "args").string();
    tambo::testing::WriteBytes(java, "#!/bin/sh\necho $$ > '" + (record / "pid").string() + "'\npwd > '" +
                                         args + "'\nfor a in \"$@\"; do echo \"$a\" >> '" + args +
                                         "'; done\n" + body + "\n");
    ::chmod(java.c_str(), 0755);
}

// A script line that leaves the rendered declaration where DUKIntegrator does.
inline std::string RenderPdfCommand(const std::filesystem::path& page) {
    return "cp '" + page.string() + "' Perioada_raportare.p7b.pdf";
}

}  // namespace tambo::xmlexport
