/*
 * Plays a cash register at the far end of a pseudo-terminal, with faults that can be switched on.
 * One serving thread reads bytes from the master side, lets the reader cut them into requests,
 * runs good frames against the register state and writes the answer back, late, damaged, cut or
 * not at all as the faults demand. Public methods change or copy the same state under one mutex,
 * which the thread holds while it decides an answer and releases before it writes. An eventfd and
 * two atomic flags interrupt its waits. Start must open the port before the thread runs, and Stop
 * must join the thread before closing it.
 */
#include "emulator/emulator.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "devicelink/frame_codec.h"
#include "emulator/command_table.h"
#include "emulator/pseudo_terminal.h"
#include "emulator/request_reader.h"

namespace tambo::emulator {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A fiscalised register with nothing to report: bit 7 of every byte, printing allowed (26),
// VAT set (54), fiscalised (53), fiscal number set (55).
constexpr unsigned char kNormalStatus[6] = {0x80, 0x80, 0xC0, 0x80, 0x80, 0xB8};
constexpr int kKeyGeneralError = 5;
constexpr int kKeyPrintingAllowed = 26;
// What a babbling line sends: a byte that no frame starts, ends or waits with.
constexpr char kNoise = '\x7F';
// The longest single wait for room in WriteAll. It starts afresh after each wait that ends in
// time, so a slow reader that keeps reading does not hit it.
constexpr auto kWriteStallLimit = 2s;
// The upper bound on the wait before an unplug; kSlaveDelivery is the lower one.
constexpr auto kUnplugGrace = 1s;
constexpr auto kSlaveDelivery = 100ms;

// The tens digit of a key picks the status byte and the units digit the bit: key 25 is byte 2, bit
// 5. With six bytes, the tens digit must stay within 0 to 5 and the units digit within 0 to 7.
void SetKey(std::string& status, int key) {
    status[static_cast<size_t>(key / 10)] = static_cast<char>(
        static_cast<unsigned char>(status[static_cast<size_t>(key / 10)]) | (1u << (key % 10)));
}

// The opposite of SetKey with the same numbering. Key 26 is byte 2, bit 6, so clearing it turns
// the normal C0h into 80h.
void ClearKey(std::string& status, int key) {
    status[static_cast<size_t>(key / 10)] = static_cast<char>(
        static_cast<unsigned char>(status[static_cast<size_t>(key / 10)]) & ~(1u << (key % 10)));
}

// Builds the six bytes from the normal ones: first what the register's state says, then what the
// refusal adds, then the error number. The state is read at the time of the call, so a command
// that has just opened a receipt or used up the paper shows it in its own answer.
std::string StatusBytes(const RegisterState& state, Refusal refusal, bool hasResultCode, int errorNumber) {
    std::string status(reinterpret_cast<const char*>(kNormalStatus), sizeof kNormalStatus);
    if (state.receipt.kind == ReceiptKind::Fiscal) {
        SetKey(status, 23);
    }
    if (state.receipt.kind == ReceiptKind::NonFiscal) {
        SetKey(status, 25);
    }
    if (state.paperOut) {
        SetKey(status, 20);
    }
    if (state.zOverdue) {
        SetKey(status, 10);
    }
    if (!state.printingAllowed) {
        ClearKey(status, kKeyPrintingAllowed);
    }
    // Key 5 is the OR of the command errors, as on the register.
    switch (refusal) {
        case Refusal::Syntax:
            SetKey(status, 0);
            SetKey(status, kKeyGeneralError);
            break;
        case Refusal::InvalidCommand:
            SetKey(status, 1);
            SetKey(status, kKeyGeneralError);
            break;
        case Refusal::Rejected:
            if (hasResultCode) {
                break;  // the result code alone says it
            }
            // A rejected command without a result code has no other way to say so, and gets the
            // same keys 11 and 5 as one that is not allowed.
            [[fallthrough]];
        case Refusal::NotAllowed:
            SetKey(status, 11);
            SetKey(status, kKeyGeneralError);
            break;
        case Refusal::NotInPcMode:
            // With a receipt open its key hides the clear key 26: the refusal must say so itself.
            if (state.receipt.kind != ReceiptKind::None) {
                SetKey(status, 11);
                SetKey(status, kKeyGeneralError);
            }
            break;
        case Refusal::WrongPassword:
            SetKey(status, 16);
            SetKey(status, kKeyGeneralError);
            break;
        case Refusal::PaperOut:
            // Key 20 alone, as after a command that printed and then ran out: the answer cannot
            // tell the two apart (a command with a result code still says "F").
        default:
            break;
    }
    // The error number sits in bits 6..1 of the fourth byte, read as byte AND 7Eh.
    status[3] = static_cast<char>(static_cast<unsigned char>(status[3]) | (errorNumber & 0x7E));
    return status;
}

// Bytes that end or interrupt the driver's reading can never travel inside an answer.
std::string Sanitized(std::string data) {
    for (char& c : data) {
        if (c == devicelink::kTerminator || c == devicelink::kPostAmble2 || c == devicelink::kPostAmble ||
            c == devicelink::kNak || c == devicelink::kSyn) {
            // One byte for one byte, so the length of the data does not change.
            c = '?';
        }
    }
    return data;
}

// "P,12,3" with "F" becomes "F,12,3". Data without a comma, empty data included, is replaced
// whole.
std::string ReplaceFirstValue(const std::string& data, const std::string& value) {
    const size_t comma = data.find(',');
    return comma == std::string::npos ? value : value + data.substr(comma);
}

// Without a comma find gives npos, and substr then returns the whole data.
std::string FirstValue(const std::string& data) {
    return data.substr(0, data.find(','));
}

// A counted fault: N more times, -1 for ever, 0 off. True when it applies now.
bool TakeCount(int& count) {
    // Asking uses the fault up, so the place of this call in a condition matters. Put last after
    // &&, it spends a count on matching requests alone; put first, it spends one whatever else
    // holds.
    if (count == 0) {
        return false;
    }
    if (count > 0) {
        --count;
    }
    return true;
}

}  // namespace

