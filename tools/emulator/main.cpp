// daisy-emulator --link PATH [--baud N] [--wire-time]: a fiscal register on a pseudo-terminal
// until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "emulator/emulator.h"

namespace {

int Usage(const char* program) {
    std::cerr << "usage: " << program << " --link PATH [--baud N] [--wire-time]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tambo::emulator::EmulatorOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--link" && i + 1 < argc) {
            options.linkPath = argv[++i];
        } else if (arg == "--baud" && i + 1 < argc) {
            char* end = nullptr;
            const long baud = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || baud <= 0 || baud > 4000000) {
                return Usage(argv[0]);
            }
            options.baudRate = static_cast<int>(baud);
        } else if (arg == "--wire-time") {
            options.wireTime = true;
        } else {
            return Usage(argv[0]);
        }
    }
    if (options.linkPath.empty()) {
        return Usage(argv[0]);
    }
    // Blocked before any thread starts, so only sigwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tambo::emulator::Emulator emulator(options);
    std::string error;
    if (!emulator.Start(error)) {
        std::cerr << "daisy-emulator: " << error << "\n";
        return 1;
    }
    // The first line is the port alone, for scripts; the rest is for people.
    std::cout << emulator.PortPath() << std::endl;
    std::cerr << "daisy-emulator: serving " << emulator.SlavePath() << " at " << options.baudRate << " baud"
              << (options.wireTime ? " (wire time)" : "") << "\n";
    int received = 0;
    sigwait(&signals, &received);
    emulator.Stop();
    return 0;
}
