#include "receipt/first_init.h"

#include "receipt/link_hold.h"
#include "receipt/vat_rate_table.h"

namespace tambo::receipt {

u_thread_read_plu::u_thread_read_plu(devicelink::DeviceLink& link, ArticleRegistry& registry,
                                     ReceiptHooks& hooks)
    : m_link(link), m_registry(registry), m_hooks(hooks) {}

u_thread_read_plu::~u_thread_read_plu() {
    RequestStop();
    Join();
}

void u_thread_read_plu::Start() {
    Join();
    m_finished.store(false, std::memory_order_release);
    m_thread = std::jthread([this](std::stop_token stop) { Execute(std::move(stop)); });
}

void u_thread_read_plu::RequestStop() {
    m_thread.request_stop();
}

void u_thread_read_plu::Join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool u_thread_read_plu::Result() const {
    std::lock_guard lock(m_outcomeLock);
    return m_result;
}

std::string u_thread_read_plu::Message() const {
    std::lock_guard lock(m_outcomeLock);
    return m_message;
}

std::string u_thread_read_plu::Progress() const {
    std::lock_guard lock(m_outcomeLock);
    return m_progress;
}

void u_thread_read_plu::SetProgress(const std::string& text) {
    std::lock_guard lock(m_outcomeLock);
    m_progress = text;
}

bool u_thread_read_plu::Execute(std::stop_token stop) {
    m_finished.store(false, std::memory_order_release);
    std::string message;
    bool result = false;
    {
        // A port of its own: a stop cancels it for good, and the next run starts afresh.
        devicelink::Tserial port;
        result = Run(stop, port, message);
    }
    if (!result && stop.stop_requested()) {
        message = kFirstInitStopped;
    }
    {
        std::lock_guard lock(m_outcomeLock);
        m_result = result;
        m_message = message;
    }
    m_finished.store(true, std::memory_order_release);
    return result;
}

bool u_thread_read_plu::Run(std::stop_token stop, devicelink::Tserial& port, std::string& message) {
    ConfiguredPortHold hold(m_link, port);
    if (stop.stop_requested() || !hold.Acquire(message)) {
        return false;
    }
    const VatRateTable noRates;
    DeviceSession session{m_link, port, m_registry, noRates};
    bool prepared = false;
    if (!m_registry.IsDevicePrepared(session, prepared, message)) {
        return false;
    }
    if (!prepared) {
        m_hooks.Notify(kFirstInitNotice, kFirstInitCaption, base::NotifyLevel::Information);
        m_hooks.Log(kFirstInitLogLine, base::EventKind::Progress);
        if (stop.stop_requested() || !m_registry.ProgramDeviceForDriver(session, message)) {
            return false;
        }
    }
    // A stop takes effect between two exchanges, never inside one: a request the register ran
    // but whose answer was dropped would hand that answer to the next request with its number.
    const ProgressCallback progress = [this, &stop, &port](const std::string& text) {
        SetProgress(text);
        if (stop.stop_requested()) {
            // The read's next exchange then sends nothing and fails at once.
            port.Close();
            port.Cancel();
        }
    };
    return !stop.stop_requested() && m_registry.ReadArticles(session, progress, message) &&
           !stop.stop_requested() && m_registry.ReadDepartments(session, progress, message) &&
           !stop.stop_requested() && m_registry.ReadUnits(session, progress, message);
}

}  // namespace tambo::receipt
