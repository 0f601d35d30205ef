#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tambo::base {

// Keeps a secret readable only on this machine: AES-256-GCM with a key derived (HKDF-SHA256)
// from the machine id. Stored form: "ENC1:" + Base64(nonce | ciphertext | tag).
class DataProtector {
public:
    static constexpr std::string_view kPrefix = "ENC1:";

    explicit DataProtector(std::filesystem::path machineIdFile = "/etc/machine-id");

    bool Protect(std::string_view plain, std::string& stored, std::string& error) const;
    bool Unprotect(std::string_view stored, std::string& plain, std::string& error) const;
    static bool IsProtected(std::string_view stored) { return stored.starts_with(kPrefix); }

private:
    bool DeriveKey(unsigned char (&key)[32], std::string& error) const;

    std::filesystem::path m_machineIdFile;
};

}  // namespace tambo::base
