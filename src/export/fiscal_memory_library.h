#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tambo::xmlexport {

// The plug-in's file name, looked for beside the program first.
inline constexpr const char* kFiscalMemoryPluginName = "libCpdExtendedCom.so";

// Where the plug-in is looked for, in order: the configured path when there is one (alone),
// else the application folder, the program's own folder, then the library folder of an
// installed package beside it.
std::vector<std::filesystem::path> FiscalMemoryPluginCandidates(const std::filesystem::path& appFolder,
                                                                const std::filesystem::path& programFolder,
                                                                const std::string& configuredPath);

// What one CpdExFmReport call asks for; bounds that do not apply are -1 or empty (passed as null).
struct FmReportRequest {
    std::string startDate;  // "ddMMyy"
    std::string endDate;
    int firstZ = -1;
    int lastZ = -1;
    int month = -1;
    int year = -1;
    std::string folder;
};

// The register maker's fiscal-memory library, a plug-in with four C functions, loaded on first
// use and kept for the program's life.
class FiscalMemoryLibrary {
  public:
    FiscalMemoryLibrary() = default;
    FiscalMemoryLibrary(const FiscalMemoryLibrary&) = delete;
    FiscalMemoryLibrary& operator=(const FiscalMemoryLibrary&) = delete;
    ~FiscalMemoryLibrary();

    // Loads the first candidate that exists. False with a text naming what failed: no file, a
    // file that is no library, or a library without one of the four functions.
    bool Load(const std::vector<std::filesystem::path>& candidates, std::string& error);
    bool Loaded() const { return m_handle != nullptr; }

    int InitDevice(const std::string& port, int speed);
    int FmReport(const FmReportRequest& request);
    // The library's last status text.
    std::string LastStatus();

  private:
    using InitFn = int (*)(const char*, const char*, int, int, int);
    using ReportFn = int (*)(int, int, int, const char*, const char*, int, int, int, int, const char*, int);
    using StatusFn = int (*)(char**, int);

    void* m_handle = nullptr;
    InitFn m_init = nullptr;
    ReportFn m_report = nullptr;
    StatusFn m_status = nullptr;
    StatusFn m_statusBytes = nullptr;
};

}  // namespace tambo::xmlexport
