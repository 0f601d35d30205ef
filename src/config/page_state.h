#pragma once

namespace tambo::config {

// The register-backed pages: what was read, nothing known, or being changed by the user.
enum class PageState : int {
    Read = 1,
    Unknown = 2,
    Editing = 3,
};

}  // namespace tambo::config
