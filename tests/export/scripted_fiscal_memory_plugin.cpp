// A fiscal-memory plug-in that plays a script, for the export worker's failure paths. Each call
// takes the first line of the file named by TAMBO_FM_SCRIPT, "init <code> <status>" or
// "report <code> <status> [file ...]" (files are written into the export folder), and appends
// its arguments to that file's name + ".calls". A call that finds no line of its kind fails.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
int CpdExInitDevice(const char* country, const char* port, int speed, int a, int b);
int CpdExFmReport(int kind, int a, int b, const char* start, const char* end, int firstZ, int lastZ,
                  int month, int year, const char* folder, int c);
int CpdExGetLastStatus(char** text, int size);
int CpdExGetLastStatusBytes(char** bytes, int size);
}

namespace {

std::string g_status;

std::string ScriptPath() {
    const char* path = std::getenv("TAMBO_FM_SCRIPT");
    return path != nullptr ? path : "";
}

void Note(const std::string& call) {
    std::ofstream(ScriptPath() + ".calls", std::ios::app) << call << "\n";
}

// The next line's words if it is of this kind; the line is used up either way.
std::vector<std::string> Take(const std::string& kind) {
    std::ifstream in(ScriptPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    in.close();
    std::vector<std::string> words;
    if (!lines.empty()) {
        std::istringstream split(lines.front());
        for (std::string word; split >> word;) {
            words.push_back(word);
        }
        lines.erase(lines.begin());
        std::ofstream out(ScriptPath(), std::ios::trunc);
        for (const auto& rest : lines) {
            out << rest << "\n";
        }
    }
    if (words.size() < 3 || words[0] != kind) {
        g_status = "script has no " + kind + " line";
        return {};
    }
    g_status = words[2];
    return words;
}

std::string Text(const char* text) {
    return text != nullptr ? text : "(null)";
}

}  // namespace

extern "C" {

int CpdExInitDevice(const char* country, const char* port, int speed, int a, int b) {
    Note("init " + Text(country) + " " + Text(port) + " " + std::to_string(speed) + " " + std::to_string(a) +
         " " + std::to_string(b));
    const auto words = Take("init");
    return words.empty() ? -1 : std::stoi(words[1]);
}

int CpdExFmReport(int kind, int a, int b, const char* start, const char* end, int firstZ, int lastZ,
                  int month, int year, const char* folder, int c) {
    Note("report " + std::to_string(kind) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
         Text(start) + " " + Text(end) + " " + std::to_string(firstZ) + " " + std::to_string(lastZ) + " " +
         std::to_string(month) + " " + std::to_string(year) + " " + Text(folder) + " " + std::to_string(c));
    const auto words = Take("report");
    if (words.empty()) {
        return -1;
    }
    for (size_t i = 3; i < words.size(); ++i) {
        std::ofstream(std::string(folder) + "/" + words[i]) << words[i];
    }
    return std::stoi(words[1]);
}

int CpdExGetLastStatus(char** text, int size) {
    std::strncpy(*text, g_status.c_str(), static_cast<size_t>(size) - 1);
    return 1;
}

int CpdExGetLastStatusBytes(char** bytes, int size) {
    std::memset(*bytes, 0, static_cast<size_t>(size));
    return 1;
}
}