// Everything the public methods and the serving thread share, together with the code that thread
// runs. The fields from `state` to `connected`, and `slavePath`, are used under the mutex once the
// thread is running; the port, the reader and the line timing are left to the thread. The atomics
// may be touched from either side without the lock.
struct Emulator::Impl {
    // How one answer goes onto the line.
    struct Reply {
        std::string bytes;
        SteadyClock::time_point notBefore;  // the request's own time on the line is over
        std::chrono::milliseconds delay{0};
        std::chrono::milliseconds synEvery{0};
        std::chrono::milliseconds synDuring{0};
        std::chrono::milliseconds babbleEvery{0};
        std::chrono::milliseconds babbleDuring{0};  // noise instead of `bytes`
        // The first bytes.size() / 2 bytes go out and then the port is unplugged: 5 of 11 bytes,
        // or none of a lone NAK.
        bool cutHalfway = false;
        std::optional<std::chrono::milliseconds> replugAfter;  // after the cut
    };

    explicit Impl(EmulatorOptions o) : options(std::move(o)) {}
    // The folder is set when the constructor made one, so a folder named by the caller is left
    // alone. The error_code overload keeps a failed removal from throwing out of a destructor.
    ~Impl() {
        if (!ownFolder.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(ownFolder, ec);
        }
    }

    EmulatorOptions options;
    std::chrono::nanoseconds byteTime{0};
    std::atomic<bool> wireTime{false};  // options.wireTime, switchable while running

    mutable std::mutex mutex;
    // Notified when a frame or a line request has been handled and when the port is plugged or
    // unplugged. Waiters check their own condition again after each notification.
    mutable std::condition_variable changed;
    RegisterState state;
    // One entry for each frame that decoded, answered or not. Frames that fail decoding are
    // counted in badFrames instead.
    std::vector<ReceivedFrame> received;
    int lineRequests = 0;
    int badFrames = 0;
    // This and the other plain counts of faults follow TakeCount: a positive number runs down, a
    // negative one stays, zero is off.
    int silent = 0;
    int silentLines = 0;
    int nak = 0;
    int corrupt = 0;
    std::chrono::milliseconds synEvery{0};
    std::chrono::milliseconds synDuring{0};
    std::chrono::milliseconds delay{0};
    bool cutNextAnswer = false;
    int lostAnswers = 0;
    int lostForCommand = 0;
    std::string lostForPrefix;
    int lostFor = 0;
    std::chrono::milliseconds lateBy{0};
    int lateAnswers = 0;
    bool paperOutAfterNextPrint = false;
    int paperOutBeforeCommand = 0;  // the next new request of it finds the paper gone
    int paperOutAfterCommand = 0;   // the paper runs out right after the next one of it took effect
    std::chrono::milliseconds babbleEvery{0};
    std::chrono::milliseconds babbleDuring{0};
    std::set<int> notAllowed;
    std::optional<RandomFaults> randomFaults;
    std::mt19937 faultEngine;
    std::vector<Fault> faultLog;
    int paperBackIn = 0;  // requests until a random paper-out ends
    // Times each command took effect. Repeats answered from memory and refused commands are not
    // counted.
    std::map<int, int> executed;
    std::map<int, std::string> resultCodes;
    std::map<int, int> errorNumbers;
    bool haveLast = false;
    devicelink::DecodedRequest lastRequest;
    // The bytes as they were built. Loss, corruption and cutting work on the copy in the reply, so
    // a repeat after a damaged answer gets the intact one.
    std::string lastAnswer;
    bool connected = false;

    PseudoTerminal pty;  // its descriptors belong to the serving thread while it runs
    // A copy of the port's path for other threads, which may not ask `pty` while the serving
    // thread owns it.
    std::string slavePath;
    // Where the link lives when the caller named none. Pseudo-terminal numbers are shared by
    // every process, and a replug gets whichever is free: a driver holds the link, never the
    // number.
    std::filesystem::path ownFolder;
    bool linkCreated = false;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stopRequested{false};
    std::atomic<std::uint64_t> wireBytes{0};  // every byte received or sent, for line-time figures
    // Set by DisconnectNow and cleared by Disconnect. While it is set, WaitUntil and WriteAll give
    // up, so the thread gets back to its loop quickly.
    std::atomic<bool> disconnectRequested{false};
    RequestReader reader;
    // When the last byte sent in wire-time mode had left the line. The next write counts its byte
    // times from here or from now, whichever is later.
    SteadyClock::time_point lineFree{};
    std::optional<SteadyClock::time_point> replugAt;  // serving thread only

