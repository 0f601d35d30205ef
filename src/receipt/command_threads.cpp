#include "receipt/command_threads.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "base/helpers.h"
#include "base/logging.h"
#include "base/text.h"
#include "devicelink/command_exchange.h"
#include "devicelink/frame_codec.h"
#include "receipt/article_registry.h"
#include "receipt/job_runner.h"
#include "receipt/link_hold.h"
#include "receipt/vat_rate_table.h"

namespace tambo::receipt {
namespace {

constexpr int kBatchOpenAttempts = 2;
constexpr std::string_view kStoppedBeforeStart = "Comanda oprita inainte de a ajunge la casa de marcat";

// Closes the port before the lock declared ahead of it is released.
class PortCloser {
  public:
    explicit PortCloser(devicelink::Tserial& port) : m_port(port) {}
    ~PortCloser() { m_port.Close(); }
    PortCloser(const PortCloser&) = delete;
    PortCloser& operator=(const PortCloser&) = delete;

  private:
    devicelink::Tserial& m_port;
};

// A command thread keeps the link for its whole run: nothing to let go of while it waits, and
// a port that broke mid-exchange is opened again by name.
class RunHold final : public LinkHold {
  public:
    explicit RunHold(devicelink::Tserial& port)
        : m_port(port), m_name(port.PortName()), m_speed(port.BaudRate()) {}
    void Release() override {}
    bool Reacquire(std::string& error) override {
        (void)error;
        return true;
    }
    bool Reopen(std::string& error) override {
        m_port.Close();
        const int code = m_port.Open(m_name, m_speed, 0);
        if (code != 0) {
            error = devicelink::ConnectionErrorText(m_name, code);
            return false;
        }
        return true;
    }

