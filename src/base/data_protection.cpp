/*
 * Turns a plain secret into a prefixed Base64 string and back with AES-256-GCM. Protect gets its
 * key through LoadOrCreateKey, which reads the two key files or creates one, then packs nonce,
 * ciphertext and tag into one blob. Unprotect takes the blob apart and picks the key by prefix:
 * the legacy form derives it from the machine id, the current form tries the key of each key file.
 * Both key file paths start out empty, so SetKeyFiles has to run before Protect can succeed.
 */
#include "data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform.h"
#include "text.h"

namespace tambo::base {
namespace {

// 12 bytes is the nonce length OpenSSL's GCM assumes by default, so neither Encrypt nor Decrypt
// sets a length. Another value here would need an explicit EVP_CTRL_GCM_SET_IVLEN call in both.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Salt and info feed the legacy key derivation. A change to either gives another key, and stored
// "ENC1:" values could no longer be read.
constexpr std::string_view kSalt = "tambo-daisy data protection";
constexpr std::string_view kInfo = "settings secret v1";
// Room for the 65 bytes CreateKeyFile writes (64 digits and a line feed) plus some trailing
// blanks.
constexpr size_t kKeyFileMaxSize = 256;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

const auto* Bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Decodes padded Base64. For "TWE=" the buffer gets 4 bytes, EVP_DecodeBlock reports 3, and the
// one '=' brings the length down to 2.
bool Base64Decode(std::string_view text, std::vector<unsigned char>& out) {
    if (text.size() % 4 != 0) {
        return false;
    }
    // EVP_DecodeBlock writes three bytes for each four characters, padding included, so the buffer
    // has to hold the unpadded size first and is cut afterwards.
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

// Holds a key and wipes it when it goes out of scope.
struct ScopedKey {
    std::array<unsigned char, 32> bytes{};
    ~ScopedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Only kMissing lets LoadOrCreateKey make a new file at that path. A file that exists but gives no
// key is kUnusable and is left as it is, since values may have been protected with it.
enum class KeyRead { kOk, kMissing, kUnusable };

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Setting bit 0x20 maps 'A' to 'F' onto 'a' to 'f', so 'B' (0x42) becomes 'b' (0x62) and
    // yields 11.
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Accepts exactly 64 hex digits in either case, followed by any number of blanks or line ends. On
// kUnusable the key may already be partly overwritten, so callers must not use it.
KeyRead ParseKeyText(std::string_view text, std::array<unsigned char, 32>& key) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    if (text.size() != 2 * key.size()) {
        return KeyRead::kUnusable;
    }
    for (size_t i = 0; i < key.size(); ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return KeyRead::kUnusable;
        }
        // The digits "1f" give 1 * 16 + 15 = 31.
        key[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return KeyRead::kOk;
}

// Never through a symbolic link (a link planted in the folder must not choose our key), and
// without waiting on a fifo put in its place.
KeyRead ReadKeyFile(const std::filesystem::path& path, std::array<unsigned char, 32>& key,
                    std::string& error) {
    // An unset path counts as missing and leaves error untouched; Unprotect relies on that to keep
    // the primary file's message when there is no fallback.
    if (path.empty()) {
        return KeyRead::kMissing;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message below may change errno.
        const int err = errno;
        error = "key file " + path.string() + " cannot be read: " + std::strerror(err);
        // A symbolic link fails with ELOOP because of O_NOFOLLOW, so it ends up as kUnusable and
        // no key is created in its place.
        return err == ENOENT ? KeyRead::kMissing : KeyRead::kUnusable;
    }
    struct stat st {};
    std::string text(kKeyFileMaxSize, '\0');
    ssize_t n = -1;
    // The type is checked on the open descriptor, not on the path, so the file checked is the file
    // read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        n = ::read(fd, text.data(), text.size());
    }
    ::close(fd);
    const KeyRead result =
        n > 0 ? ParseKeyText(std::string_view(text.data(), static_cast<size_t>(n)), key) : KeyRead::kUnusable;
    // The buffer held the key as text, so it is wiped whether or not parsing worked.
    OPENSSL_cleanse(text.data(), text.size());
    if (result != KeyRead::kOk) {
        error = "key file " + path.string() + " is not a key";
    }
    return result;
}

// Makes a random key and stores it under a name that must not exist yet. On success key holds what
// the file holds, be it this process's key or that of another one that got there first.
bool CreateKeyFile(const std::filesystem::path& path, std::array<unsigned char, 32>& key,
                   std::string& error) {
    std::error_code ec;
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        // Missing parents get the default mode; only the last folder is made by mkdir, so that it
        // starts out as 0700. EEXIST is accepted because another process may create it in between.
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + folder.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        error = "no random bytes";
        return false;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : key) {
        // High half first, as ParseKeyText expects: 0x3a is written as "3a".
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    text += '\n';
    bool existed = false;
    const bool created = CreateFileExclusive(path, text, 0600, existed, error);
    OPENSSL_cleanse(text.data(), text.size());
    if (created) {
        return true;
    }
    // Another process was first: its key is the one.
    return existed && ReadKeyFile(path, key, error) == KeyRead::kOk;
}

// Fills blob as nonce, ciphertext, tag. GCM keeps the length of the text, so 5 bytes of plain text
// give 12 + 5 + 16 = 33 bytes, with the tag at offset 17. The aad is not stored; Decrypt must be
// given the same one.
bool Encrypt(const std::array<unsigned char, 32>& key, std::string_view aad, std::string_view plain,
             std::vector<unsigned char>& blob) {
    blob.assign(kNonceSize + plain.size() + kTagSize, 0);
    // A fresh nonce for each call: GCM loses its protection when a nonce repeats under the same
    // key. It also makes two encryptions of the same text differ.
    if (RAND_bytes(blob.data(), kNonceSize) != 1) {
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int total = 0;
    // The order is fixed by the EVP interface: key and nonce, then the aad (null output), then the
    // text, then Final, and the tag can be fetched only after Final.
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) == 1 &&
           EVP_EncryptUpdate(ctx.get(), blob.data() + kNonceSize, &len, Bytes(plain),
                             static_cast<int>(plain.size())) == 1 &&
           (total = len, EVP_EncryptFinal_ex(ctx.get(), blob.data() + kNonceSize + total, &len) == 1) &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                               blob.data() + kNonceSize + plain.size()) == 1;
}

// The blob must hold at least 28 bytes (nonce and tag), which Unprotect checks first; with fewer
// the unsigned subtraction below would wrap around. plain is set only on success.
bool Decrypt(const std::array<unsigned char, 32>& key, std::string_view aad,
             const std::vector<unsigned char>& blob, std::string& plain) {
    const size_t cipherLen = blob.size() - kNonceSize - kTagSize;
    std::string out(cipherLen, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    // Final compares the tag, so a wrong key, a changed blob or a different aad all show up there
    // as failure.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, Bytes(aad), static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), outBytes, &len, blob.data() + kNonceSize, static_cast<int>(cipherLen)) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                            const_cast<unsigned char*>(blob.data()) + kNonceSize + cipherLen) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), outBytes + len, &len) == 1;
    if (!ok) {
        // The text is decrypted before the tag has been checked, so on failure the unverified
        // bytes are wiped and never reach the caller.
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    plain = std::move(out);
    return true;
}

}  // namespace

DataProtector::DataProtector(std::filesystem::path machineIdFile)
    : m_machineIdFile(std::move(machineIdFile)) {}

// Derives the key of the "ENC1:" form with HKDF-SHA256 from the trimmed machine id. The same id
// gives the same key each time, so nothing has to be stored.
bool DataProtector::DeriveLegacyKey(Key& key, std::string& error) const {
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
    // In: the room in key; out: the bytes derived, checked against the key size at the end of the
    // chain.
    size_t len = key.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), Bytes(kSalt), static_cast<int>(kSalt.size())) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), Bytes(id), static_cast<int>(id.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), Bytes(kInfo), static_cast<int>(kInfo.size())) <= 0 ||
        EVP_PKEY_derive(ctx.get(), key.data(), &len) <= 0 || len != key.size()) {
        error = "key derivation failed";
        return false;
    }
    return true;
}