    // Set the flag first, then call this. The eventfd stays readable until it is drained, so a
    // wake that comes before the thread starts to poll is not lost.
    void Wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    // One read takes the whole counter back to zero, however many wakes were added. The descriptor
    // does not block, so reading with nothing there returns at once.
    void DrainWake() const {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd, &value, sizeof value);
    }

    bool Interrupted() const { return stopRequested.load() || disconnectRequested.load(); }

    // Waits without spinning; false when the thread must stop or unplug first.
    bool WaitUntil(SteadyClock::time_point deadline) {
        while (!Interrupted()) {
            const auto now = SteadyClock::now();
            if (now >= deadline) {
                return true;
            }
            // ppoll takes nanoseconds, where poll counts in milliseconds. At 115200 baud a byte
            // lasts about 87 microseconds, which poll could not pace.
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
            timespec timeout{static_cast<time_t>(left.count() / 1000000000),
                             static_cast<long>(left.count() % 1000000000)};
            pollfd fd{wakeFd, POLLIN, 0};
            // A wake, a timeout and a signal all lead back to the top, where the flags and the
            // clock decide.
            if (::ppoll(&fd, 1, &timeout, nullptr) > 0) {
                DrainWake();
            }
        }
        return false;
    }

    // Writes everything or gives up when the slave stops taking bytes, stops or is unplugged.
    bool WriteAll(std::string_view bytes) {
        while (!bytes.empty()) {
            if (!pty.IsOpen() || Interrupted()) {
                return false;
            }
            const ssize_t n = ::write(pty.Master(), bytes.data(), bytes.size());
            // The slave may take part of the bytes; the rest goes round again.
            if (n > 0) {
                bytes.remove_prefix(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // EAGAIN, or a write of zero bytes, means there is no room yet and leads to the poll
            // below. Other errors end the answer.
            if (n < 0 && errno != EAGAIN) {
                return false;
            }
            // The wake descriptor is watched too, so that a stop or unplug is noticed at the top
            // of the loop instead of after the full stall limit.
            pollfd fds[2] = {{pty.Master(), POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            const int ready =
                ::poll(fds, 2, static_cast<int>(std::chrono::milliseconds(kWriteStallLimit).count()));
            if (ready <= 0) {
                return false;  // nobody reads the port: the rest of the answer is lost
            }
            if (fds[1].revents != 0) {
                DrainWake();
            }
        }
        return true;
    }

    // In wire-time mode each byte leaves when the previous one has had its 10 bit times,
    // measured on a running deadline so that the pace does not drift.
    bool WriteBytes(std::string_view bytes) {
        wireBytes += bytes.size();
        if (!wireTime) {
            return WriteAll(bytes);
        }
        const auto start = std::max(SteadyClock::now(), lineFree);
        size_t sent = 0;
        while (sent < bytes.size()) {
            const auto elapsed = SteadyClock::now() - start;
            // The number of bytes whose time on the line is over. If 1 byte has been sent and the
            // thread wakes after 3.5 byte times, this is 3 and two bytes go out together, so a
            // late wake-up is caught up rather than added to the total.
            const auto done = std::min(bytes.size(), static_cast<size_t>(elapsed / byteTime));
            if (done <= sent) {
                // Sleeps until the end of the next unsent byte's slot; the loop then counts again
                // from the clock.
                if (!WaitUntil(start + byteTime * static_cast<long>(sent + 1))) {
                    return false;
                }
                continue;
            }
            if (!WriteAll(bytes.substr(sent, done - sent))) {
                return false;
            }
            sent = done;
        }
        lineFree = start + byteTime * static_cast<long>(bytes.size());
        return true;
    }

    // Runs on the serving thread without the mutex, since Disconnect takes it. The order is the
    // request's line time, the delay, then either noise alone or the SYN bytes followed by the
    // answer. A wait that is interrupted drops whatever has not gone out yet.
    void SendReply(const Reply& reply) {
        if (wireTime && !WaitUntil(reply.notBefore)) {
            return;
        }
        if (reply.delay > 0ms && !WaitUntil(SteadyClock::now() + reply.delay)) {
            return;
        }
        if (reply.babbleDuring > 0ms) {
            SendNoise(reply.babbleEvery, reply.babbleDuring);
            return;
        }
        if (reply.synDuring > 0ms) {
            const auto start = SteadyClock::now();
            // At least 1 ms, because a step of zero would keep the loop below from moving on.
            const auto every = std::max(reply.synEvery, std::chrono::milliseconds(1));
            // With 500 ms for 2000 ms, SYN leaves at 0, 500, 1000 and 1500, and the answer follows
            // at 2000. The times are counted from the start, so slow writes do not stretch the
            // rhythm.
            for (auto at = start; at < start + reply.synDuring; at += every) {
                if (!WaitUntil(at) || !WriteBytes(std::string_view(&devicelink::kSyn, 1))) {
                    return;
                }
            }
            if (!WaitUntil(start + reply.synDuring)) {
                return;
            }
        }
        if (reply.cutHalfway) {
            if (WriteBytes(std::string_view(reply.bytes).substr(0, reply.bytes.size() / 2))) {
                // Closing the master drops what the slave has not read, and written bytes reach
                // the slave a moment later: give the driver the half that was on the wire.
                const auto written = SteadyClock::now();
                // Waits at least kSlaveDelivery, because a queue that looks empty may just not
                // have been filled yet. After that it goes on in 2 ms steps until the slave has
                // read everything, and ends at kUnplugGrace even if nobody reads.
                while (SteadyClock::now() < written + kUnplugGrace &&
                       (SteadyClock::now() < written + kSlaveDelivery || pty.UnreadBySlave() > 0) &&
                       WaitUntil(SteadyClock::now() + 2ms)) {
                }
            }
            Disconnect();
            // Set after the unplug and carried out by Serve. Without it the register stays away
            // until Stop and a new Start.
            if (reply.replugAfter) {
                replugAt = SteadyClock::now() + *reply.replugAfter;
            }
            return;
        }
        WriteBytes(reply.bytes);
    }

    // The same rhythm as the SYN bytes, but nothing follows the noise, so the driver is left
    // without an answer.
    void SendNoise(std::chrono::milliseconds every, std::chrono::milliseconds during) {
        const auto start = SteadyClock::now();
        const auto step = std::max(every, std::chrono::milliseconds(1));
        for (auto at = start; at < start + during; at += step) {
            if (!WaitUntil(at) || !WriteBytes(std::string_view(&kNoise, 1))) {
                return;
            }
        }
    }

    // Fills in the faults that shape how an answer goes out; caller holds the mutex.
    void ShapeReply(Reply& reply, Fault fault) {
        // The settings made by the public methods come first; a random fault then adds to them or
        // replaces them. This is called for answers that leave, so a lost answer does not use up a
        // late, SYN or cut setting.
        reply.delay = delay;
        if (TakeCount(lateAnswers)) {
            reply.delay += lateBy;
        }
        reply.synEvery = synEvery;
        reply.synDuring = synDuring;
        // One answer uses up the SYN setting, and likewise the cut below. The plain delay stays
        // until it is changed.
        synDuring = 0ms;
        reply.cutHalfway = cutNextAnswer;
        cutNextAnswer = false;
        if (!randomFaults) {
            return;
        }
        if (fault == Fault::LateAnswer) {
            reply.delay += randomFaults->lateBy;
        } else if (fault == Fault::SynBurst) {
            // Replaces a burst set by hand for this answer, whereas the late fault above is added
            // to the delay.
            reply.synEvery = randomFaults->synEvery;
            reply.synDuring = randomFaults->synFor;
        } else if (fault == Fault::Disconnect) {
            reply.cutHalfway = true;
            reply.replugAfter = randomFaults->replugAfter;
        }
    }

    // One fault for this request, or none; caller holds the mutex.
    Fault DrawFault() {
        if (!randomFaults) {
            return Fault::None;
        }
        const RandomFaults& f = *randomFaults;
        // The rows share the range from 0 to 1 in this order. With silence 0.1 and lostAnswer 0.2,
        // a draw of 0.25 passes the first edge and falls under the second at 0.3, so the answer is
        // lost. Reordering the rows changes what a given seed produces, and rows past a sum of 1
        // are never reached.
        const std::pair<double, Fault> table[] = {
            {f.silence, Fault::Silence},
            {f.lostAnswer, Fault::LostAnswer},
            {f.lateAnswer, Fault::LateAnswer},
            {f.nak, Fault::Nak},
            {f.synBurst, Fault::SynBurst},
            {f.badChecksum, Fault::BadChecksum},
            {f.paperOutBefore, Fault::PaperOutBefore},
            {f.paperOutAfter, Fault::PaperOutAfter},
            {f.notAllowed, Fault::NotAllowed},
            {f.notInPcMode, Fault::NotInPcMode},
            {f.disconnect, Fault::Disconnect},
        };
        // mt19937's output is fixed by the standard, unlike the distributions: same seed, same faults.
        const double draw = static_cast<double>(faultEngine()) / 4294967296.0;
        // The engine gives 0 to 2^32 - 1, so the draw is at least 0 and below 1: a probability of
        // 1 hits each time and a leading 0 does not.
        double edge = 0;
        Fault fault = Fault::None;
        for (const auto& [probability, which] : table) {
            edge += probability;
            if (draw < edge) {
                fault = which;
                break;
            }
        }
        // None is logged too, so the log keeps one entry for each good frame handled while random
        // faults are on, repeats included.
        faultLog.push_back(fault);
        return fault;
    }

    void RunOutOfPaper() {
        state.paperOut = true;
        // At least 1, because 0 means that no end is planned and the paper would stay out.
        paperBackIn = randomFaults ? std::max(1, randomFaults->paperBackAfter) : 0;
    }

    // Called once for each good frame, before that frame is served. With paperBackAfter 3, an
    // outage started by one frame still holds for the next two, and the third finds the paper
    // back.
    void CountTowardsPaper() {
        if (paperBackIn > 0 && --paperBackIn == 0) {
            state.paperOut = false;
        }
    }

    // Refusals the register decides before a command runs; None when it may run.
    Refusal RefusalBefore(const CommandEntry* entry, const devicelink::DecodedRequest& request,
                          bool refuseNow, int& errorNumber) const {
        // The order decides which reason the driver sees when several apply. An unknown command
        // must come first, since the later checks read the entry.
        if (entry == nullptr) {
            return Refusal::InvalidCommand;
        }
        if (refuseNow || notAllowed.count(request.command) != 0) {
            return Refusal::NotAllowed;
        }
        if (entry->sellsFiscal && state.zOverdue) {
            // StatusBytes puts the number into the fourth byte through the mask 7Eh: 82 is 52h and
            // turns 80h into D2h, from which the driver reads 52h again.
            errorNumber = 82;
            return Refusal::DeviceError;
        }
        // Whether a command prints can depend on the register's state and on its data, so the
        // entry is asked anew for each request. An entry without the function counts as not
        // printing.
        const bool prints = entry->prints != nullptr && entry->prints(state, request.data);
        // Checked before the printing mode, so a register with both troubles reports the missing
        // paper.
        if (prints && state.paperOut) {
            return Refusal::PaperOut;
        }
        if (prints && !state.printingAllowed) {
            return Refusal::NotInPcMode;
        }
        return Refusal::None;
    }

    // The handler's answer, or the answer it would have given when a forced result code or
    // error number refuses the command: then nothing happens.
    CommandAnswer Run(const CommandEntry& entry, const devicelink::DecodedRequest& request) {
        const CommandRequest commandRequest{request.command, request.data};
        const auto forced = resultCodes.find(request.command);
        // A forced "P" counts as no force and lets the command run normally. For a command that
        // has no result code the setting is passed over.
        const bool forceCode = forced != resultCodes.end() && entry.hasResultCode && forced->second != "P";
        const auto forcedError = errorNumbers.find(request.command);
        if (!forceCode && forcedError == errorNumbers.end()) {
            return entry.handler(state, commandRequest);
        }
        // The handler really runs, so that the answer has the values it would have had, and then
        // the whole state is put back. This undoes only what lives in RegisterState, so a handler
        // must not leave effects anywhere else.
        const RegisterState before = state;
        CommandAnswer answer = entry.handler(state, commandRequest);
        state = before;
        // The forced code or number is the whole message; a refusal of the handler's own would add
        // its keys to the status bytes.
        answer.refusal = Refusal::None;
        if (forceCode) {
            answer.data = ReplaceFirstValue(answer.data, forced->second);
        }
        if (forcedError != errorNumbers.end()) {
            answer.errorNumber = forcedError->second;
        }
        if (answer.rawText) {
            answer = CommandAnswer{};  // a refused report sends no text
            answer.errorNumber = forcedError != errorNumbers.end() ? forcedError->second : 0;
        }
        return answer;
    }

    // Runs one decoded request against the register; `took` tells whether it took effect.
    // Caller holds the mutex.
    std::string Execute(const devicelink::DecodedRequest& request, Fault fault, bool& took) {
        // A new request ends a report that was still being sent; 11h bytes get no answer until a
        // handler starts another one. A repeat does not come through here and leaves the report as
        // it is.
        state.stream.active = false;
        const CommandEntry* entry = Commands().Find(request.command);
        // Asked before the handler runs, because the handler may change the state this depends on.
        const bool prints =
            entry != nullptr && entry->prints != nullptr && entry->prints(state, request.data);
        // Must come before RefusalBefore, which then finds the paper gone and refuses this same
        // request. A request that does not print leaves the setting armed.
        if (prints && request.command == paperOutBeforeCommand) {
            state.paperOut = true;
            paperOutBeforeCommand = 0;
        }
        CommandAnswer answer;
        answer.refusal = RefusalBefore(entry, request, fault == Fault::NotAllowed, answer.errorNumber);
        if (answer.refusal == Refusal::None) {
            answer = Run(*entry, request);
        }
        const bool hasResultCode = entry != nullptr && entry->hasResultCode;
        // Fills in "F" where the refusal left no data, as for one decided before the handler ran.
        // Data that a handler gave with its refusal is kept.
        if (answer.refusal != Refusal::None && answer.data.empty() && hasResultCode) {
            answer.data = "F";
        }
        // A command without a result code is judged by its refusal and error number alone. With
        // one, "P,15" took effect and "F,15" did not.
        took = answer.refusal == Refusal::None && answer.errorNumber == 0 &&
               !(hasResultCode && FirstValue(answer.data) == "F");
        // Set before the status bytes are built, so the answer to the command that used up the
        // paper already shows key 20. A refused command leaves the setting armed.
        if (took && prints && paperOutAfterNextPrint) {
            state.paperOut = true;
            paperOutAfterNextPrint = false;
        }
        if (took && prints && request.command == paperOutAfterCommand) {
            state.paperOut = true;
            paperOutAfterCommand = 0;
        }
        if (fault == Fault::PaperOutAfter) {
            RunOutOfPaper();  // after the command, so its own answer shows it
        }
        if (answer.rawText) {
            // Report text goes out without frame or status bytes. The number and command are kept
            // for the closing frame that HandleNextLine sends after the last line.
            state.stream.sequence = request.sequence;
            state.stream.command = request.command;
            return answer.data;
        }
        return devicelink::BuildAnswerFrame(
            request.sequence, request.command, Sanitized(answer.data),
            StatusBytes(state, answer.refusal, hasResultCode, answer.errorNumber));
    }

    // A new request (not a repeat): executed, its answer kept for repeats.
    std::string ExecuteNew(const devicelink::DecodedRequest& request, Fault fault, bool& took) {
        // The fault lasts for this one request. Execute builds the status bytes before the mode is
        // put back, so the answer still shows key 26 cleared.
        const bool allowed = state.printingAllowed;
        if (fault == Fault::NotInPcMode) {
            state.printingAllowed = false;
        }
        std::string answer = Execute(request, fault, took);
        if (fault == Fault::NotInPcMode) {
            state.printingAllowed = allowed;
        }
        if (took) {
            ++executed[request.command];
        }
        // Refused requests are remembered too, so repeating one returns the same refusal even if
        // its cause is gone by then.
        haveLast = true;
        lastRequest = request;
        lastAnswer = answer;
        return answer;
    }

    // What one good request frame gets; false when no answer leaves. Caller holds the mutex.
    bool ServeRequest(const devicelink::DecodedRequest& request, Fault fault, ReceivedFrame& frame,
                      Reply& reply) {
        // Silence, NAK and babble are decided before anything runs and before the request is
        // remembered. The driver's next try with the same number is therefore executed as new,
        // unless that number was already the last one served.
        if (TakeCount(silent) || fault == Fault::Silence) {
            return false;
        }
        if (TakeCount(nak) || fault == Fault::Nak) {
            // A NAK also takes the delay, SYN and cut settings, and uses up those that last for
            // one answer.
            reply.bytes.assign(1, devicelink::kNak);
            ShapeReply(reply, fault);
            return true;
        }
        if (babbleDuring > 0ms) {
            reply.babbleEvery = babbleEvery;
            // Cleared as it is read, so one request gets the noise and the next is served
            // normally.
            reply.babbleDuring = std::exchange(babbleDuring, 0ms);
            return true;
        }
        // Comes before the check for a repeat, so the paper can run out on a repeat whose
        // remembered answer does not show it.
        if (fault == Fault::PaperOutBefore) {
            RunOutOfPaper();
        }
        // A register knows a repeat by its sequence number alone and answers it from memory.
        if (haveLast && request.sequence == lastRequest.sequence) {
            frame.repeated = true;
            // Tells that a number was used again for the same command with other data: the new
            // data was not executed, and the driver gets the answer to the old.
            frame.answeredForAnother =
                request.command == lastRequest.command && request.data != lastRequest.data;
            // The old bytes unchanged, including the status of that earlier moment.
            reply.bytes = lastAnswer;
            if (fault == Fault::PaperOutAfter) {
                RunOutOfPaper();
            }
        } else {
            reply.bytes = ExecuteNew(request, fault, frame.executed);
        }
        // Decided after execution: the command has taken effect and its answer is remembered, so a
        // repeat under the same number gets it without a second run.
        if (TakeCount(lostAnswers) || fault == Fault::LostAnswer) {
            return false;
        }
        // The count comes last, so other commands and other data do not use it up.
        if (request.command == lostForCommand && request.data.starts_with(lostForPrefix) &&
            TakeCount(lostFor)) {
            return false;
        }
        // Only a framed answer has a checksum digit to spoil. Report text does not start with the
        // preamble and leaves the count alone.
        if (reply.bytes.size() > 1 && reply.bytes.front() == devicelink::kPreamble &&
            (TakeCount(corrupt) || fault == Fault::BadChecksum)) {
            // The BCC digit before the terminator, moved to another valid digit.
            char& digit = reply.bytes[reply.bytes.size() - 2];
            digit = static_cast<char>(digit == '0' ? '1' : '0');
        }
        ShapeReply(reply, fault);
        return true;
    }

    // Decides the answer under the mutex and sends it after letting go. A slow answer thus does
    // not block the public methods, and Disconnect can take the same mutex during the cut.
    void HandleFrame(const RequestReader::Request& request) {
        wireBytes += request.bytes.size();
        Reply reply;
        // The time when the request's last byte is over at the set baud rate: 20 bytes at 9600
        // baud take about 20.8 ms from the first one.
        reply.notBefore = request.firstByte + byteTime * static_cast<long>(request.bytes.size());
        devicelink::DecodedRequest decoded;
        std::string error;
        // The decoder takes the frame without its terminator. The reader must hand over at least
        // one byte, or back() would have nothing to read.
        const bool valid =
            request.bytes.back() == devicelink::kTerminator &&
            devicelink::DecodeRequestFrame(
                std::string_view(request.bytes).substr(0, request.bytes.size() - 1), decoded, error);
        {
            std::lock_guard lock(mutex);
            if (!valid) {
                // A frame that does not decode draws no random fault and does not count towards
                // the paper's return; of the reply settings it takes just the plain delay.
                ++badFrames;
                reply.bytes.assign(1, devicelink::kNak);
                reply.delay = delay;
            } else {
                // Counted before the draw, so a paper-out that this request starts is not
                // shortened by the request itself.
                CountTowardsPaper();
                const Fault fault = DrawFault();
                ReceivedFrame frame{decoded.sequence, decoded.command, decoded.data, false,
                                    SteadyClock::now()};
                const bool answered = ServeRequest(decoded, fault, frame, reply);
                frame.wireBytes = request.bytes.size() + (answered ? reply.bytes.size() : 0);
                received.push_back(std::move(frame));
                // Waiters wake before the answer is written, so WaitForFrames can return while the
                // driver is still waiting for its bytes.
                changed.notify_all();
                if (!answered) {
                    return;
                }
            }
        }
        SendReply(reply);
    }

    // One 11h byte: the next line of the report being sent, then a short frame after the end.
    void HandleNextLine(const RequestReader::Request& request) {
        Reply reply;
        reply.notBefore = request.firstByte + byteTime;
        {
            std::lock_guard lock(mutex);
            // Counted even when no line goes out.
            ++lineRequests;
            changed.notify_all();
            ReportStream& stream = state.stream;
            // The count is taken first, so a line request with no report running uses it up as
            // well.
            if (TakeCount(silentLines) || !stream.active) {
                return;
            }
            // With 3 lines and `next` at 1, two 11h bytes get the lines at 1 and 2, a third gets
            // the closing frame and a fourth gets no answer.
            if (stream.next < stream.lines.size()) {
                reply.bytes = stream.lines[stream.next++];
            } else {
                stream.active = false;
                reply.bytes = devicelink::BuildAnswerFrame(stream.sequence, stream.command, "",
                                                           StatusBytes(state, Refusal::None, false, 0));
            }
            reply.delay = delay;
        }
        SendReply(reply);
    }

    // Takes the mutex itself, so the caller must not hold it. Called by the serving thread, which
    // owns the port.
    void Disconnect() {
        std::lock_guard lock(mutex);
        connected = false;  // before the slave can see the hang-up
        // Like a device node that goes with the device: a driver opening the port now fails
        // instead of reaching whatever pseudo-terminal gets the number next.
        RemovePortLink(options.linkPath, slavePath);
        pty.Unplug();
        // Bytes of a half-received request must not be joined to what arrives after a replug.
        reader.Reset();
        // Cleared here, or waits and writes after a replug would still count as interrupted.
        disconnectRequested = false;
        changed.notify_all();
    }

    // The register comes back on a new pseudo-terminal, behind the same link, remembering
    // everything (its last answer too).
    void Replug() {
        // Cleared before the port is opened, so a failed open leaves the register unplugged
        // instead of trying again on each round.
        replugAt.reset();
        std::string error;
        if (!pty.Open(options.baudRate, error)) {
            return;
        }
        // The link is in place before `connected` is set, so a caller released by WaitUntilPlugged
        // can open the port by its usual path.
        CreatePortLink(options.linkPath, pty.SlavePath(), error);
        std::lock_guard lock(mutex);
        slavePath = pty.SlavePath();
        connected = true;
        changed.notify_all();
    }

    // The thread's loop: carry out a pending unplug or replug, sleep until bytes, a wake or a
    // deadline, then answer the requests that have come together. It sends one answer at a time,
    // so a delayed answer also holds up the requests behind it.
    void Serve() {
        std::vector<RequestReader::Request> requests;
        char buffer[512];
        while (!stopRequested.load()) {
            if (disconnectRequested.load()) {
                Disconnect();
            }
            if (replugAt && SteadyClock::now() >= *replugAt) {
                Replug();
            }
            // The port stands second so that a count of 1 leaves it out while it is closed; the
            // wake descriptor is watched either way.
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {pty.Master(), POLLIN, 0}};
            const nfds_t count = pty.IsOpen() ? 2 : 1;
            int timeout = -1;
            // While a replug is pending the port is closed and the reader was reset, so its
            // deadline has nothing to add. With no deadline the timeout stays -1 and poll sleeps
            // until something happens.
            if (const auto deadline = replugAt ? replugAt : reader.Deadline()) {
                // Rounded up: 0.4 ms left becomes 1. Rounding down would give 0 and spin until the
                // deadline had passed.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
                // A deadline already passed must give 0, because poll takes a negative timeout as
                // no limit.
                timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
            }
            const int ready = ::poll(fds, count, timeout);
            // After a signal the revents are still 0 from above, so this round goes on without
            // reading.
            if (ready < 0 && errno != EINTR) {
                break;
            }
            if (fds[0].revents != 0) {
                DrainWake();
            }
            requests.clear();
            // Waiting bytes are read before a hang-up is looked at, so the last ones sent are not
            // lost.
            if (count == 2 && (fds[1].revents & POLLIN) != 0) {
                const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
                if (n > 0) {
                    reader.Feed(std::string_view(buffer, static_cast<size_t>(n)), SteadyClock::now(),
                                requests);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    Disconnect();  // cannot happen while our slave is open; never spin on it
                }
            } else if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR)) != 0) {
                Disconnect();
            }
            reader.Expire(SteadyClock::now(), requests);
            for (const auto& request : requests) {
                // Handling one request can unplug the port, and the others read with it must then
                // not be answered.
                if (stopRequested.load() || disconnectRequested.load() || !pty.IsOpen()) {
                    break;
                }
                if (request.kind == RequestReader::Request::Kind::NextLine) {
                    HandleNextLine(request);
                } else if (request.kind == RequestReader::Request::Kind::Frame) {
                    HandleFrame(request);
                } else {
                    HandleFrame(request);  // malformed: fails decoding and is refused with NAK
                }
            }
        }
        // Also reached when poll fails, so waiters see the register as gone.
        Disconnect();
    }
};

