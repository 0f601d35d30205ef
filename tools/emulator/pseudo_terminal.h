#pragma once

#include <filesystem>
#include <string>

namespace tambo::emulator {

// The register's end of a pseudo-terminal: the master, plus one slave descriptor kept open so
// that the master never reads EIO while the driver has closed its port.
class PseudoTerminal {
  public:
    PseudoTerminal() = default;
    ~PseudoTerminal() { Close(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Creates the pair and puts the slave in raw mode before anyone can open it; a pair held
    // before is let go only once the new one exists.
    bool Open(int baudRate, std::string& error);
    // Hangs up every opener of the slave and removes its node, but keeps the number taken
    // (through our own slave descriptor): nobody else gets it while a stale path may name it.
    void Unplug();
    void Close();
    bool IsOpen() const { return m_master >= 0; }
    int Master() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }
    // Bytes written to the master that the driver has not read yet.
    int UnreadBySlave() const;

  private:
    bool OpenPair(int baudRate, std::string& error);

    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// Points `link` at `target`, replacing an older symbolic link there (never another file).
bool CreatePortLink(const std::filesystem::path& link, const std::string& target, std::string& error);
// Removes `link` if it still points at `target`.
void RemovePortLink(const std::filesystem::path& link, const std::string& target);

}  // namespace tambo::emulator
