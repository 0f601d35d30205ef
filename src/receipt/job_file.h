#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/folder.h"
#include "base/text.h"

namespace tambo::base {
class Logger;
}

namespace tambo::receipt {

// One job as the driver took it. The file is read once, when it is claimed; its record, the
// checks before it runs, the run and its answer all work from this value, so they all see the
// same lines whatever happens to the file meanwhile.
struct JobFile {
    std::filesystem::path path;  // where it lies while the driver has it
    std::string name;            // the caller's name for it: BonOK, BonERR and BonANSWER use it
    base::FileIdentity identity;
    std::int64_t writtenNs = 0;  // its last write before the driver took it (wall time)
    base::JobFileEncoding encoding = base::JobFileEncoding::kAnsi;
    std::string bytes;                   // on disk after cleaning (the echo file copies it)
    std::vector<std::string> fileLines;  // its text lines after cleaning, TABs as two blanks
    std::vector<std::string> lines;      // the lines to run: marker dropped, Norvex in FPrint form
    bool callerHandlesErrors = false;
    bool reportOnly = false;  // only report lines: a due Z report does not hold it (it clears it)
    std::string loadError;    // it could not be read: the run fails with this
    int problemLine = -1;     // a size cap crossed: the file's line (0: the whole file); -1: none
    std::string problem;
    // Still open: the error of a failed run is appended to the very file that was read.
    std::shared_ptr<base::File> file;
    int runs = 0;  // runs started before this one (cancelled and run again, or cut short)
};

// Builds the value from an open job file: the lines of an earlier failed run are dropped and
// the file written back without them, then the lines are cleaned and converted once.
void ReadJob(base::Logger& log, std::shared_ptr<base::File> file, const std::filesystem::path& path,
             const std::string& name, JobFile& job);
// The same for a file named by its path; false when it cannot be opened (error says why).
bool ReadJob(base::Logger& log, const std::filesystem::path& path, JobFile& job, std::string& error);

// The text lines without the "#" lines a failed run appended (the marker stays as first line),
// each trimmed, leading empty lines dropped; removed tells whether any line went.
std::vector<std::string> CleanJobLines(const std::string& text, bool& removed);

}  // namespace tambo::receipt
