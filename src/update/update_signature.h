#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tambo::update {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// The raw Ed25519 key that signs every file on the update server.
using UpdatePublicKey = std::array<unsigned char, kPublicKeyBytes>;

// Base64 of the 32 key bytes (blanks around it are ignored).
bool ParseUpdatePublicKey(std::string_view base64, UpdatePublicKey& key, std::string& error);

// True when the signature is the key's Ed25519 signature of exactly these bytes.
bool VerifySignature(std::string_view data, std::string_view signature, const UpdatePublicKey& key);

// The same for a regular file's content (mapped, not copied, so large archives are fine); never
// through a symbolic link.
bool VerifyFileSignature(const std::filesystem::path& file, std::string_view signature,
                         const UpdatePublicKey& key, std::string& error);

}  // namespace tambo::update
