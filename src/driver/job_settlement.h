#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devicelink/catalogue.h"
#include "devicelink/comanda_datecs.h"
#include "driver/job_journal.h"
#include "receipt/device_session.h"
#include "receipt/job_file.h"

namespace tambo::driver {

// One line of a job as the driver sees it before running it: the job's own lines (Norvex lines
// already in FPrint form), blank lines left out.
struct JobLine {
    std::string text;
    char letter = '\0';  // FPrint letter, '\0' for a device command line
    int code = 0;        // device command it becomes; 0 when none or unknown
};
std::vector<JobLine> JobLinesOf(const receipt::JobFile& job);

// What the job's lines put on paper (see JobParts). Lines that cannot be built count as
// printing nothing: such a job fails before its first line goes out.
JobParts ClassifyJob(receipt::DeviceSession& session, const std::vector<JobLine>& lines);

// DocNo, ZRepNo and the payment totals of "110,A", and the cash of "70,0". Neither prints.
bool ReadRegisterCounters(receipt::DeviceSession& session, RegisterCounters& counters, std::string& error);

// The register as it stands when an unfinished job is settled.
struct RegisterNow {
    RegisterCounters counters;
    bool fiscalReceiptOpen = false;
    bool nonFiscalReceiptOpen = false;
};

enum class Verdict {
    RunAgain,       // nothing of it reached paper (an open receipt of it is cancelled first)
    Printed,        // all of it was printed: filed as printed
    Failed,         // it had failed already: filed as an error
    PartlyPrinted,  // some of it was printed: running it again would print that twice
};

// What became of the job in hand when the program stopped, judged from its journal entry and
// the register's counters now.
Verdict SettleJob(const JournalEntry& entry, const RegisterNow& now);

// The command whose answer block the answer file of a job settled as printed carries, filled
// with what the register and the journal can tell.
std::unique_ptr<devicelink::ComandaDatecs> SettledAnswerCommand(devicelink::Catalogue& catalogue,
                                                                const JournalEntry& entry,
                                                                const RegisterNow& now);

}  // namespace tambo::driver