// The first key file that reads wins; a new one is made only where none exists, the
// installation's own place first.
bool DataProtector::LoadOrCreateKey(Key& key, std::string& error) const {
    if (m_keyFiles.primary.empty()) {
        error = "no key file is set";
        return false;
    }
    std::string primaryError;
    std::string fallbackError;
    const KeyRead primary = ReadKeyFile(m_keyFiles.primary, key, primaryError);
    if (primary == KeyRead::kOk) {
        return true;
    }
    // The fallback is read before anything is created, so a key already in use there is not passed
    // over for a new one in the primary place.
    const KeyRead fallback = ReadKeyFile(m_keyFiles.fallback, key, fallbackError);
    if (fallback == KeyRead::kOk) {
        return true;
    }
    // An unusable primary file skips this step, and a new key can then only go to the fallback
    // place.
    if (primary == KeyRead::kMissing && CreateKeyFile(m_keyFiles.primary, key, primaryError)) {
        return true;
    }
    if (!m_keyFiles.fallback.empty() && fallback == KeyRead::kMissing &&
        CreateKeyFile(m_keyFiles.fallback, key, fallbackError)) {
        return true;
    }
    error = primaryError;
    if (!m_keyFiles.fallback.empty()) {
        error += "; " + fallbackError;
    }
    return false;
}

