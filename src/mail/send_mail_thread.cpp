/*
 * Drains the "OutBox" on a background thread: a round picks one released job, checks its files,
 * builds a MailMessage from them, hands it to the SMTP client and files the folder by the result.
 * Execute repeats SendRound with a pause between rounds until RequestStop sets the stop flag,
 * which also reaches the client as its stop check. A job's state lives on disk, in its marker
 * files and in the box it stands in; the two name sets add what this run remembers of failures and
 * unmarked sends. The sent marker is written before the move, so an interrupted move does not lead
 * to a second mail.
 */
#include "mail/send_mail_thread.h"

#include <system_error>
#include <vector>

#include "base/helpers.h"
#include "base/text.h"

namespace tambo::mail {

namespace fs = std::filesystem;

namespace {

constexpr char kDestinationFile[] = "destination.txt";
constexpr char kSubjectFile[] = "subject.txt";
constexpr char kBodyFile[] = "body.txt";
constexpr std::size_t kMaxTextBytes = 1024 * 1024;
// What mail servers commonly take in one message.
constexpr std::size_t kMaxAttachmentBytes = 25 * 1024 * 1024;

// symlink_status does not follow links, so a dangling link still counts as something standing at
// the path.
bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool IsRealFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// A job's text file: missingText when it is absent, readPrefix and the reason when it cannot be read.
bool ReadJobText(const fs::path& path, const std::string& missingText, const std::string& readPrefix,
                 std::string& text, std::string& error) {
    if (!Exists(path)) {
        error = missingText;
        return false;
    }
    std::string inner;
    if (!base::ReadRegularFile(path, kMaxTextBytes, text, inner)) {
        error = readPrefix + inner;
        return false;
    }
    return true;
}

// Replaces what stands at `target` (a folder of the same name filed earlier) with `job`.
bool MoveReplacing(const fs::path& job, const fs::path& target, std::string& error) {
    std::error_code ec;
    // rename cannot replace a folder that still has contents, so the old one goes first. A failed
    // removal is not checked here: rename sets ec anew, and a leftover with files in it makes the
    // rename fail and report.
    fs::remove_all(target, ec);
    fs::rename(job, target, ec);
    if (ec) {
        error = "cannot move " + job.string() + " to " + target.string() + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

// m_stopping is declared after m_client and is initialised later. That works because the client's
// constructor only stores the lambda; it is first called during a transfer.
Send_mail_thread::Send_mail_thread(base::Logger& log, const base::Clock& clock, MailThreadOwner& owner,
                                   std::chrono::milliseconds interval)
    : m_log(log),
      m_clock(clock),
      m_owner(owner),
      m_interval(interval),
      m_folders(log, clock),
      m_client([this] { return m_stopping.load(); }) {}

// The stop must come before the join, since Execute returns only once the flag is set. Destroying
// a std::thread that is still joinable would end the process.
Send_mail_thread::~Send_mail_thread() {
    RequestStop();
    Join();
}

// To be called once per object: assigning over a thread that is still joinable terminates the
// process. The stop flag is not cleared again either, so a thread started after RequestStop would
// leave its loop at once.
bool Send_mail_thread::Start(std::string& error) {
    try {
        m_thread = std::thread([this] { Execute(); });
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

void Send_mail_thread::RequestStop() {
    {
        // The flag changes under the mutex the waiting thread uses. Otherwise it could change
        // between that thread's check and its sleep, the notification would be lost, and the stop
        // would wait out the interval (5 seconds by default).
        std::lock_guard lock(m_waitLock);
        m_stopping = true;
    }
    m_wake.notify_all();
}

void Send_mail_thread::Join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void Send_mail_thread::Execute() {
    m_log.LogActivity("MailThread: Execute");
    while (!m_stopping) {
        try {
            // An exception leaving a thread function would end the process, so a failed round is
            // logged and the loop goes on.
            SendRound();
        } catch (const std::exception& e) {
            m_log.LogError(std::string("MailThread: ") + e.what());
        }
        std::unique_lock lock(m_waitLock);
        // The predicate is tested before sleeping as well, so a stop requested during the round
        // ends the wait at once, and a spurious wake-up does not cut it short.
        m_wake.wait_for(lock, m_interval, [this] { return m_stopping.load(); });
    }
    m_log.LogActivity("MailThread: Terminated");
}

void Send_mail_thread::SetStatus(const std::string& status) {
    m_owner.MailStatusChanged(status);
}

void Send_mail_thread::SendRound() {
    fs::path job;
    if (!GetCurrentFoderToSend(job)) {
        SetStatus(kStatusAllSent);
        m_log.LogActivity("MailThread: Nothing To Send");
        return;
    }
    const std::string name = job.filename().string();
    MailRoute route;
    std::string error;
    if (m_owner.ReadMailRoute(route, error) && SendCurrentFolder(job, route, error)) {
        m_recentlyFailed.erase(name);
        return;
    }
    // A job just filed in "ErrorBox" is entered here too. A new folder of the same name then waits
    // behind the others until the set is cleared.
    m_recentlyFailed.insert(name);
    m_log.LogError(error);
    SetStatus(std::string(kStatusError) + ":" + error);
}

bool Send_mail_thread::GetCurrentFoderToSend(fs::path& job) {
    fs::path outBox;
    std::string error;
    if (!m_folders.GetOutBoxFolder(outBox, error)) {
        m_log.LogActivity("MailThread: GetCurrentFoderToSend " + error);
        return false;
    }
    std::vector<fs::path> waiting;
    std::error_code ec;
    for (fs::directory_iterator it(outBox, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        // A link is never a job: what it points to is not ours to send or move.
        // Empty first: a producer's first entry is "in_work", so a folder seen with anything in
        // it already holds the marker unless its job has been released.
        if (!IsRealFolder(folder) || base::IsFolderEmpty(folder) || Exists(folder / kInProgressFile)) {
            continue;
        }
        // The server already took this job, in an earlier round or an earlier run, so only the
        // filing is left. The name set stands in for a marker that could not be written.
        if (Exists(folder / kSentMarker) || m_sentUnmarked.contains(folder.filename().string())) {
            MoveToSent(folder);
            continue;
        }
        waiting.push_back(folder);
    }
    if (waiting.empty()) {
        return false;
    }
    // With A and B waiting and A just failed, the set holds A, so B is taken next. Once B is sent
    // and filed, A alone is waiting and is in the set, so the loop finds nothing and the code
    // below starts a new turn with A.
    for (const fs::path& folder : waiting) {
        if (!m_recentlyFailed.contains(folder.filename().string())) {
            job = folder;
            return true;
        }
    }
    m_recentlyFailed.clear();
    job = waiting.front();
    return true;
}

bool Send_mail_thread::SendCurrentFolder(const fs::path& job, const MailRoute& route, std::string& error) {
    const std::string name = job.filename().string();
    m_log.LogActivity("MailThread: SendCurrentFolder " + name);
    // The order decides which file is named when several are missing: destination, then body, then
    // subject.
    for (const char* required : {kDestinationFile, kBodyFile, kSubjectFile}) {
        if (!Exists(job / required)) {
            error = std::string("Missing ") + required;
            MoveToError(job, error);
            return false;
        }
    }
    // Content faults are found before the server is asked, so a job that can never go out is
    // filed even while the server is down.
    MailMessage message;
    if (!FillMessage(job, route, message, error)) {
        MoveToError(job, error);
        return false;
    }
    m_log.LogActivity("MailThread: Sending");
    // A copy, so that the change of port below does not reach the caller's route.
    SmtpAccount account = route.account;
    std::string sendError;
    SmtpOutcome outcome = m_client.Send(account, message, sendError);
    // Only a failed connection is tried again at once: nothing has reached the server then, so the
    // second attempt cannot deliver the mail twice. An account on port 25 gets a try on 26; one on
    // 587 gets a single attempt.
    if (outcome == SmtpOutcome::ConnectFailed && account.port == 25) {
        account.port = 26;
        outcome = m_client.Send(account, message, sendError);
    }
    switch (outcome) {
        case SmtpOutcome::Sent:
            // The marker comes before the log and the move, to keep the time short in which an
            // accepted job looks unsent. If it cannot be written, the name is remembered so that
            // the next rounds file the job instead of sending it.
            if (!WriteSentMarker(job)) {
                m_sentUnmarked.insert(name);
            }
            m_log.LogActivity("MailThread: Send with success:" + name);
            MoveToSent(job);
            return true;
        // Neither this failure nor the one below moves the folder: the job itself passed its
        // checks, so it stays in "OutBox" for a later round.
        case SmtpOutcome::ConnectFailed:
            error = "SendCurrentFolder SMTP Connect:" + sendError;
            return false;
        case SmtpOutcome::SendFailed:
            break;
    }
    m_log.LogActivity("MailThread: Send with error:" + name);
    error = "SendCurrentFolder SMTP Send:" + sendError;
    return false;
}

bool Send_mail_thread::FillMessage(const fs::path& job, const MailRoute& route, MailMessage& message,
                                   std::string& error) {
    // AddSenderInfo must run first because it assigns the whole message; run later, it would wipe
    // what the other steps added. The chain stops at the first failure, whose text is left in
    // error.
    return AddSenderInfo(route, message, error) && AddDestinationsToMessage(job, message, error) &&
           AddSubjectToMessage(job, message, error) && AddBodyToMessage(job, message, error) &&
           AddAttachments(job, message, error);
}

bool Send_mail_thread::AddSenderInfo(const MailRoute& route, MailMessage& message, std::string& error) {
    if (!PlainMailAddress(route.senderAddress)) {
        error = "AddSenderInfo: invalid sender address \"" + route.senderAddress + "\"";
        return false;
    }
    message = NewReportMessage(route.senderAddress, m_clock.Now());
    return true;
}

bool Send_mail_thread::AddDestinationsToMessage(const fs::path& job, MailMessage& message,
                                                std::string& error) {
    m_log.LogActivity("MailThread: Adding destinations");
    std::string text;
    if (!ReadJobText(job / kDestinationFile,
                     std::string("AddDestinationsToMessage Missing ") + kDestinationFile,
                     "AddDestinationsToMessage: ", text, error)) {
        return false;
    }
    // Blank lines are skipped, but one bad address refuses the whole job, so a mail does not go
    // out to just part of its list.
    for (const std::string& line : base::SplitLines(text)) {
        const std::string address = base::Trim(line);
        if (address.empty()) {
            continue;
        }
        // An address goes into the SMTP dialogue and a header as it is: one that could carry
        // anything else is refused.
        if (!PlainMailAddress(address)) {
            error = "AddDestinationsToMessage: invalid address \"" + address + "\"";
            return false;
        }
        message.recipients.push_back(address);
        m_log.LogActivity("MailThread: Added:" + address);
    }
    if (message.recipients.empty()) {
        error = std::string("No destinations found in ") + kDestinationFile;
        return false;
    }
    return true;
}

bool Send_mail_thread::AddSubjectToMessage(const fs::path& job, MailMessage& message, std::string& error) {
    m_log.LogActivity("MailThread: Adding Subject");
    // The subject is stored as read. Line breaks in it, such as one at the end of the file, are
    // dealt with by EncodeHeaderText when the header is built.
    return ReadJobText(job / kSubjectFile, std::string("AddSubjectToMessage Missing:") + kSubjectFile,
                       "AddSubjectToMessage: ", message.subject, error);
}

bool Send_mail_thread::AddBodyToMessage(const fs::path& job, MailMessage& message, std::string& error) {
    m_log.LogActivity("MailThread: Adding body");
    const fs::path path = job / kBodyFile;
    std::string text;
    if (!ReadJobText(path, "AddBodyToMessage Missing:" + path.string(), "AddBodyToMessage:", text, error)) {
        return false;
    }
    message.bodyLines = base::SplitLines(text);
    return true;
}

bool Send_mail_thread::AddAttachments(const fs::path& job, MailMessage& message, std::string& error) {
    m_log.LogActivity("MailThread: Adding Attachments");
    const fs::path folder = job / kAttachmentsFolder;
    // No attachments folder is a normal case: the mail goes out with its body alone.
    if (!Exists(folder)) {
        return true;
    }
    if (!IsRealFolder(folder)) {
        error = "AddAttachments: " + folder.string() + " is not a folder";
        return false;
    }
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsRealFolder(it->path())) {
            continue;
        }
        MailAttachment attachment;
        attachment.fileName = it->path().filename().string();
        std::string inner;
        if (!base::ReadRegularFile(it->path(), kMaxAttachmentBytes, attachment.bytes, inner)) {
            error = "AddAttachments: " + inner;
            return false;
        }
        message.attachments.push_back(std::move(attachment));
    }
    // An error while listing also ends the loop. Without this check a half-read folder would pass
    // as complete and the mail would leave without some of its attachments.
    if (ec) {
        error = "AddAttachments: " + ec.message();
        return false;
    }
    return true;
}

bool Send_mail_thread::WriteSentMarker(const fs::path& job) {
    // MoveToSent calls this again after SendCurrentFolder has, so a marker already in place counts
    // as success.
    if (Exists(job / kSentMarker)) {
        return true;
    }
    std::string error;
    if (!base::WriteFileAtomic(job / kSentMarker, "", error)) {
        m_log.LogError("MailThread: cannot mark " + job.string() + " as sent: " + error);
        return false;
    }
    return true;
}

// getBox points to a member of MailFolders, which lets one routine serve both boxes. The job keeps
// its folder name in the new box.
bool Send_mail_thread::MoveToBox(const fs::path& job, BoxGetter getBox, const char* step) {
    fs::path box;
    std::string error;
    if (!(m_folders.*getBox)(box, error)) {
        m_log.LogError("MailThread:MoveToSent:GetSentBoxFolder: " + error);
        return false;
    }
    if (!MoveReplacing(job, box / job.filename(), error)) {
        m_log.LogError(std::string("MailThread:") + step + ": " + error);
        return false;
    }
    return true;
}

void Send_mail_thread::MoveToSent(const fs::path& job) {
    // A second chance for a marker that could not be written right after sending. The result is
    // not needed: the move is tried either way.
    WriteSentMarker(job);
    if (MoveToBox(job, &MailFolders::GetSentBoxFolder, "MoveToSent")) {
        // The name is dropped only after the move. While an unmarked folder is still in "OutBox",
        // this entry is all that keeps it from being sent again.
        m_sentUnmarked.erase(job.filename().string());
    }
}

void Send_mail_thread::MoveToError(const fs::path& job, const std::string& text) {
    std::string error;
    // Written before the move so that the reason travels with the folder. A failed write is only
    // logged, as the job should still leave the queue.
    if (!base::WriteTextFile(text, job / kErrorFile, error)) {
        m_log.LogError("MailThread:MoveToError: " + error);
    }
    // If the move fails, the folder stays in "OutBox" and goes through the same checks again in a
    // later round.
    MoveToBox(job, &MailFolders::GetErrorBoxFolder, "MoveToError");
}

}  // namespace tambo::mail
