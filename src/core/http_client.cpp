/*
 * Sends one HTTP POST per call through a libcurl easy handle and returns either a Response or an
 * Error tagged with the Stage where it failed. post() sets the options, points libcurl's body and
 * header callbacks at a local Exchange, and performs the transfer. The Exchange gathers the body,
 * the reason of the last status line and the latest Location header. Failures are sorted into
 * Prepare, Send and Read from what it recorded, with their own messages for a body over the limit
 * and a refused https-to-http redirect. libcurl's global setup runs once per process before the
 * first handle is made.
 */
#include "core/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace lumivane::http {

namespace {

void global_init() {
    static std::once_flag once;
    // call_once runs the global setup a single time even when several threads post at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks learn during one transfer; it lives on post()'s stack for the length of
// curl_easy_perform.
struct Exchange {
    std::string body;
    // 0 means no limit.
    std::size_t max_body = 0;
    bool too_large = false;
    long status = 0;
    std::string reason;
    std::string location; // of the latest answer, when it redirects
    bool got_status = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::size_t n = size * count;
    // min keeps the subtraction from wrapping. Example: with max_body 10 and 8 bytes kept, a
    // 5-byte piece exceeds the 2 left and ends the transfer, while a piece exactly filling the
    // limit is still taken.
    if (ex->max_body && n > ex->max_body - std::min(ex->max_body, ex->body.size())) {
        // Returning less than was handed over ends the transfer.
        ex->too_large = true;
        return 0;
    }
    ex->body.append(data, n);
    return n;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    // Only text is lowered, so prefix must be given in lower case; "Location:" and "LOCATION:"
    // both match "location:".
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    // Strips leading blanks and trailing blanks and line ends, so " x\r\n" becomes "x".
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string megabytes(std::size_t bytes) {
    std::size_t whole = bytes / (1024 * 1024);
    // Only exact multiples of 1 MiB are shown as MB: 5242880 gives "5 MB", 5000000 gives "5000000
    // bytes".
    if (whole * 1024 * 1024 == bytes)
        return std::to_string(whole) + " MB";
    return std::to_string(bytes) + " bytes";
}

// Every status line (one per redirect hop) resets the reason; the last one stays.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    // substr(9) skips the nine characters of "location:".
    if (starts_with_nocase(line, "location:"))
        ex->location = std::string(trimmed(line.substr(9)));
    if (line.starts_with("HTTP/")) {
        ex->got_status = true;
        // A new status line starts a new answer, so an earlier hop's Location is dropped; the
        // answer's own Location header comes after it.
        ex->location.clear();
        auto first = line.find(' ');
        // Example: "HTTP/1.1 404 Not Found\r\n" yields the reason "Not Found"; a line without a
        // second space leaves the reason empty.
        auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        ex->reason.clear();
        if (second != std::string_view::npos) {
            auto reason = line.substr(second + 1);
            while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n'))
                reason.remove_suffix(1);
            ex->reason = std::string(reason);
        }
    }
    // Returning the full count tells libcurl the header was taken; any other value would abort the
    // transfer.
    return size * count;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Mime = std::unique_ptr<curl_mime, decltype(&curl_mime_free)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

std::unexpected<Error> error(Stage stage, std::string message) {
    return std::unexpected(Error{stage, std::move(message)});
}

} // namespace

std::string status_text(long code, std::string_view server_reason) {
    static const std::map<long, const char*> reasons = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {413, "Payload Too Large"},
        {415, "Unsupported Media Type"},
        {422, "Unprocessable Entity"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    auto it = reasons.find(code);
    std::string text = std::to_string(code);
    if (it != reasons.end())
        return text + " " + it->second;
    if (!server_reason.empty())
        return text + " " + std::string(server_reason);
    return text;
}

Outcome post(const Request& request) {
    global_init();
    // Easy cleans up the handle on every return path.
    Easy easy(curl_easy_init(), &curl_easy_cleanup);
    if (!easy)
        return error(Stage::Prepare, "could not start an HTTP session");
    CURL* c = easy.get();
    Exchange ex;
    ex.max_body = request.max_body;
    // libcurl writes a detailed message here on failure; when it stays empty the generic text for
    // the code is used.
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // NOSIGNAL keeps libcurl from using signals, which matters when several threads post.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Once on https, a redirect may not take the request (and its key) to plain http.
    const bool secure = starts_with_nocase(request.url, "https:");
    // Starting on https, redirects may only go to https, so a hop to http fails with an
    // unsupported-protocol error that is reported below.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    // max_redirects of 0 turns following off, so a redirect answer itself comes back as the
    // Response.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
    if (!request.ca_file.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(request.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers)
        list = curl_slist_append(list, (name + ": " + value).c_str());
    // No "Expect: 100-continue" round trip before larger bodies.
    list = curl_slist_append(list, "Expect:");
    Headers headers(list, &curl_slist_free_all);
    if (!list)
        return error(Stage::Prepare, "could not build the request headers");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    Mime mime(nullptr, &curl_mime_free);
    if (!request.form.empty()) {
        // With form parts the request goes out as multipart form data; otherwise body is posted as
        // it is.
        mime.reset(curl_mime_init(c));
        for (const auto& part : request.form) {
            curl_mimepart* p = curl_mime_addpart(mime.get());
            // A failed addpart counts as out of memory; each step runs only while the previous one
            // succeeded, and the first error ends post() with its text.
            CURLcode rc = p ? curl_mime_name(p, part.name.c_str()) : CURLE_OUT_OF_MEMORY;
            if (rc == CURLE_OK)
                rc = curl_mime_data(p, part.data.data(), part.data.size());
            // file_name and content_type are optional and set only when present.
            if (rc == CURLE_OK && part.file_name)
                rc = curl_mime_filename(p, part.file_name->c_str());
            if (rc == CURLE_OK && part.content_type)
                rc = curl_mime_type(p, part.content_type->c_str());
            if (rc != CURLE_OK)
                return error(Stage::Prepare, curl_easy_strerror(rc));
        }
        curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    } else {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // The explicit size lets the body contain NUL bytes and need no terminator.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // The detailed buffer text is preferred over the generic text for the code.
        std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
        // too_large is checked first: the aborted write shows up as a curl error, while the limit
        // is the real cause.
        if (ex.too_large)
            return error(Stage::Read, "the answer is larger than the " +
                                          megabytes(request.max_body) + " allowed");
        // The Location kept from the refused hop is what names the plain http target.
        if (secure && rc == CURLE_UNSUPPORTED_PROTOCOL && starts_with_nocase(ex.location, "http:"))
            return error(Stage::Send, "the service redirected the secure request to the plain "
                                      "http address " +
                                          ex.location + ", which is refused");
        // A status line arrived, so the service answered; the body is what failed. Too
        // many redirects never reach an answer.
        bool answered = ex.got_status && rc != CURLE_TOO_MANY_REDIRECTS;
        return error(answered ? Stage::Read : Stage::Send, message);
    }
    Response response;
    // Every status, 4xx and 5xx included, is returned as a Response; only transport failures
    // become an Error.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    // ex.reason holds the reason of the last status line, that of the final hop.
    response.status_text = status_text(response.status, ex.reason);
    response.body = std::move(ex.body);
    return response;
}

} // namespace lumivane::http
