/*
 * Offers no window: gives the reason and null, which sends main headless.
 */
#include "app/frontend.h"

namespace tambo::app {

std::unique_ptr<Frontend> MakeDesktopFrontend(int&, char**, std::string& reason) {
    reason = "This build has no desktop windows: running headless";
    return nullptr;
}

}  // namespace tambo::app
