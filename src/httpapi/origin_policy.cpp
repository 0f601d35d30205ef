#include "httpapi/origin_policy.h"

#include <algorithm>

#include "base/settings.h"
#include "base/text.h"

namespace tambo::httpapi {

namespace {

// Scheme and host are compared without regard to case; a trailing slash is a common slip when
// an origin is copied from the address bar.
std::string NormalOrigin(std::string_view origin) {
    std::string normal = base::ToLowerAscii(base::Trim(origin));
    while (!normal.empty() && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

void AddRequestHeaders(HeaderList& headers) {
    headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    headers.emplace_back("Access-Control-Allow-Headers", "Content-Type, Accept, Origin, X-Requested-With");
    headers.emplace_back("Access-Control-Max-Age", "86400");
    headers.emplace_back("Access-Control-Allow-Private-Network", "true");
}

}  // namespace

OriginPolicy::OriginPolicy(std::string_view allowed) {
    std::string list(allowed);
    std::replace(list.begin(), list.end(), ',', ';');
    for (const std::string_view part : base::SplitKeepEmpty(list, ';')) {
        const std::string origin = NormalOrigin(part);
        if (origin == "*") {
            m_any = true;
        } else if (!origin.empty()) {
            m_origins.push_back(origin);
        }
    }
    m_any = m_any || m_origins.empty();
}

OriginPolicy OriginPolicy::FromSettings(base::Settings& settings) {
    return OriginPolicy(settings.Get(base::keys::kHttpAllowedOrigins).GetValue());
}

bool OriginPolicy::Refuses(const std::string* origin) const {
    if (m_any || origin == nullptr) {
        return false;
    }
    const std::string normal = NormalOrigin(*origin);
    return std::find(m_origins.begin(), m_origins.end(), normal) == m_origins.end();
}

HeaderList OriginPolicy::CorsHeaders(const std::string* origin) const {
    HeaderList headers;
    if (m_any) {
        headers.emplace_back("Access-Control-Allow-Origin", "*");
        AddRequestHeaders(headers);
        return headers;
    }
    // The answer depends on the Origin header, so no cache may hand it to another page.
    headers.emplace_back("Vary", "Origin");
    if (origin != nullptr && !Refuses(origin)) {
        headers.emplace_back("Access-Control-Allow-Origin", base::Trim(*origin));
        AddRequestHeaders(headers);
    }
    return headers;
}

}  // namespace tambo::httpapi