// Looks in the same order as LoadOrCreateKey but creates nothing. The key is read only to prove
// the file valid, then wiped.
std::filesystem::path DataProtector::KeyFile() const {
    ScopedKey key;
    std::string ignored;
    for (const auto* path : {&m_keyFiles.primary, &m_keyFiles.fallback}) {
        if (ReadKeyFile(*path, key.bytes, ignored) == KeyRead::kOk) {
            return *path;
        }
    }
    return {};
}

bool DataProtector::Protect(std::string_view plain, std::string& stored, std::string& error) const {
    ScopedKey key;
    if (!LoadOrCreateKey(key.bytes, error)) {
        return false;
    }
    std::vector<unsigned char> blob;
    // The prefix is authenticated along with the text, so a blob moved under another prefix no
    // longer decrypts. Unprotect passes the prefix it found for the same reason.
    if (!Encrypt(key.bytes, kPrefix, plain, blob)) {
        error = "encryption failed";
        return false;
    }
    stored = std::string(kPrefix) +
             EncodeBase64(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
    return true;
}

bool DataProtector::Unprotect(std::string_view stored, std::string& plain, std::string& error) const {
    if (!IsProtected(stored)) {
        error = "value is not protected";
        return false;
    }
    const std::string_view prefix = IsLegacy(stored) ? kLegacyPrefix : kPrefix;
    std::vector<unsigned char> blob;
    // An empty secret still takes 12 + 0 + 16 = 28 bytes, so anything shorter cannot come from
    // Encrypt.
    if (!Base64Decode(stored.substr(prefix.size()), blob) || blob.size() < kNonceSize + kTagSize) {
        error = "protected value is malformed";
        return false;
    }
    ScopedKey key;
    if (IsLegacy(stored)) {
        if (!DeriveLegacyKey(key.bytes, error)) {
            return false;
        }
        if (Decrypt(key.bytes, prefix, blob, plain)) {
            return true;
        }
        error = "protected value cannot be read on this machine";
        return false;
    }
    bool anyKey = false;
    // Either file may hold the key a value was protected with, for example when the primary one
    // appeared later, so a failed decryption moves on to the next file.
    for (const auto* path : {&m_keyFiles.primary, &m_keyFiles.fallback}) {
        if (ReadKeyFile(*path, key.bytes, error) != KeyRead::kOk) {
            continue;
        }
        anyKey = true;
        if (Decrypt(key.bytes, prefix, blob, plain)) {
            return true;
        }
    }
    // Tells a key that does not fit from no usable key at all; in the second case error still
    // carries the reason from ReadKeyFile.
    error = anyKey ? "protected value cannot be read with this installation's key" : "no key file: " + error;
    return false;
}

}  // namespace tambo::base
