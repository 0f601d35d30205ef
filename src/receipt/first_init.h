#pragma once

#include <atomic>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "devicelink/device_link.h"
#include "receipt/article_registry.h"
#include "receipt/receipt_hooks.h"

namespace tambo::receipt {

// Told to the user before a new register is prepared: it prints a Z report and takes a while.
inline constexpr const char* kFirstInitNotice = "Prima initializare poate dura cateva minute";
inline constexpr const char* kFirstInitCaption = "Tambo - Va rugam asteptati";
inline constexpr const char* kFirstInitLogLine =
    "Va rugam asteptati prima initializare a casei, aceasta operatiune poate dura 1-2 minute";
// The message of a run that was asked to stop before it finished.
inline constexpr const char* kFirstInitStopped = "Initializare oprita";

// The first initialisation at every driver start: prepares a register the driver has not met
// yet (units, departments, the marker department) and loads its articles, departments and
// units into the registry. Holds the device link lock from before the port opens until after
// it closes.
class u_thread_read_plu {
  public:
    u_thread_read_plu(devicelink::DeviceLink& link, ArticleRegistry& registry, ReceiptHooks& hooks);
    // Asks a running initialisation to stop and waits for it.
    ~u_thread_read_plu();
    u_thread_read_plu(const u_thread_read_plu&) = delete;
    u_thread_read_plu& operator=(const u_thread_read_plu&) = delete;

    // Runs Execute on the object's own thread; a previous run is waited for first.
    void Start();
    // The run ends before its next exchange. A preparation under way (Z report, units,
    // departments, marker) is finished first, so the register is never left half-prepared
    // for lack of an answer.
    void RequestStop();
    void Join();
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }

    // The outcome of the last run: meaningful once Finished() is true.
    bool Result() const;
    std::string Message() const;
    // The last progress text of the reads ("Incarcare articol 12", ...).
    std::string Progress() const;

    // One whole run on the calling thread.
    bool Execute(std::stop_token stop);

  private:
    bool Run(std::stop_token stop, devicelink::Tserial& port, std::string& message);
    void SetProgress(const std::string& text);

    devicelink::DeviceLink& m_link;
    ArticleRegistry& m_registry;
    ReceiptHooks& m_hooks;

    mutable std::mutex m_outcomeLock;
    bool m_result = false;
    std::string m_message;
    std::string m_progress;
    std::atomic<bool> m_finished = false;

    // Last, so it stops and joins before the members the run uses go away.
    std::jthread m_thread;
};

}  // namespace tambo::receipt