Emulator::Emulator(EmulatorOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {
    // Without a path from the caller the link gets a folder of its own, which ~Impl removes. If
    // the folder cannot be made the path stays empty, no link is created and PortPath gives the
    // slave's own path.
    if (m_impl->options.linkPath.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tambo-emulator-XXXXXX";
        // mkdtemp writes the final name over the X's in place, so the pattern needs a buffer that
        // can be changed.
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_impl->ownFolder = pattern;
            m_impl->options.linkPath = m_impl->ownFolder / "ttyDAISY";
        }
    }
    // At least 1, since the next line divides by it.
    const int baud = std::max(1, m_impl->options.baudRate);
    // Ten bit times for each byte, in nanoseconds: 9600 baud gives 1041666.
    m_impl->byteTime = std::chrono::nanoseconds(10LL * 1000000000LL / baud);
    m_impl->wireTime = m_impl->options.wireTime;
}

void Emulator::SetWireTime(bool on) {
    m_impl->wireTime = on;
}

// Stops before the members go: destroying a thread that was not joined ends the program, and the
// folder of the link is removed by ~Impl afterwards.
Emulator::~Emulator() {
    Stop();
}

// Opens the port, makes the link and the wake descriptor, sets the shared state and starts the
// thread last, because from then on the port and the reader belong to it.
bool Emulator::Start(std::string& error) {
    Impl& impl = *m_impl;
    // Joinable until Stop, even while the register is unplugged, so a new Start needs a Stop
    // first.
    if (impl.thread.joinable()) {
        error = "the emulator is already running";
        return false;
    }
    if (!impl.pty.Open(impl.options.baudRate, error)) {
        return false;
    }
    if (!impl.options.linkPath.empty() &&
        !CreatePortLink(impl.options.linkPath, impl.pty.SlavePath(), error)) {
        impl.pty.Close();
        return false;
    }
    impl.linkCreated = !impl.options.linkPath.empty();
    impl.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl.wakeFd < 0) {
        error = "eventfd failed";
        Stop();
        return false;
    }
    {
        std::lock_guard lock(impl.mutex);
        impl.slavePath = impl.pty.SlavePath();
        impl.connected = true;
        impl.haveLast = false;  // a new line: nothing to repeat yet
    }
    // Stop leaves this flag set; a thread started without clearing it would end at once.
    impl.stopRequested = false;
    impl.disconnectRequested = false;
    impl.reader.Reset();
    impl.thread = std::thread([&impl] { impl.Serve(); });
    return true;
}

