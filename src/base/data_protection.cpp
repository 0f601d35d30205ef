#include "data_protection.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "text.h"

namespace tambo::base {
namespace {

constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr std::string_view kSalt = "tambo-daisy data protection";
constexpr std::string_view kInfo = "settings secret v1";

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

const auto* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string Base64Encode(const std::vector<unsigned char>& data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool Base64Decode(std::string_view text, std::vector<unsigned char>& out) {
    if (text.size() % 4 != 0) {
        return false;
    }
    out.assign(3 * text.size() / 4 + 1, 0);
    const int n = EVP_DecodeBlock(out.data(), Bytes(text), static_cast<int>(text.size()));
    if (n < 0) {
        return false;
    }
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts padding as zero bytes.
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
        --len;
    }
    out.resize(len);
    return true;
}

}  // namespace

DataProtector::DataProtector(std::filesystem::path machineIdFile) : m_machineIdFile(std::move(machineIdFile)) {}

bool DataProtector::DeriveKey(unsigned char (&key)[32], std::string& error) const {
    std::string id;
    if (!ReadFileBytes(m_machineIdFile, id, error)) {
        error = "machine id not readable: " + error;
        return false;
    }
    id = Trim(id);
    if (id.empty()) {
        error = "machine id is empty";
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    size_t len = sizeof key;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), Bytes(kSalt), static_cast<int>(kSalt.size())) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), Bytes(id), static_cast<int>(id.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), Bytes(kInfo), static_cast<int>(kInfo.size())) <= 0 ||
        EVP_PKEY_derive(ctx.get(), key, &len) <= 0 || len != sizeof key) {
        error = "key derivation failed";
        return false;
    }
    return true;
}

bool DataProtector::Protect(std::string_view plain, std::string& stored, std::string& error) const {
    unsigned char key[32];
    if (!DeriveKey(key, error)) {
        return false;
    }
    std::vector<unsigned char> blob(kNonceSize + plain.size() + kTagSize);
    if (RAND_bytes(blob.data(), kNonceSize) != 1) {
        error = "no random bytes";
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, blob.data()) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(kPrefix), static_cast<int>(kPrefix.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), blob.data() + kNonceSize, &len, Bytes(plain), static_cast<int>(plain.size())) == 1 &&
        (total = len, EVP_EncryptFinal_ex(ctx.get(), blob.data() + kNonceSize + total, &len) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, blob.data() + kNonceSize + plain.size()) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
        error = "encryption failed";
        return false;
    }
    stored = std::string(kPrefix) + Base64Encode(blob);
    return true;
}

bool DataProtector::Unprotect(std::string_view stored, std::string& plain, std::string& error) const {
    if (!IsProtected(stored)) {
        error = "value is not protected";
        return false;
    }
    std::vector<unsigned char> blob;
    if (!Base64Decode(stored.substr(kPrefix.size()), blob) || blob.size() < kNonceSize + kTagSize) {
        error = "protected value is malformed";
        return false;
    }
    unsigned char key[32];
    if (!DeriveKey(key, error)) {
        return false;
    }
    const size_t cipherLen = blob.size() - kNonceSize - kTagSize;
    std::string out(cipherLen, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, blob.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(kPrefix), static_cast<int>(kPrefix.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, blob.data() + kNonceSize,
                          static_cast<int>(cipherLen)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, blob.data() + kNonceSize + cipherLen) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &len) == 1;
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) {
        error = "protected value cannot be read on this machine";
        return false;
    }
    plain = std::move(out);
    return true;
}

}  // namespace tambo::base
