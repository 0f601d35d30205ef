#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "base/logging.h"

namespace tambo::xmlexport {

inline constexpr char kDukPdfName[] = "Perioada_raportare.p7b.pdf";
inline constexpr char kDukAnswerName[] = "answer.txt";
inline constexpr char kSignatureFieldName[] = "Semnatura Digitala";

struct DukTimings {
    std::chrono::milliseconds limit{40000};
};

// The declaration PDF of an export folder: DUKIntegrator (the DUK folder's own Java runtime)
// renders "Perioada_raportare.p7b", then the signature field is added. "answer.txt" is the
// tool's verdict; anything but "OK" is the error text.
bool GeneratePdf(const std::filesystem::path& appFolder, const std::filesystem::path& exportFolder,
                 base::Logger& log, std::string& error, DukTimings timings = {});

// "A4200_De_Semnat.p7b.pdf" from the DUK's PDF with an unsigned signature field "Semnatura
// Digitala" on the first page (140 mm from the left, 27 mm from the top, 60 x 20 mm); the DUK's
// PDF is deleted once the new file is there. A field of that name already in the document is
// moved there, never doubled.
bool AddSignatureField(const std::filesystem::path& exportFolder, std::string& error);

}  // namespace tambo::xmlexport
