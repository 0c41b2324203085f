#pragma once
// Outgoing HTTP(S) over libcurl: one blocking POST with a JSON or multipart body, a
// redirect limit, a cap on the answer's size, a connect time-out and an overall time-out. Failures
// say which stage failed, so each caller can word its own sentence.
#include "core/result.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumivane::http {

struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
};

struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // sent in this order
    std::string body;           // sent as it is (when `form` is empty)
    std::vector<FormPart> form; // a multipart/form-data body, parts in this order
    // Redirects are followed up to this many hops. A request sent over https is never
    // followed to a plain http address: it fails with a message naming that address.
    long max_redirects = 10;
    // The most answer body bytes kept; a longer answer fails while it is read (at Stage::Read,
    // with a message giving the limit). 0 = no limit.
    std::size_t max_body = 0;
    // PEM certificates to trust instead of the system's (a service with its own authority).
    std::string ca_file;
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds timeout{0}; // the whole exchange; 0 = no limit
};

struct Response {
    long status = 0;
    std::string status_text; // "401 Unauthorized"
    std::string body;
    bool success() const { return status >= 200 && status <= 299; }
};

enum class Stage {
    Prepare, // the request could not be built
    Send,    // no answer: address, connection, TLS, time-out before the status line
    Read,    // the answer's body could not be read to its end
};

struct Error {
    Stage stage;
    std::string message;
};

// std::expected, since the error is not just a sentence here.
using Outcome = std::expected<Response, Error>;

Outcome post(const Request& request);

// "{code} {reason}" with the standard reason phrase, else the server's, else the code.
std::string status_text(long code, std::string_view server_reason = {});

} // namespace lumivane::http
