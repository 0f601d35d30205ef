/*
 * Runs work for the register on a thread of its own: Execute waits for the link lock, calls the
 * Run of the derived class and posts the end handler to the main loop. A run opens the port,
 * passes its lines through a JobRunner and leaves the outcome in a CommandRunResult; a report run
 * then also reads the lines the register streams back. The free functions that do this take no
 * lock themselves, so whoever calls them must already hold it. From Start until the end handler
 * has run, the object keeps itself alive.
 */
#include "receipt/command_threads.h"

#include <algorithm>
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
    // Runs on every way out of the function, early returns and exceptions included, so no path
    // leaves the port open.
    ~PortCloser() { m_port.Close(); }
    // A copy would close the same port a second time at the end of its own scope.
    PortCloser(const PortCloser&) = delete;
    PortCloser& operator=(const PortCloser&) = delete;

  private:
    devicelink::Tserial& m_port;
};

// A command thread keeps the link for its whole run: nothing to let go of while it waits, and
// a port that broke mid-exchange is opened again by name.
class RunHold final : public LinkHold {
  public:
    // Name and speed are noted while the port is open, so Reopen does not depend on what the port
    // reports once closed.
    explicit RunHold(devicelink::Tserial& port)
        : m_port(port), m_name(port.PortName()), m_speed(port.BaudRate()) {}
    void Release() override {}
    bool Reacquire(std::string& error) override {
        (void)error;
        return true;
    }
    // Makes a single attempt without a pause. On failure the port stays closed and error says why;
    // JobRunner can call again before its next question.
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
    // Members are built in this order: session takes articles and vat, and runner takes session
    // and hold, so each has to stand above what uses it. The registry stays empty here, so a
    // lookup by article name through it ends with its department error.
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
    // The predicate is constantly false, so a spurious wake-up does not shorten the pause; only
    // the elapsed time or a stop request ends it.
    wake.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace

// Tries the lock in slices of poll, so a stop request is noticed about one slice late at most.
// Without a limit it waits until it gets the lock or is stopped. When the result is false, lock
// owns nothing.
bool LockDeviceLink(devicelink::DeviceLink& link, std::unique_lock<std::timed_mutex>& lock,
                    std::stop_token stop, std::chrono::milliseconds poll,
                    std::optional<std::chrono::milliseconds> limit) {
    lock = std::unique_lock(link.Lock(), std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    while (!stop.stop_requested()) {
        auto slice = poll;
        if (limit) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The last slice is cut to the time left: a limit of 250 ms with a poll of 100 ms
            // tries for 100, 100 and about 50 ms. The lower bound of zero still allows one
            // immediate try, which is also what a limit of zero gets.
            slice = std::clamp(left, std::chrono::milliseconds(0), poll);
        }
        if (lock.try_lock_for(slice)) {
            return true;
        }
        if (limit && std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
    return false;
}

// Sends the lines in order and stops at the first that fails; results then holds the answers of
// the lines before it.
void RunCommandBatch(CommandThreadContext& context, const std::vector<CommandLine>& lines,
                     std::stop_token stop, CommandRunResult& result) {
    devicelink::Tserial port;
    int code = 0;
    if (!context.link.OpenConfiguredPort(port, kBatchOpenAttempts, code, result.error)) {
        return;
    }
    // Declared after port and before run, so on return the runner goes first, then the port is
    // closed, then the port object is destroyed.
    PortCloser closer(port);
    RunSession run(context, port, stop);
    devicelink::FiscalPrinterStatus status;
    for (const CommandLine& line : lines) {
        devicelink::ComandaDatecs* command = nullptr;
        const bool ok = run.runner.ProcessLine(line.text, command, &status, result.error, line.flags);
        // Taken before ok is tested, so the caller also gets the status that came with a failed
        // line.
        result.statusBytes = status.Bytes();
        if (!ok) {
            result.unanswered = run.runner.LastLineUnanswered();
            return;
        }
        // Copied at once, because a later line with the same code may fill the same command
        // object. A line without a command adds an empty list, which keeps results in step with
        // lines: results[2] belongs to the third line.
        result.results.push_back(command != nullptr ? command->OutputParameters.Copy()
                                                    : std::make_unique<devicelink::CommandParameterList>());
    }
    // A batch without lines does not count as a success.
    result.success = !lines.empty();
}

// Expects an open port on which the report has just been asked for; firstLine is the answer to
// that request. Lines received before a stop or an error stay in the result, and the caller is
// left to set success.
bool StreamReportLines(devicelink::DeviceLink& link, devicelink::Tserial& port, const std::string& firstLine,
                       std::stop_token stop, const std::function<void(const std::string&)>& onLine,
                       CommandRunResult& result) {
    const auto end = devicelink::ReadReportStream(
        port, firstLine, link.Timings(), &link.Log(), stop,
        [&](const std::string& text) {
            result.lines.push_back(text);
            if (onLine) {
                onLine(text);
            }
        },
        result.error);
    if (end == devicelink::ReportStreamEnd::Stopped) {
        result.error = kDisplayStopped;
    }
    return end == devicelink::ReportStreamEnd::Complete;
}

void ReadReportLines(CommandThreadContext& context, const std::string& portName, std::string_view speedText,
                     const std::string& reportLine, std::stop_token stop,
                     const std::function<void(const std::string&)>& onLine, CommandRunResult& result) {
    int speed = 0;
    // A speed that is not a number is reported like a port that would not open, before any port is
    // touched.
    if (!base::ParseInt(base::Trim(speedText), speed)) {
        result.error = portName + " inaccesibil Eroare:87";
        return;
    }
    devicelink::Tserial port;
    int code = port.Open(portName, speed, 0);
    if (code != 0) {
        // One more attempt after a pause. A stop request cuts the pause short but the second open
        // still takes place.
        PauseFor(context.timings.reportReopenPause, stop);
        code = port.Open(portName, speed, 0);
    }
    if (code != 0) {
        result.error = portName + " inaccesibil Eroare:" + std::to_string(code);
        return;
    }
    PortCloser closer(port);
    RunSession run(context, port, stop);
    devicelink::ComandaDatecs* command = nullptr;
    std::string error;
    // The preparing command goes out before the report line, and the report is not asked for when
    // it fails.
    if (!run.runner.ProcessLine("153,", command, nullptr, error)) {
        result.error = "Ask Prepare Report :" + error;
        return;
    }
    if (!run.runner.ProcessLine(reportLine, command, nullptr, error)) {
        result.error = "Thread_read_lines Ask Report :" + error;
        return;
    }
    // From here the stream is read straight from the port and no longer through the runner; the
    // "Answer" value of the report command is its first line.
    result.success = StreamReportLines(context.link, port, command->OutputParameters.ValueOf("Answer"), stop,
                                       onLine, result);
}

CommandThread::~CommandThread() {
    // The last holder may be the thread itself, when the end handler could not be posted.
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        // The jthread destructor would join, and a thread joining itself raises an exception that
        // cannot leave a destructor. Once detached there is nothing left to join.
        m_thread.detach();
    }
}

void CommandThread::Start(EndHandler onTerminate) {
    m_onTerminate = std::move(onTerminate);
    // Set before the thread starts, since Execute moves it away at its end. The object must
    // already be owned by a shared_ptr, or shared_from_this throws.
    m_self = shared_from_this();
    m_thread = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

// Only signals; the run ends when it next looks at its token, so Wait is needed to know that it
// has.
void CommandThread::RequestStop() {
    m_thread.request_stop();
}

// Does nothing on the thread itself, which cannot join itself, or once joined. Returning does not
// mean that the end handler has run, as that is only posted to the main loop.
void CommandThread::Wait() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

void CommandThread::Execute(std::stop_token stop) {
    try {
        // Lives inside the try block, so the link is free again before the finish is announced and
        // the end handler can start another command.
        std::unique_lock<std::timed_mutex> lock;
        if (LockDeviceLink(m_context.link, lock, stop, m_context.timings.lockPoll)) {
            Run(stop);
        } else {
            m_result.error = kStoppedBeforeStart;
        }
    } catch (const std::exception& e) {
        // An exception leaving the thread function would end the whole process, so it becomes a
        // failed result instead.
        m_result.success = false;
        m_result.error = e.what();
    }
    m_finished.store(true);
    // From here on only the handler on the main thread touches this object.
    m_context.loop.Post([self = std::move(m_self)] {
        // The closure took over the object's reference to itself, which keeps the object alive
        // through the handler and lets it go afterwards if nobody else holds it.
        if (self->m_onTerminate) {
            self->m_onTerminate(*self);
        }
    });
}

std::shared_ptr<Thread_Command_Execution> Thread_Command_Execution::Create(
    CommandThreadContext context, std::string_view firstLine, const devicelink::CallFlags& flags) {
    std::shared_ptr<Thread_Command_Execution> thread(new Thread_Command_Execution(context));
    // A blank first line adds nothing, so a batch can be created empty and get its lines later.
    if (!base::Trim(firstLine).empty()) {
        thread->AddLine(firstLine, flags);
    }
    return thread;
}

void Thread_Command_Execution::Run(std::stop_token stop) {
    RunCommandBatch(m_context, m_lines, stop, m_result);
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
    // Lines go to the main thread in the order they came, without waiting for it.
    const auto post = [this](const std::string& text) {
        if (m_onLine) {
            // The closure owns copies of the handler and the text, so a queued line needs nothing
            // from the thread object. The end handler is posted only after Run returns, behind
            // these lines.
            m_context.loop.Post([onLine = m_onLine, text] { onLine(text); });
        }
    };
    ReadReportLines(m_context, m_portName, m_speedText, m_reportLine, stop, post, m_result);
}

}  // namespace tambo::receipt