// May be called again or without a Start, as the steps check what there is to undo. The thread is
// joined before the port and wakeFd are closed, because it uses both up to its end.
void Emulator::Stop() {
    Impl& impl = *m_impl;
    if (impl.thread.joinable()) {
        impl.stopRequested = true;
        impl.Wake();
        impl.thread.join();
    }
    impl.pty.Close();
    if (impl.wakeFd >= 0) {
        ::close(impl.wakeFd);
        impl.wakeFd = -1;
    }
    std::string slave;
    {
        std::lock_guard lock(impl.mutex);
        impl.connected = false;
        slave = impl.slavePath;
        impl.changed.notify_all();
    }
    if (impl.linkCreated) {
        RemovePortLink(impl.options.linkPath, slave);
        impl.linkCreated = false;
    }
}

// Tells whether the port is plugged, not whether the thread runs: it is false between an unplug
// and the replug.
bool Emulator::Running() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->connected;
}

bool Emulator::WaitUntilPlugged(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout, [this] { return m_impl->connected; });
}

// The link path is fixed by the constructor and read without the lock. It stays the same over a
// replug, while the slave's path may change.
std::string Emulator::PortPath() const {
    return m_impl->options.linkPath.empty() ? SlavePath() : m_impl->options.linkPath.string();
}

