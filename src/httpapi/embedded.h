#pragma once

#include <string_view>

namespace tambo {

// Files built into the program (src/httpapi/CMakeLists.txt), served as they are.
extern const std::string_view kStatusPage;       // src/httpapi/web/status.html
extern const std::string_view kOpenApiDocument;  // docs/openapi.yaml

}  // namespace tambo
