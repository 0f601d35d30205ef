#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tambo::base {
class Settings;
}

namespace tambo::httpapi {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Which web pages may call the API, from the setting HttpAllowedOrigins: "*" (or nothing) for
// any page, else the allowed origins separated by ";" or ",". Programs that send no Origin
// header are not web pages and are always served.
class OriginPolicy {
  public:
    explicit OriginPolicy(std::string_view allowed);
    static OriginPolicy FromSettings(base::Settings& settings);

    bool AllowsAnyOrigin() const { return m_any; }
    // origin: the request's Origin header, nullptr when it has none.
    bool Refuses(const std::string* origin) const;
    // The cross-origin headers for an answer to that request (none of the allow headers for a
    // refused origin).
    HeaderList CorsHeaders(const std::string* origin) const;

  private:
    bool m_any = false;
    std::vector<std::string> m_origins;  // lower case, without a trailing slash
};

}  // namespace tambo::httpapi
