#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tambo::base {

struct ProcessResult {
    enum class End { Exited, TimedOut, StartFailed, WaitFailed };
    End end = End::StartFailed;
    int exitCode = -1;  // when Exited: the exit status, or 128 + the signal that ended it
    std::string error;  // when it did not exit by itself: why
};

// Starts argv[0] (a path: no shell, no PATH search) in `folder`, with its input and output on
// /dev/null, and waits at most `limit`. A process still running then is killed with the group
// it leads, so nothing is left behind.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                         std::chrono::milliseconds limit);

// The same with the standard output collected (its first maxOutput bytes; the rest is read and
// dropped, so the program never blocks on it).
ProcessResult RunProcessCapture(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                                std::chrono::milliseconds limit, std::size_t maxOutput, std::string& output);

// Starts argv[0] in `folder` in a session of its own, input and output on /dev/null, and does not
// wait for it: it outlives us. The process id, or -1 with the error.
int StartDetached(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                  std::string& error);

}  // namespace tambo::base