std::string Emulator::SlavePath() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->slavePath;
}

void Emulator::SetSilent(int requests) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->silent = requests;
}

void Emulator::SetSilentLineRequests(int requests) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->silentLines = requests;
}

void Emulator::SetNak(int requests) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->nak = requests;
}

// Applies to the next answer that leaves, a NAK included, and must be set again for another.
void Emulator::SetSynKeepAlive(std::chrono::milliseconds every, std::chrono::milliseconds during) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->synEvery = every;
    m_impl->synDuring = during;
}

void Emulator::SetCorruptChecksum(int requests) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->corrupt = requests;
}

// Does not touch the countdown of a random paper-out, so one that is still running can bring the
// paper back later.
void Emulator::SetPaperOut(bool on) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->state.paperOut = on;
}

void Emulator::SetZOverdue(bool on) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->state.zOverdue = on;
}

void Emulator::SetAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->delay = delay;
}

// An empty code removes the setting. A set code stays for all later requests of the command.
void Emulator::SetResultCode(int command, std::string code) {
    std::lock_guard lock(m_impl->mutex);
    if (code.empty()) {
        m_impl->resultCodes.erase(command);
    } else {
        m_impl->resultCodes[command] = std::move(code);
    }
}

// Zero removes the setting. Bits 1 to 6 of the number reach the driver, so 82 arrives as it is.
void Emulator::SetErrorNumber(int command, int number) {
    std::lock_guard lock(m_impl->mutex);
    if (number == 0) {
        m_impl->errorNumbers.erase(command);
    } else {
        m_impl->errorNumbers[command] = number;
    }
}