  private:
    devicelink::Tserial& m_port;
    std::string m_name;
    int m_speed;
};

// Everything ProcessLine needs for one run; no articles or VAT rates are read for it.
struct RunSession {
    RunSession(CommandThreadContext& context, devicelink::Tserial& port, std::stop_token stop)
        : session{context.link, port, articles, vat}, hold(port), runner(session, hold, context.hooks, stop) {
        runner.LimitLostAnswerRepeats(context.timings.lostAnswerRepeats);
    }
    ArticleRegistry articles;
    VatRateTable vat;
    DeviceSession session;
    RunHold hold;
    JobRunner runner;
};

void PauseFor(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex waitLock;
    std::condition_variable_any wake;
    std::unique_lock lock(waitLock);
    wake.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace

CommandThread::~CommandThread() {
    // The last holder may be the thread itself, when the end handler could not be posted.
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
    }
}

void CommandThread::Start(EndHandler onTerminate) {
    m_onTerminate = std::move(onTerminate);
    m_self = shared_from_this();
    m_thread = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

void CommandThread::RequestStop() {
    m_thread.request_stop();
}

void CommandThread::Wait() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

bool CommandThread::LockLink(std::unique_lock<std::timed_mutex>& lock, std::stop_token stop) {
    lock = std::unique_lock(m_context.link.Lock(), std::defer_lock);
    while (!stop.stop_requested()) {
        if (lock.try_lock_for(m_context.timings.lockPoll)) {
            return true;
        }
    }
    m_error = kStoppedBeforeStart;
    return false;
}

void CommandThread::Execute(std::stop_token stop) {
    try {
        Run(stop);
    } catch (const std::exception& e) {
        m_success = false;
        m_error = e.what();
    }
    m_finished.store(true);
    // From here on only the handler on the main thread touches this object.
    m_context.loop.Post([self = std::move(m_self)] {
        if (self->m_onTerminate) {
            self->m_onTerminate(*self);
        }
    });
}

std::shared_ptr<Thread_Command_Execution> Thread_Command_Execution::Create(
    CommandThreadContext context, std::string_view firstLine, const devicelink::CallFlags& flags) {
    std::shared_ptr<Thread_Command_Execution> thread(new Thread_Command_Execution(context));
    if (!base::Trim(firstLine).empty()) {
        thread->AddLine(firstLine, flags);
    }
    return thread;
}

void Thread_Command_Execution::Run(std::stop_token stop) {
    std::unique_lock<std::timed_mutex> lock;
    if (!LockLink(lock, stop)) {
        return;
    }
    int code = 0;
    if (!m_context.link.OpenConfiguredPort(m_port, kBatchOpenAttempts, code, m_error)) {
        return;
    }
    PortCloser closer(m_port);
    RunSession run(m_context, m_port, stop);
    devicelink::FiscalPrinterStatus status;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        devicelink::ComandaDatecs* command = nullptr;
        if (!run.runner.ProcessLine(m_lines[i], command, &status, m_error, m_flags[i])) {
            return;
        }
        m_results.push_back(command != nullptr ? command->OutputParameters.Copy()
                                               : std::make_unique<devicelink::CommandParameterList>());
    }
    m_success = !m_lines.empty();
}

std::shared_ptr<thread_read_lines> thread_read_lines::Create(CommandThreadContext context, LineHandler onLine,
                                                             std::string_view speedText, std::string portName,
                                                             std::string reportLine) {
    std::shared_ptr<thread_read_lines> thread(new thread_read_lines(context));
    thread->m_onLine = std::move(onLine);
    thread->m_speedText = std::string(speedText);
    thread->m_portName = std::move(portName);
    thread->m_reportLine = std::move(reportLine);
    return thread;
}

void thread_read_lines::Run(std::stop_token stop) {
    std::unique_lock<std::timed_mutex> lock;
    if (!LockLink(lock, stop)) {
        return;
    }
    int speed = 0;
    if (!base::ParseInt(base::Trim(m_speedText), speed)) {
        m_error = m_portName + " inaccesibil Eroare:87";
        return;
    }
    int code = m_port.Open(m_portName, speed, 0);
    if (code != 0) {
        PauseFor(m_context.timings.reportReopenPause, stop);
        code = m_port.Open(m_portName, speed, 0);
    }
    if (code != 0) {
        m_error = m_portName + " inaccesibil Eroare:" + std::to_string(code);
        return;
    }
    PortCloser closer(m_port);
    RunSession run(m_context, m_port, stop);
    devicelink::ComandaDatecs* command = nullptr;
    std::string error;
    if (!run.runner.ProcessLine("153,", command, nullptr, error)) {
        m_error = "Ask Prepare Report :" + error;
        return;
    }
    if (!run.runner.ProcessLine(m_reportLine, command, nullptr, error)) {
        m_error = "Thread_read_lines Ask Report :" + error;
        return;
    }
    m_success = ReadLines(stop, command->OutputParameters.ValueOf("Answer"));
}

bool thread_read_lines::ReadLines(std::stop_token stop, const std::string& firstLine) {
    const devicelink::ExchangeTimings& timings = m_context.link.Timings();
    base::Logger* log = &m_context.link.Log();
    bool last = false;
    if (!AddLine(firstLine, last)) {
        return false;
    }
    const std::string next(1, devicelink::kNextReportLine);
    while (!last && !stop.stop_requested()) {
        std::string answer;
        if (!devicelink::SendAndReceive(m_port, next, answer, m_error, '\n', timings, log) ||
            !AddLine(answer, last)) {
            return false;
        }
    }
    if (!last) {
        m_error = kDisplayStopped;
        return false;
    }
    // The register closes the report with one more answer; what it says changes nothing.
    std::string closing;
    std::string ignored;
    devicelink::SendAndReceive(m_port, next, closing, ignored, devicelink::kTerminator, timings, log);
    return true;
}

bool thread_read_lines::AddLine(const std::string& wireLine, bool& last) {
    std::string text;
    if (!base::ConvertReportLineInText(wireLine, text, last, m_error)) {
        return false;
    }
    if (last) {
        return true;  // the end marker carries no text
    }
    m_currentLine = text;
    m_linesRead.push_back(text);
    if (m_onLine) {
        m_context.loop.Post([onLine = m_onLine, text] { onLine(text); });
    }
    return true;
}

}  // namespace tambo::receipt
