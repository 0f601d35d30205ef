#pragma once

#include <utility>

#include "base/settings.h"
#include "https_file_server.h"
#include "settings_fixture.h"

namespace tambo::testing {

// A private application folder whose settings name a running test update server, its certificate
// and the key that signs what it publishes.
class UpdateServerFixture : public SettingsFixture {
  protected:
    explicit UpdateServerFixture(HttpsFileServerOptions options = {}) : server(std::move(options)) {}

    void SetUp() override {
        SettingsFixture::SetUp();
        ASSERT_TRUE(server.Started());
        ASSERT_TRUE(key.Valid());
        settings.Get(base::keys::kUpdateServer).SetValue(server.Host());
        settings.Get(base::keys::kUpdateCaFile).SetValue(server.Certificate().string());
        settings.Get(base::keys::kUpdatePublicKey).SetValue(key.PublicKeyBase64());
    }

    HttpsFileServer server;
    TestSigningKey key;
};

}  // namespace tambo::testing