void Emulator::DisconnectNow() {
    Impl& impl = *m_impl;
    // Without a thread nobody else owns the port, and it can be unplugged here directly.
    if (!impl.thread.joinable()) {
        std::lock_guard lock(impl.mutex);
        impl.connected = false;
        RemovePortLink(impl.options.linkPath, impl.slavePath);
        impl.pty.Unplug();
        return;
    }
    std::unique_lock lock(impl.mutex);
    if (!impl.connected) {
        return;
    }
    // The flag is set before the wake. The wait then releases the mutex, which Disconnect needs,
    // and returns once the thread has unplugged. Calling this from within ModifyState would lock
    // the mutex twice.
    impl.disconnectRequested = true;
    impl.Wake();
    impl.changed.wait(lock, [&impl] { return !impl.connected; });
}

// Cuts the next answer that leaves and plans no replug.
void Emulator::DisconnectMidAnswer() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->cutNextAnswer = true;
}

void Emulator::SetAnswerLost(int requests) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->lostAnswers = requests;
}

// Holds one command at a time: another call replaces command, prefix and count. The command still
// takes effect, as in SetAnswerLost.
void Emulator::SetAnswerLostFor(int command, std::string dataPrefix, int requests) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->lostForCommand = command;
    m_impl->lostForPrefix = std::move(dataPrefix);
    m_impl->lostFor = requests;
}

