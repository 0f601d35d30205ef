#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/app_view.h"
#include "devicelink/command_parameter.h"
#include "devicelink/device_link.h"
#include "receipt/receipt_hooks.h"

namespace tambo::receipt {

struct CommandThreadTimings {
    std::chrono::milliseconds reportReopenPause{200};
    // How often a thread waiting for the device link looks whether it was asked to stop.
    std::chrono::milliseconds lockPoll{100};
    // A lost answer is asked for again this often with the same frame before the line fails.
    int lostAnswerRepeats = 2;
};

// What a user's command run needs from the program: the shared link, the main thread, the
// hooks a Z report calls (mail, marker), and the pauses.
struct CommandThreadContext {
    devicelink::DeviceLink& link;
    base::EventLoop& loop;
    ReceiptHooks& hooks;
    CommandThreadTimings timings{};
};

struct CommandLine {
    std::string text;
    devicelink::CallFlags flags;  // for this line's own command, this run only
};

// What one run on the register gave.
struct CommandRunResult {
    bool success = false;
    std::string error;
    // One copy of the answer values per batch line that succeeded, in order.
    std::vector<std::unique_ptr<devicelink::CommandParameterList>> results;
    std::vector<std::string> lines;  // report lines read, as text
    std::string statusBytes;         // of the batch's last answer; empty before one
    // The failing line went out and no answer came: the register may have carried it out.
    bool unanswered = false;
};

// Waits for the device link lock until stop is requested, or at most `limit` when one is given.
bool LockDeviceLink(devicelink::DeviceLink& link, std::unique_lock<std::timed_mutex>& lock,
                    std::stop_token stop, std::chrono::milliseconds poll,
                    std::optional<std::chrono::milliseconds> limit = {});

// The runs themselves, on the calling thread, which holds the device link lock; the port is
// opened and closed again on every path. A batch opens the configured port and stops at its
// first failing line; a report opens the port it is given and hands each line to onLine.
void RunCommandBatch(CommandThreadContext& context, const std::vector<CommandLine>& lines,
                     std::stop_token stop, CommandRunResult& result);
// A report the register has ready, on a port already open: firstLine is the answer that asked
// for it; then 11h per line up to the end marker, and one closing 11h. Lines go to onLine and
// result.lines; a stop ends it with kDisplayStopped.
bool StreamReportLines(devicelink::DeviceLink& link, devicelink::Tserial& port, const std::string& firstLine,
                       std::stop_token stop, const std::function<void(const std::string&)>& onLine,
                       CommandRunResult& result);
void ReadReportLines(CommandThreadContext& context, const std::string& portName, std::string_view speedText,
                     const std::string& reportLine, std::stop_token stop,
                     const std::function<void(const std::string&)>& onLine, CommandRunResult& result);

// One user action on the register in the background: holds the device link lock from before
// the port opens until after it closes, on every path. Created through Create, started once;
// the end handler runs on the main thread, and the object lives until that handler has run
// and nobody else holds it.
class CommandThread : public std::enable_shared_from_this<CommandThread> {
  public:
    using EndHandler = std::function<void(CommandThread&)>;

    virtual ~CommandThread();
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    void Start(EndHandler onTerminate);
    // Ends the run at the next safe point: a wait for the link gives up, a report stops after
    // its current line, a lost answer is not asked for again. A command on the wire is finished,
    // so the run never leaves the register in doubt about it.
    void RequestStop();
    // Blocks until the run has ended (not the handler); for shutdown and tests.
    void Wait();

    bool Success() const { return m_result.success; }
    const std::string& ErrorText() const { return m_result.error; }
    bool Finished() const { return m_finished.load(); }

  protected:
    explicit CommandThread(CommandThreadContext context) : m_context(context) {}
    virtual void Run(std::stop_token stop) = 0;

    CommandThreadContext m_context;
    CommandRunResult m_result;

  private:
    void Execute(std::stop_token stop);

    EndHandler m_onTerminate;
    std::shared_ptr<CommandThread> m_self;
    std::atomic<bool> m_finished{false};
    std::jthread m_thread;
};

// A short batch of device command lines (or FPrint lines) on the configured port; the answer
// values of each line that succeeded are kept. A batch stops at its first failing line.
class Thread_Command_Execution final : public CommandThread {
  public:
    // firstLine is added when it is not blank; more lines may be added before Start.
    static std::shared_ptr<Thread_Command_Execution> Create(CommandThreadContext context,
                                                            std::string_view firstLine,
                                                            const devicelink::CallFlags& flags = {});
    // flags apply to this line's command alone, for this run only (the shared object keeps its own).
    void AddLine(std::string_view line, const devicelink::CallFlags& flags = {}) {
        m_lines.push_back({std::string(line), flags});
    }

    // One copy of the answer values per line that succeeded, in order.
    const std::vector<std::unique_ptr<devicelink::CommandParameterList>>& Results() const {
        return m_result.results;
    }

  private:
    using CommandThread::CommandThread;
    void Run(std::stop_token stop) override;

    std::vector<CommandLine> m_lines;
};

// A report read from the register as text: each line is handed to onLine (on the main thread)
// as it arrives. A stop before the last line ends the run with "Afisare intrerupta".
class thread_read_lines final : public CommandThread {
  public:
    using LineHandler = std::function<void(const std::string&)>;

    static std::shared_ptr<thread_read_lines> Create(CommandThreadContext context, LineHandler onLine,
                                                     std::string_view speedText, std::string portName,
                                                     std::string reportLine);

    std::string CurrentLine() const { return m_result.lines.empty() ? std::string() : m_result.lines.back(); }
    const std::vector<std::string>& LinesRead() const { return m_result.lines; }

  private:
    using CommandThread::CommandThread;
    void Run(std::stop_token stop) override;

    LineHandler m_onLine;
    std::string m_speedText;
    std::string m_portName;
    std::string m_reportLine;
};

inline constexpr std::string_view kDisplayStopped = "Afisare intrerupta";

}  // namespace tambo::receipt
