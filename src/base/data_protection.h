#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace tambo::base {

// Where the key lives: the installation's own key file, and the user's config folder for when
// that one can neither be read nor created.
struct KeyFileLocations {
    std::filesystem::path primary;   // <application folder>/settings.key
    std::filesystem::path fallback;  // <config folder>/tambo-daisy/settings.key; empty: none
};

// Keeps secrets of the settings readable only by who may read the key file: AES-256-GCM with a
// random 256-bit key, kept as 64 hex digits and a line feed in a file of mode 0600 that is
// created once, exclusively. Stored form: "ENC2:" + Base64(nonce | ciphertext | tag).
// The older form "ENC1:" (key derived from the machine id, which every local account can read)
// is still read, so that it can be protected again with the key file.
class DataProtector {
  public:
    static constexpr std::string_view kPrefix = "ENC2:";
    static constexpr std::string_view kLegacyPrefix = "ENC1:";
    static constexpr const char* kKeyFileName = "settings.key";

    explicit DataProtector(std::filesystem::path legacyMachineIdFile = "/etc/machine-id");

    void SetKeyFiles(KeyFileLocations locations) { m_keyFiles = std::move(locations); }

    // Creates the key file on first use.
    bool Protect(std::string_view plain, std::string& stored, std::string& error) const;
    bool Unprotect(std::string_view stored, std::string& plain, std::string& error) const;
    static bool IsProtected(std::string_view stored) {
        return stored.starts_with(kPrefix) || stored.starts_with(kLegacyPrefix);
    }
    static bool IsLegacy(std::string_view stored) { return stored.starts_with(kLegacyPrefix); }

    // The key file in use now (existing and readable); empty when there is none yet.
    std::filesystem::path KeyFile() const;

  private:
    using Key = std::array<unsigned char, 32>;

    bool LoadOrCreateKey(Key& key, std::string& error) const;
    bool DeriveLegacyKey(Key& key, std::string& error) const;

    std::filesystem::path m_machineIdFile;
    KeyFileLocations m_keyFiles;
};

}  // namespace tambo::base
