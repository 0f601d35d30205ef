#pragma once

// Header only: base does not link libssl, its users (mail, update) do.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>

namespace tambo::base {

// Adds the PEM certificates of the file to the roots the TLS context already trusts, not in
// their place; meant for libcurl's CURLOPT_SSL_CTX_FUNCTION, which hands over the SSL_CTX*.
inline bool AddExtraCaFile(void* sslContext, const std::filesystem::path& caFile) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    return store != nullptr && X509_STORE_load_file(store, caFile.c_str()) == 1;
}

}  // namespace tambo::base