// Added to the delay of SetAnswerDelay: 100 ms there and 300 ms here make 400 ms.
void Emulator::SetLateAnswers(std::chrono::milliseconds delay, int answers) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->lateBy = delay;
    m_impl->lateAnswers = answers;
}

void Emulator::SetPaperOutAfterNextPrint() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->paperOutAfterNextPrint = true;
}

// A repeat answered from memory does not set it off; the next new request of the command that
// prints does.
void Emulator::SetPaperOutBefore(int command) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->paperOutBeforeCommand = command;
}

void Emulator::SetPaperOutAfter(int command) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->paperOutAfterCommand = command;
}

void Emulator::SetPrintingAllowed(bool on) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->state.printingAllowed = on;
}

void Emulator::SetNotAllowed(int command, bool on) {
    std::lock_guard lock(m_impl->mutex);
    if (on) {
        m_impl->notAllowed.insert(command);
    } else {
        m_impl->notAllowed.erase(command);
    }
}

void Emulator::SetOperatorPassword(std::string password) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->state.operatorPassword = std::move(password);
}

void Emulator::SetBabble(std::chrono::milliseconds every, std::chrono::milliseconds during) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->babbleEvery = every;
    m_impl->babbleDuring = during;
}

void Emulator::SetRandomFaults(const RandomFaults& faults) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->randomFaults = faults;
    // Seeding and clearing the log start the sequence over, so the same seed and probabilities
    // over the same number of good frames give the same log.
    m_impl->faultEngine.seed(faults.seed);
    m_impl->faultLog.clear();
}

void Emulator::ClearRandomFaults() {
    std::lock_guard lock(m_impl->mutex);
    // The log stays readable, and a random paper-out still counts down to its end.
    m_impl->randomFaults.reset();
}

std::vector<Fault> Emulator::FaultLog() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->faultLog;
}

int Emulator::ExecutedCount(int command) const {
    std::lock_guard lock(m_impl->mutex);
    // find rather than [], which would add an entry and is not possible in a const method.
    const auto found = m_impl->executed.find(command);
    return found == m_impl->executed.end() ? 0 : found->second;
}

std::vector<ReceivedFrame> Emulator::Received() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->received;
}

bool Emulator::WaitForFrames(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    // Counts what has arrived since the last ClearReceived, including repeats and requests left
    // without an answer. Gives false if the time runs out first.
    return m_impl->changed.wait_for(lock, timeout,
                                    [this, count] { return m_impl->received.size() >= count; });
}

void Emulator::ClearReceived() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->received.clear();
}

int Emulator::LineRequests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->lineRequests;
}

std::uint64_t Emulator::WireBytes() const {
    return m_impl->wireBytes.load();
}

int Emulator::BadFrames() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->badFrames;
}

std::vector<Emulator::LedgerEntry> Emulator::Ledger() const {
    std::lock_guard lock(m_impl->mutex);
    // A copy, because the serving thread may add entries as soon as the lock is released; the
    // other getters of lists and state do the same.
    return m_impl->state.ledger;
}

std::vector<Emulator::LedgerEntry> Emulator::Ledger(std::string_view kind) const {
    std::lock_guard lock(m_impl->mutex);
    std::vector<LedgerEntry> entries;
    for (const LedgerEntry& entry : m_impl->state.ledger) {
        if (entry.kind == kind) {
            entries.push_back(entry);
        }
    }
    return entries;
}

bool Emulator::ReceiptOpen() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->state.receipt.kind != ReceiptKind::None;
}

std::string Emulator::LogoBitmap() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->state.logoBitmap;
}

std::string Emulator::PrinterOption(const std::string& name) const {
    std::lock_guard lock(m_impl->mutex);
    const auto it = m_impl->state.printerOptions.find(name);
    // An unknown name and an option set to empty text look the same to the caller.
    return it == m_impl->state.printerOptions.end() ? std::string() : it->second;
}

int Emulator::SettingsUpdates() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->state.settingsUpdates;
}

RegisterState Emulator::State() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->state;
}

void Emulator::ModifyState(const std::function<void(RegisterState&)>& change) {
    std::lock_guard lock(m_impl->mutex);
    // Runs under the mutex, so the change is seen whole by the next request. It must not call the
    // emulator's locking methods, which would lock the mutex twice, nor keep the reference for
    // later.
    change(m_impl->state);
}

void Emulator::SetDateTime(const CivilTime& time) {
    std::lock_guard lock(m_impl->mutex);
    SetRegisterTime(m_impl->state, time);
}

}  // namespace tambo::emulator
