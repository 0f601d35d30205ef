#pragma once

#include <deque>
#include <string>

#include "driver/job_folders.h"
#include "driver/job_journal.h"
#include "receipt/job_file.h"

namespace tambo::base {
class Logger;
}

namespace tambo::driver {

// Jobs the driver has taken from the scan folder. Taking a job moves it at once into a folder of
// its own in BonWORK and reads it there, once; from then on a new file of the same name in the
// scan folder is a new job, and only the claimed file is run and filed.
class JobClaims {
  public:
    JobClaims(base::Logger& log, const FilingOps& ops) : m_log(log), m_ops(ops) {}

    // Claims the scan folder's file `name` and appends it. False when it could not be moved
    // (gone, or the folder refuses) or what was moved is no plain file; error says why.
    bool Claim(const JobFolderSet& folders, const std::string& name, std::string& error);
    // The jobs claimed before the last stop, oldest first; jobs recorded as unfiled stay out.
    void Load(const JobFolderSet& folders, const JobJournal& journal);

    std::deque<receipt::JobFile>& Jobs() { return m_jobs; }
    receipt::JobFile* Find(const std::filesystem::path& path);
    void Forget(const std::filesystem::path& path);

  private:
    bool Read(const base::Folder& claim, const std::string& name, receipt::JobFile& job, std::string& error);

    base::Logger& m_log;
    const FilingOps& m_ops;
    std::deque<receipt::JobFile> m_jobs;
    long long m_next = 1;
};

// The names of the jobs claimed and not filed yet, for callers asking after a job: it is
// waiting while it lies there.
std::vector<std::string> ClaimedJobNames(const std::filesystem::path& scanFolder);

}  // namespace tambo::driver
