#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "httpapi/idempotency_store.h"

namespace tambo::httpapi {

// What became of a cash movement sent under a caller's key.
struct CashRecord {
    enum class State {
        Pending,  // written before the command goes out; left behind only by a crash
        Done,
        Doubt,  // the register did not answer and its cash did not tell either way
    };
    State state = State::Pending;
    std::string operation;  // "in" or "out"
    std::string amount;     // two decimals
    std::string cash;       // Pending: the cash before; Done: the cash after; Doubt: unused

    bool SameRequest(const std::string& op, const std::string& amountText) const {
        return operation == op && amount == amountText;
    }
};

std::string FormatCashRecord(const CashRecord& record);
bool ParseCashRecord(const std::string& text, CashRecord& record);

// The cash endpoint's idempotency keys: kept on disk like the print requests' (own file), and a
// key is held by one request at a time.
class CashKeys {
  public:
    enum class Claim { Taken, Busy, Failed };

    explicit CashKeys(std::filesystem::path file);

    // Takes the key for this request; record is what an earlier request left under it.
    Claim Take(const std::string& key, std::optional<CashRecord>& record, std::string& error);
    void Release(const std::string& key);
    bool Save(const std::string& key, const CashRecord& record, std::string& error);
    bool Forget(const std::string& key, std::string& error);

  private:
    IdempotencyStore m_store;
    std::mutex m_lock;
    std::set<std::string> m_taken;
};

}  // namespace tambo::httpapi
