/*
 * Binds a plug-in library at run time and turns its C functions into ordinary C++ calls. Load
 * opens the first candidate that exists and looks up four functions; InitDevice, FmReport and
 * LastStatus then go through the stored pointers without testing them, so Load must have returned
 * true first. The handle and the pointers are stored together, once every name is found, and the
 * destructor closes the handle.
 */
#include "export/fiscal_memory_library.h"

#include <dlfcn.h>

#include <array>
#include <system_error>

namespace tambo::xmlexport {

namespace fs = std::filesystem;

namespace {

// LastStatus allocates buffers of these sizes and tells the plug-in the same numbers, so both uses
// must change together.
constexpr int kStatusSize = 2048;
constexpr int kStatusBytesSize = 128;

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& fn, std::string& error) {
    // dlsym finds a name but knows no signature: the type of fn must match the C function, since a
    // wrong alias would still compile and load.
    fn = reinterpret_cast<Fn>(::dlsym(handle, name));
    if (fn == nullptr) {
        error = std::string("Functia ") + name + " lipseste din biblioteca de export";
        return false;
    }
    return true;
}

}  // namespace

std::vector<fs::path> FiscalMemoryPluginCandidates(const fs::path& appFolder, const fs::path& programFolder,
                                                   const std::string& configuredPath) {
    if (!configuredPath.empty()) {
        return {fs::path(configuredPath)};
    }
    std::vector<fs::path> candidates{appFolder / kFiscalMemoryPluginName};
    // When both folders are the same, the path would otherwise be tried, and named in Load's error
    // text, twice.
    if (programFolder != appFolder) {
        candidates.push_back(programFolder / kFiscalMemoryPluginName);
    }
    // A program in "/opt/x/bin" gives "/opt/x/lib/tambo-daisy/" here.
    candidates.push_back(programFolder.parent_path() / "lib" / "tambo-daisy" / kFiscalMemoryPluginName);
    return candidates;
}

FiscalMemoryLibrary::~FiscalMemoryLibrary() {
    if (m_handle != nullptr) {
        ::dlclose(m_handle);
    }
}

bool FiscalMemoryLibrary::Load(const std::vector<fs::path>& candidates, std::string& error) {
    // Once loaded, the candidates are not looked at again, so a path changed later has no effect
    // on this object.
    if (m_handle != nullptr) {
        return true;
    }
    for (const fs::path& path : candidates) {
        std::error_code ec;
        // The error_code form makes a path that cannot be examined count as absent instead of
        // throwing.
        if (!fs::is_regular_file(path, ec)) {
            continue;
        }
        // By its full path only: a bare name would be searched for on the library path.
        void* handle = ::dlopen(fs::absolute(path, ec).c_str(), RTLD_NOW | RTLD_LOCAL);
        // A file that exists but does not load ends the search; later candidates are not tried, so
        // the text names the real obstacle.
        if (handle == nullptr) {
            const char* why = ::dlerror();
            error = "Biblioteca de export " + path.string() +
                    " nu poate fi incarcata: " + (why != nullptr ? why : "");
            return false;
        }
        InitFn init = nullptr;
        ReportFn report = nullptr;
        StatusFn status = nullptr;
        StatusFn statusBytes = nullptr;
        // The first missing name stops the chain and stays in the error text. No member is set
        // yet, so a later Load can start over.
        if (!Resolve(handle, "CpdExInitDevice", init, error) ||
            !Resolve(handle, "CpdExFmReport", report, error) ||
            !Resolve(handle, "CpdExGetLastStatus", status, error) ||
            !Resolve(handle, "CpdExGetLastStatusBytes", statusBytes, error)) {
            ::dlclose(handle);
            return false;
        }
        m_handle = handle;
        m_init = init;
        m_report = report;
        m_status = status;
        m_statusBytes = statusBytes;
        return true;
    }
    error = "Biblioteca de export " + std::string(kFiscalMemoryPluginName) + " nu a fost gasita in:";
    for (const fs::path& path : candidates) {
        error += " " + path.string();
    }
    return false;
}

int FiscalMemoryLibrary::InitDevice(const std::string& port, int speed) {
    return m_init("Romania", port.c_str(), speed, 0, 0);
}

int FiscalMemoryLibrary::FmReport(const FmReportRequest& r) {
    // The pointers lead into the request's own strings, which outlive the call.
    const auto orNull = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
    return m_report(2, 0, 0, orNull(r.startDate), orNull(r.endDate), r.firstZ, r.lastZ, r.month, r.year,
                    r.folder.c_str(), 0);
}

std::string FiscalMemoryLibrary::LastStatus() {
    std::array<char, kStatusSize> text{};
    std::array<char, kStatusBytesSize> bytes{};
    char* textPointer = text.data();
    char* bytesPointer = bytes.data();
    // The plug-in gets the pointer's address, so it may fill the buffer or redirect the pointer.
    // The zeroed buffer reads as empty text if nothing is written.
    m_status(&textPointer, kStatusSize);
    m_statusBytes(&bytesPointer, kStatusBytesSize);
    // The library may point elsewhere; a text without its terminator is cut at the buffer's end.
    if (textPointer == nullptr) {
        return {};
    }
    if (textPointer == text.data()) {
        text.back() = '\0';
    }
    return std::string(textPointer);
}

}  // namespace tambo::xmlexport
