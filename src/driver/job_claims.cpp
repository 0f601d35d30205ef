/*
 * Moves job files from the scan folder into numbered folders of the working place, reads them
 * there and queues them in m_jobs. Claim takes in one new file, while Load rebuilds the queue from
 * the folders left on disk; both get the job through Read. The folder number carries the order of
 * claiming, so Load has to run before the first Claim, or m_next would start at numbers already in
 * use. Forget drops a job from memory and leaves the disk alone.
 */
#include "driver/job_claims.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>

namespace tambo::driver {

namespace fs = std::filesystem;

namespace {

constexpr size_t kNumberDigits = 10;

// Pads with zeros to ten digits: 7 becomes "0000000007". A longer number is kept whole, but
// IsClaimFolderName would no longer accept it.
std::string ClaimFolderName(long long number) {
    std::string text = std::to_string(number);
    return std::string(kNumberDigits > text.size() ? kNumberDigits - text.size() : 0, '0') + text;
}

// Ten digits at most make 9999999999, which fits a long long, so the conversion cannot overflow
// once the first two tests pass.
bool IsClaimFolderName(const std::string& name, long long& number) {
    return name.size() == kNumberDigits &&
           std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           std::from_chars(name.data(), name.data() + name.size(), number).ec == std::errc();
}

// The claim folders of the working place, oldest first, with their numbers.
std::vector<std::pair<long long, std::string>> ClaimFolders(const base::Folder& work) {
    std::vector<std::pair<long long, std::string>> folders;
    for (const std::string& name : work.Names()) {
        long long number = 0;
        if (IsClaimFolderName(name, number)) {
            folders.emplace_back(number, name);
        }
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

// The job file of a claim folder: its one plain file.
std::optional<std::string> ClaimedFile(const base::Folder& claim) {
    for (const std::string& name : claim.Names()) {
        base::FileIdentity identity;
        if (claim.Identity(name, identity)) {
            return name;
        }
    }
    return std::nullopt;
}

}  // namespace

// Returns false just for something that is no plain file. A file that cannot be opened still
// yields a job, with loadError set, so it is not silently lost.
bool JobClaims::Read(const base::Folder& claim, const std::string& name, receipt::JobFile& job,
                     std::string& error) {
    base::FileIdentity identity;
    if (!claim.Identity(name, identity)) {
        error = (claim.Path() / name).string() + " is not a plain file";
        return false;  // swapped for a link or a fifo between the look and the move: no job
    }
    auto file = std::make_shared<base::File>();
    if (!m_ops.open(claim, name, *file, error)) {
        // A job all the same, one that cannot be read: it fails with the reason.
        job = receipt::JobFile();
        job.path = claim.Path() / name;
        job.name = name;
        job.identity = identity;
        job.loadError = error;
        return true;
    }
    receipt::ReadJob(m_log, std::move(file), claim.Path() / name, name, job);
    return true;
}

bool JobClaims::Claim(const JobFolderSet& folders, const std::string& name, std::string& error) {
    // The number is used up even when the claim fails; gaps do no harm, because only the order
    // counts.
    const std::string number = ClaimFolderName(m_next++);
    base::Folder claim;
    std::string ignored;
    if (!folders.work.OpenSub(number, true, 0700, claim, error)) {
        return false;
    }
    // The move is what takes the job. If it fails, the folder just made is removed again and the
    // scan folder's file is not touched.
    if (!folders.scan.Rename(name, claim, name, error)) {
        folders.work.RemoveFolder(number, ignored);
        return false;
    }
    // On disk before anything of it goes out: after a power cut it is still the driver's.
    folders.scan.Sync();
    claim.Sync();
    receipt::JobFile job;
    if (!Read(claim, name, job, error)) {
        // What was moved is deleted here, not put back into the scan folder.
        claim.Remove(name, ignored);
        folders.work.RemoveFolder(number, ignored);
        return false;
    }
    m_jobs.push_back(std::move(job));
    return true;
}

void JobClaims::Load(const JobFolderSet& folders, const JobJournal& journal) {
    m_jobs.clear();
    for (const auto& [number, name] : ClaimFolders(folders.work)) {
        // Raised before any folder is skipped, so that no number still on disk is given out again:
        // with folders 3 and 7 the next claim gets 8.
        m_next = std::max(m_next, number + 1);
        base::Folder claim;
        std::string error;
        if (!folders.work.OpenSub(name, false, 0700, claim, error)) {
            continue;
        }
        const std::optional<std::string> file = ClaimedFile(claim);
        if (!file) {
            folders.work.RemoveFolder(name, error);  // filed before its folder went, or never filled
            continue;
        }
        base::FileIdentity identity;
        claim.Identity(*file, identity);
        // This job has already run and only its filing failed; queueing it would run it a second
        // time.
        if (journal.IsUnfiled(claim.Path() / *file, identity)) {
            continue;
        }
        receipt::JobFile job;
        if (Read(claim, *file, job, error)) {
            m_jobs.push_back(std::move(job));
        }
    }
}

// The pointer goes into the deque: appending jobs keeps it valid, but Forget may invalidate it.
receipt::JobFile* JobClaims::Find(const fs::path& path) {
    const auto it = std::find_if(m_jobs.begin(), m_jobs.end(),
                                 [&](const receipt::JobFile& job) { return job.path == path; });
    return it == m_jobs.end() ? nullptr : &*it;
}

void JobClaims::Forget(const fs::path& path) {
    std::erase_if(m_jobs, [&](const receipt::JobFile& job) { return job.path == path; });
}

// Opens the folders without creating them, so a missing working place gives an empty list. The
// journal is not consulted, so jobs that ran but could not be filed are listed too.
std::vector<std::string> ClaimedJobNames(const fs::path& scanFolder) {
    std::vector<std::string> names;
    base::Folder scan;
    base::Folder work;
    std::string error;
    if (!base::Folder::Open(scanFolder, scan, error) || !scan.OpenSub(kBonWORK, false, 0700, work, error)) {
        return names;
    }
    for (const auto& [number, name] : ClaimFolders(work)) {
        base::Folder claim;
        if (work.OpenSub(name, false, 0700, claim, error)) {
            if (const auto file = ClaimedFile(claim)) {
                names.push_back(*file);
            }
        }
    }
    return names;
}

}  // namespace tambo::driver
