#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/folder.h"
#include "base/money.h"

namespace tambo::driver {

inline constexpr const char* kJobJournalFile = "job_journal.txt";

using base::FileIdentity;
using base::RegularFileIdentity;

// The register's counters that only move when something is printed, read with commands that
// print nothing.
struct RegisterCounters {
    int docNo = 0;         // every document ("110,A" DocNo)
    int zNo = 0;           // the open Z period ("110,A" ZRepNo)
    base::Money payments;  // the day's payment totals added up: moved only by a closed receipt
    base::Money cash;      // in the drawer ("70,0")
    base::Money cashIn;    // the day's cash in ("70,0")
    base::Money cashOut;   // the day's cash out ("70,0")

    bool operator==(const RegisterCounters&) const = default;
};

// What a job puts on paper, part by part in the order of its lines: 'F' a fiscal receipt,
// 'C' cash in or out, 'Z' a Z report, 'O' anything else that prints (X reports, non-fiscal
// receipts). Lines that print nothing (settings, queries) are no part.
struct JobParts {
    std::string order;
    base::Money cashIn;   // what its cash lines put into the drawer
    base::Money cashOut;  // what they take out, as a positive amount
    int answerCode = 0;   // the command whose answer a printed job's answer file carries

    bool operator==(const JobParts&) const = default;
};

// How far the job got: its lines are going out, its receipt is being closed, or it failed
// and is being filed as an error.
enum class JobStep { Started, Closing, Failed };

struct JournalEntry {
    std::filesystem::path path;  // the claimed file in the working place
    FileIdentity file;
    std::string name;  // the caller's name for it
    int runs = 0;      // runs started before this one
    bool callerHandlesErrors = false;
    JobStep step = JobStep::Started;
    // Whether `before` was read: a job of fiscal receipts only needs no counters (only its own
    // close closes its receipt, and the close is on record before it goes out).
    bool counted = true;
    RegisterCounters before;
    JobParts parts;
    // The opening answer of the receipt being closed, for an answer file written later.
    std::string allreceipt;
    std::string fiscReceipt;

    bool operator==(const JournalEntry&) const = default;
};

// A job that ran but could be neither moved nor deleted: it must never run again.
struct UnfiledJob {
    std::filesystem::path path;
    FileIdentity file;
    bool printed = false;

    bool operator==(const UnfiledJob&) const = default;
};

// The job in hand and the jobs that could not be filed, kept in one file of the application
// folder and replaced whole at every change. A new job, its close and an unfiled one reach the
// disk (file and folder synced) before the call returns, so a job is on record before its first
// line goes out and its close before the close goes out; the other steps are only written
// (they survive the program being killed, and after a power cut the register shows the rest).
class JobJournal {
  public:
    explicit JobJournal(std::filesystem::path file) : m_file(std::move(file)) {}

    // A missing file is an empty journal.
    bool Load(std::string& error);
    bool Loaded() const { return m_loaded; }

    const std::optional<JournalEntry>& Current() const { return m_current; }
    const std::vector<UnfiledJob>& Unfiled() const { return m_unfiled; }

    bool Begin(const JournalEntry& entry, std::string& error);
    bool SetStep(JobStep step, std::string allreceipt, std::string fiscReceipt, std::string& error);
    // The job in hand was filed.
    bool Finish(std::string& error);
    // The job in hand could not be filed; it is remembered so that it never runs again.
    bool FinishUnfiled(const UnfiledJob& job, std::string& error);
    bool IsUnfiled(const std::filesystem::path& path, const FileIdentity& identity) const;
    // Forgets unfiled jobs whose file is gone or is no longer the same (a new job of that name).
    bool ForgetChangedUnfiled(std::string& error);
    // An unfiled job was filed after all.
    bool ForgetUnfiled(const std::filesystem::path& path, std::string& error);

    // The journal as text, and back; exposed for tests.
    std::string Text() const;
    bool Parse(const std::string& text, std::string& error);

  private:
    enum class Durability { Synced, Unsynced };
    bool Save(Durability durability, std::string& error);

    std::filesystem::path m_file;
    bool m_loaded = false;
    std::optional<JournalEntry> m_current;
    std::vector<UnfiledJob> m_unfiled;
};

}  // namespace tambo::driver
