#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tambo::update {

// One GET over HTTPS with libcurl, the body handed over piece by piece. Peer and host are
// verified; connect time-out 20 s; a transfer slower than one byte a second for 60 s is dead.
struct HttpsGetRequest {
    std::string url;
    std::filesystem::path caFile;  // added to the system's roots; empty: none
    std::int64_t maxBytes = 0;     // a larger body fails the request
    // Once, before the first byte of a 2xx answer (also for an empty one); expected is -1 unknown.
    std::function<bool(std::int64_t expected, std::string& error)> begin;
    std::function<bool(std::string_view bytes, std::string& error)> write;
    std::stop_token stop;  // ends the transfer within about a second
};

// False with the error text: curl's message, the server's status line for an answer that is not
// 2xx, or the sink's own error. status: the answer's HTTP status, 0 when none came.
bool HttpsGet(const HttpsGetRequest& request, std::string& error, long& status);

}  // namespace tambo::update
