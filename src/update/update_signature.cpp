/*
 * Parses the base64 public key and checks Ed25519 signatures over bytes in memory or over a file's
 * content. VerifyFileSignature maps the file and passes the mapped bytes to VerifySignature, so
 * both kinds of content go through the same check. Failures of OpenSSL calls count as a signature
 * that does not match.
 */
#include "update/update_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/text.h"

namespace tambo::update {

namespace {

// One deleter with an overload for each OpenSSL type, so the key and the context are freed on
// every return path.
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Owns the mapping and unmaps it at the end of the scope. A null pointer stands for an empty file,
// for which nothing was mapped.
class FileMapping {
  public:
    FileMapping(void* data, std::size_t size) : m_data(data), m_size(size) {}
    ~FileMapping() {
        if (m_data != nullptr) {
            ::munmap(m_data, m_size);
        }
    }
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    std::string_view Bytes() const {
        return m_data == nullptr ? std::string_view()
                                 : std::string_view(static_cast<const char*>(m_data), m_size);
    }

  private:
    void* m_data;
    std::size_t m_size;
};

}  // namespace

bool ParseUpdatePublicKey(std::string_view base64, UpdatePublicKey& key, std::string& error) {
    const std::string text = base::Trim(base64);
    // Base64 of 32 bytes is 44 characters ending in one "=".
    std::vector<unsigned char> decoded(text.size());
    // EVP_DecodeBlock counts padding as decoded zero bytes: 44 characters are 11 groups of 3
    // bytes, so 33 is returned for a 32-byte key. The length is tested before decoding, which also
    // keeps the result within the buffer.
    const int length =
        text.size() == 44
            ? EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size()))
            : -1;
    // Exactly one "=" means 32 real bytes; two would mean 31, yet the returned length would still
    // be 33. The length test comes first, so back() is not reached with an empty text.
    if (length != 33 || text.back() != '=' || text[text.size() - 2] == '=') {
        error = "Actualizare refuzata: cheia publica (UPDATE_PUBLIC_KEY) nu este valida";
        return false;
    }
    // Copies 32 of the 33 bytes, leaving out the zero that came from the padding.
    std::memcpy(key.data(), decoded.data(), key.size());
    return true;
}

bool VerifySignature(std::string_view data, std::string_view signature, const UpdatePublicKey& key) {
    if (signature.size() != kSignatureBytes) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, PkeyDeleter> context(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so no digest is named here, and the data must be given in a
    // single EVP_DigestVerify call.
    if (!pkey || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    // Only 1 means a match; 0 is a mismatch and a negative value an error, so the result must not
    // be used as a plain truth value.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

bool VerifyFileSignature(const std::filesystem::path& file, std::string_view signature,
                         const UpdatePublicKey& key, std::string& error) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Asked of the open descriptor, not the path, so the answer is about the very file that gets
    // mapped.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = file.string() + " is not a regular file";
        return false;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    // mmap rejects a length of zero, so an empty file is passed on as empty data and its signature
    // is still checked. The mapping outlives the descriptor, which can be closed at once.
    void* data = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) {
        error = "cannot read " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    const FileMapping mapping(data, size);
    if (!VerifySignature(mapping.Bytes(), signature, key)) {
        error = "semnatura nu corespunde continutului";
        return false;
    }
    return true;
}

}  // namespace tambo::update
