#pragma once

#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "update/update_signature.h"
#include "update/version_update_thread.h"

namespace tambo::base {
class Settings;
}

namespace tambo::update {

// Where updates come from and how they are trusted, from the installation's settings.
struct UpdateSource {
    std::string server;  // "host" or "host:port"; empty: no updates
    std::filesystem::path caFile;
    std::string publicKey;  // base64 of the Ed25519 key
};

UpdateSource ReadUpdateSource(base::Settings& settings);

// A server name that cannot change the URL's path or credentials.
bool ValidUpdateServer(std::string_view server);

// "https://" + server + path.
std::string UpdateUrl(const UpdateSource& source, std::string_view path);

// "Actualizare refuzata: semnatura nu este valida pentru " + the URL's file name, and the detail.
std::string SignatureRefusedText(std::string_view url, std::string_view detail);

// Fetches files of the update server that carry a detached Ed25519 signature at URL + ".sig"
// (64 raw bytes). Without a usable key nothing is requested. The signature is fetched first, so
// an unsigned file is never downloaded; a download whose signature does not match is deleted
// before it takes the target's name.
class SignedFetcher {
  public:
    SignedFetcher(std::string publicKey, TransferOptions options = {});

    // The body of a signed text file.
    bool FetchText(const std::string& url, std::string& text, std::string& error, std::stop_token stop = {});
    // A signed file saved as target; progress as Version_Update_Thread reports it. accept, when
    // given, judges the file after its signature and before it takes the target's name.
    bool DownloadFile(const std::string& url, const std::filesystem::path& target, std::string& error,
                      std::stop_token stop = {}, Version_Update_Thread::ProgressHandler progress = {},
                      Version_Update_Thread::FileCheck accept = {});
    // The last call failed on trust (no key, no or a wrong signature, refused by accept), not on
    // the network or the disk.
    bool Refused() const { return m_refused; }

  private:
    bool KeyAndSignature(const std::string& url, UpdatePublicKey& key, std::string& signature,
                         std::string& error, std::stop_token stop);
    bool FetchSignature(const std::string& url, std::string& signature, std::string& error,
                        std::stop_token stop);

    std::string m_publicKey;
    TransferOptions m_options;
    bool m_refused = false;
};

}  // namespace tambo::update
