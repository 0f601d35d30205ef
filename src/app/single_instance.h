#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace tambo::app {

// One running copy per application folder: a lock file held for the life of the process, and a
// local socket beside it on which a later start asks the running copy to act ("restore",
// "export-check").
class SingleInstance {
  public:
    explicit SingleInstance(std::filesystem::path appFolder);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another copy holds the folder.
    bool Acquire();
    // Serves requests from later starts; handler runs on the listening thread.
    bool Listen(std::function<void(const std::string& request)> handler, std::string& error);
    // Lets another copy start (before a restart); the destructor does it too.
    void Release();
    // Sends one request to the running copy.
    bool Send(const std::string& request, std::string& error) const;

  private:
    std::filesystem::path m_lockPath;
    std::filesystem::path m_socketPath;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_stopFd = -1;
    std::thread m_listener;
};

}  // namespace tambo::app
