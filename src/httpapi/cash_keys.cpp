/*
 * Keeps a line of text per idempotency key on disk and, in memory, the set of keys that running
 * requests hold. A request calls Take, may write its progress with Save or remove it with Forget,
 * and ends with Release, which frees the key but leaves the record for a later repeat. m_lock
 * guards the set and the store's own mutex guards the file.
 */
#include "httpapi/cash_keys.h"

#include <chrono>
#include <sstream>

namespace tambo::httpapi {

namespace {

constexpr const char* kHeader =
    "# Tambo HTTP cash keys: created (Unix seconds) TAB state operation amount cash TAB key";

std::int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char* StateName(CashRecord::State state) {
    switch (state) {
        case CashRecord::State::Pending:
            return "pending";
        case CashRecord::State::Done:
            return "done";
        case CashRecord::State::Doubt:
            return "doubt";
    }
    return "doubt";
}

}  // namespace

std::string FormatCashRecord(const CashRecord& record) {
    // The "-" keeps the line at four words when cash is empty, as ParseCashRecord demands: "doubt
    // in 50.00 -".
    return std::string(StateName(record.state)) + " " + record.operation + " " + record.amount + " " +
           (record.cash.empty() ? "-" : record.cash);
}

bool ParseCashRecord(const std::string& text, CashRecord& record) {
    std::istringstream in(text);
    std::string state;
    std::string rest;
    // Exactly four words are accepted. A false return can leave record partly filled, so Take
    // parses into a local copy.
    if (!(in >> state >> record.operation >> record.amount >> record.cash) || (in >> rest)) {
        return false;
    }
    if (record.cash == "-") {
        record.cash.clear();
    }
    if (state == "pending") {
        record.state = CashRecord::State::Pending;
    } else if (state == "done") {
        record.state = CashRecord::State::Done;
    } else if (state == "doubt") {
        record.state = CashRecord::State::Doubt;
    } else {
        return false;
    }
    return record.operation == "in" || record.operation == "out";
}

CashKeys::CashKeys(std::filesystem::path file) : m_store(std::move(file), kHeader) {}

CashKeys::Claim CashKeys::Take(const std::string& key, std::optional<CashRecord>& record,
                               std::string& error) {
    record.reset();
    // Held through the lookup, so of two requests with the same key one gets Taken and the other
    // Busy. The store's mutex is taken inside it; code holding that mutex must not wait for
    // m_lock.
    std::lock_guard lock(m_lock);
    if (m_taken.contains(key)) {
        return Claim::Busy;
    }
    std::string text;
    {
        std::lock_guard store(m_store.Mutex());
        if (!m_store.Find(key, text, error)) {
            return Claim::Failed;
        }
    }
    if (!text.empty()) {
        CashRecord known;
        // A line this program cannot read is treated as a movement in doubt, never run again.
        record = ParseCashRecord(text, known) ? known : CashRecord{CashRecord::State::Doubt, "?", "?", ""};
    }
    // A failed lookup returns before this insert, so a Failed claim needs no Release.
    m_taken.insert(key);
    return Claim::Taken;
}

void CashKeys::Release(const std::string& key) {
    std::lock_guard lock(m_lock);
    m_taken.erase(key);
}

bool CashKeys::Save(const std::string& key, const CashRecord& record, std::string& error) {
    std::lock_guard store(m_store.Mutex());
    return m_store.Record(key, FormatCashRecord(record), UnixNow(), error);
}

bool CashKeys::Forget(const std::string& key, std::string& error) {
    std::lock_guard store(m_store.Mutex());
    return m_store.Forget(key, error);
}

}  // namespace tambo::httpapi
