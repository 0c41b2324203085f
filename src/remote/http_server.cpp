#include "remote/http_server.hpp"

#include "core/digest.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "remote/discovery.hpp"
#include "remote_pages_assets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <mutex>

namespace lumivane::remote {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kXml = "application/xml; charset=utf-8";
constexpr const char* kPng = "image/png";

// Where the build keeps the 1024 px logo among the embedded remote files.
constexpr const char* kLogoAsset = "../../../frontend/lumivane-logo-1024.png";

Response text(std::string status, std::string body) {
    return {std::move(status), kText, std::move(body)};
}

Response not_found() {
    return text("404 Not Found", "Not found");
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trim_view(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Calls fn(line) for each line split at LF, a trailing CR removed; stops when fn returns true.
template <typename F> void for_each_line(std::string_view text, F&& fn) {
    while (true) {
        auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (fn(line))
            return;
        if (lf == std::string_view::npos)
            return;
        text.remove_prefix(lf + 1);
    }
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool valid_utf8(std::string_view bytes) {
    return process::utf8_lossy(bytes) == bytes;
}

// "/r/{token}" exactly, or "/r/{token}/..." - the token compared in constant time.
enum class Prefix { None, Exact, Slash };
Prefix token_prefix(std::string_view path, const std::string& token) {
    if (token.empty() || path.size() < 3 + token.size() || path.substr(0, 3) != "/r/")
        return Prefix::None;
    bool same = digest::constant_time_equal(path.substr(3, token.size()), token);
    if (!same)
        return Prefix::None;
    if (path.size() == 3 + token.size())
        return Prefix::Exact;
    if (path[3 + token.size()] == '/')
        return Prefix::Slash;
    return Prefix::None;
}

Response page(const char* name) {
    auto data = remote_pages::asset(name);
    if (!data)
        return not_found();
    return {"200 OK", kHtml, std::string(*data)};
}

Response deck_answer(const Result<std::size_t>& slides) {
    if (!slides)
        return text("500 Internal Server Error", slides.error());
    std::size_t n = *slides;
    json out = json::object();
    out["ok"] = true;
    out["slideCount"] = n;
    out["message"] = "PDF converted to " + std::to_string(n) + " slide images";
    return {"200 OK", kJson, jsonio::compact(out)};
}

Response deck_upload(const ServerContext& ctx, std::string_view head, std::string_view body) {
    std::string name = upload_file_name(head);
    if (body.empty())
        return text("400 Bad Request", "PDF upload was empty.");
    if (!ctx.convert)
        return text("500 Internal Server Error", "PDF conversion is not available.");
    if (!ctx.state) {
        // Nowhere to keep slides: convert and answer, nothing more.
        Result<std::vector<std::string>> slides = fail("PDF conversion failed.");
        try {
            slides = ctx.convert(body, DeckProgress{});
        } catch (const std::exception& e) {
            slides = fail(std::string("PDF conversion failed: ") + e.what());
        }
        return deck_answer(slides ? Result<std::size_t>(slides->size()) : fail(slides.error()));
    }
    if (!ctx.imports)
        return deck_answer(import_deck(*ctx.state, ctx.convert, std::move(name), body));
    // Converting takes seconds: the answer follows when the deck is done, while the
    // server goes on answering everyone else.
    Response later;
    later.deferred = [imports = ctx.imports, name = std::move(name),
                      pdf = std::string(body)](std::function<void(Response)> send) mutable {
        bool queued = imports->submit(std::move(name), std::move(pdf),
                                      [send](Result<std::size_t> n) { send(deck_answer(n)); });
        if (!queued)
            send(text("500 Internal Server Error",
                      "Other PDFs are still converting. Try again when they are done."));
    };
    return later;
}

Response import_route(const ServerContext& ctx, std::string_view path) {
    if (path.starts_with("/import/slide/")) {
        auto n = slide_number(path.substr(7));
        std::optional<std::string> png;
        if (n && *n >= 1 && ctx.state)
            png = ctx.state->import_slide_png(std::size_t(*n));
        if (!png)
            return text("404 Not Found", "Slide image not found");
        return {"200 OK", kPng, std::move(*png)};
    }
    DeckImportState import = ctx.state ? ctx.state->import_status() : DeckImportState{};
    return {"200 OK", kJson, jsonio::compact(import_json(import))};
}

Response command(const ServerContext& ctx, const std::string& c) {
    if (emit_remote_command(ctx.events, c))
        return text("200 OK", c);
    if (c == "SCROLL") {
        if (ctx.state)
            ctx.state->toggle_auto_scroll();
        return text("200 OK", "SCROLL");
    }
    bool deck = ctx.state && ctx.state->deck_loaded();
    if (!deck) {
        Status moved = fail("Presentation control is not available.");
        if (ctx.navigate) {
            try {
                moved = ctx.navigate(c, "keynote");
            } catch (const std::exception& e) {
                moved = fail(e.what());
            }
        }
        if (!moved)
            return text("500 Internal Server Error", moved.error());
    }
    if (ctx.state)
        ctx.state->advance_page(c == "NEXT" ? 1 : -1);
    return text("200 OK", c);
}

// The If-None-Match header's value; nullopt when the request has none.
std::optional<std::string_view> if_none_match(std::string_view head) {
    std::optional<std::string_view> found;
    for_each_line(head, [&](std::string_view line) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !iequals(line.substr(0, colon), "if-none-match"))
            return false;
        found = trim_view(line.substr(colon + 1));
        return true;
    });
    return found;
}

// Whether a list of entity tags ("a", W/"b", ...) names `tag`.
bool tag_listed(std::string_view list, std::string_view tag) {
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = trim_view(list.substr(0, comma));
        if (item.starts_with("W/"))
            item.remove_prefix(2);
        if (item == tag)
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// A phone that polls an unchanged state need not download it again: a request that
// names a validator (If-None-Match) is told the current one (ETag) and gets 304 with
// no body while it still holds. Requests without one get the plain answer.
Response state_route(const ServerContext& ctx, std::string_view head) {
    RemoteState::TaggedDocument doc;
    if (ctx.state) {
        doc = ctx.state->tagged_state_document();
    } else {
        doc.body = jsonio::compact(state_json(RemotePromptState{}, 0));
    }
    auto asked = if_none_match(head);
    if (!asked || doc.tag.empty())
        return {"200 OK", kJson, std::move(doc.body)};
    Response r = tag_listed(*asked, doc.tag) ? Response{"304 Not Modified", kJson, ""}
                                             : Response{"200 OK", kJson, std::move(doc.body)};
    // The desktop page asks from its own origin: it may read the tag it is given.
    r.extra_headers = "ETag: " + doc.tag + "\r\nAccess-Control-Expose-Headers: ETag\r\n";
    return r;
}

// A page of another origin that wants to send a validator asks first (a CORS
// preflight naming If-None-Match); it is allowed, and may remember that for ten
// minutes. Other preflights get the fixed answer alone.
Response preflight(std::string_view head) {
    Response r = text("204 No Content", "");
    std::optional<std::string_view> wanted;
    for_each_line(head, [&](std::string_view line) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos ||
            !iequals(line.substr(0, colon), "access-control-request-headers"))
            return false;
        wanted = line.substr(colon + 1);
        return true;
    });
    if (!wanted)
        return r;
    std::string lower(*wanted);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (lower.find("if-none-match") != std::string::npos)
        r.extra_headers = "Access-Control-Allow-Headers: If-None-Match\r\n"
                          "Access-Control-Max-Age: 600\r\n";
    return r;
}

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits for the socket to become readable; false on time-out or error.
bool wait_readable(int fd, Clock::time_point deadline) {
    while (true) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (r > 0)
            return true;
        if (r == 0)
            continue;
        if (errno != EINTR)
            return false;
    }
}

// One read of at most a chunk without waiting; >0 bytes, 0 closed, -1 error, -2 nothing yet.
ssize_t read_chunk(int fd, char* buf) {
    while (true) {
        ssize_t n = ::recv(fd, buf, kReadChunk, MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return -2;
        return -1;
    }
}

// Reads a chunk, waiting until `deadline` when nothing is there yet; -3 on time-out.
ssize_t read_chunk_until(int fd, char* buf, Clock::time_point deadline) {
    while (true) {
        ssize_t n = read_chunk(fd, buf);
        if (n != -2)
            return n;
        if (!wait_readable(fd, deadline))
            return -3;
    }
}

std::string address_text(const sockaddr_in& addr) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(addr.sin_port));
}

std::optional<std::string> read_urandom() {
    UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    std::string out(24, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    if (got != out.size())
        return std::nullopt;
    return out;
}

UniqueFd bind_listener(const std::string& host, std::uint16_t port, int& err) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        err = errno;
        return fd;
    }
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        err = EINVAL;
        return {};
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 128) != 0) {
        err = errno;
        return {};
    }
    return fd;
}

} // namespace

std::optional<std::size_t> head_end(std::string_view buffer) {
    auto pos = buffer.find("\r\n\r\n");
    if (pos == std::string_view::npos)
        return std::nullopt;
    return pos + 4;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        std::uint64_t digit = std::uint64_t(c - '0');
        // Still a number, only a very large one: it stays above every limit.
        if (value > (UINT64_MAX - digit) / 10)
            value = UINT64_MAX;
        else
            value = value * 10 + digit;
    }
    return value;
}

std::optional<std::uint64_t> content_length(std::string_view head) {
    std::optional<std::uint64_t> found;
    for_each_line(head, [&](std::string_view line) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !iequals(line.substr(0, colon), "content-length"))
            return false;
        found = parse_unsigned(trim_view(line.substr(colon + 1)));
        return found.has_value();
    });
    return found;
}

RequestLine parse_request_line(std::string_view head) {
    std::string_view first = head.substr(0, head.find('\n'));
    // The second white-space-separated word.
    std::string_view rest = first;
    auto skip_space = [&] {
        while (!rest.empty() && is_space(rest.front()))
            rest.remove_prefix(1);
    };
    auto skip_word = [&] {
        while (!rest.empty() && !is_space(rest.front()))
            rest.remove_prefix(1);
    };
    skip_space();
    skip_word();
    skip_space();
    std::string_view word = rest;
    std::size_t len = 0;
    while (len < word.size() && !is_space(word[len]))
        ++len;
    word = word.substr(0, len);
    RequestLine line;
    line.target = word.empty() ? "/" : std::string(word);
    line.path = line.target.substr(0, line.target.find('?'));
    return line;
}

std::string effective_path(std::string_view path, const RemoteServerStatus* status) {
    if (!status)
        return std::string(path);
    switch (token_prefix(path, status->token)) {
    case Prefix::Exact:
        return "/";
    case Prefix::Slash:
        return std::string(path.substr(3 + status->token.size()));
    case Prefix::None:
        break;
    }
    return std::string(path);
}

bool token_accepted(const RequestLine& line, const RemoteServerStatus* status) {
    if (!status || status->token.empty())
        return false;
    if (token_prefix(line.path, status->token) != Prefix::None)
        return true;
    auto q = line.target.find('?');
    if (q == std::string::npos)
        return false;
    std::string_view query = std::string_view(line.target).substr(q + 1);
    bool accepted = false;
    while (true) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        auto eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (name == "token" && eq != std::string_view::npos &&
            digest::constant_time_equal(value, status->token))
            accepted = true;
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return accepted;
}

std::string upload_file_name(std::string_view head) {
    std::optional<std::string_view> raw;
    for_each_line(head, [&](std::string_view line) {
        constexpr std::string_view key = "X-File-Name: ";
        if (line.substr(0, key.size()) != key)
            return false;
        raw = line.substr(key.size());
        return true;
    });
    if (!raw)
        return "deck.pdf";
    std::string_view value = trim_view(*raw);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && value.size() - i >= 3) {
            int hi = hex_digit(value[i + 1]), lo = hex_digit(value[i + 2]);
            if (hi < 0 || lo < 0)
                return "deck.pdf";
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    if (!valid_utf8(out))
        return "deck.pdf";
    return out;
}

std::optional<std::uint64_t> slide_number(std::string_view path) {
    path = path.substr(0, path.find('?'));
    constexpr std::string_view prefix = "/slide/";
    if (path.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    if (rest.size() > 3 && rest.ends_with(".png"))
        rest.remove_suffix(4);
    return parse_unsigned(rest);
}

std::string response_bytes(const Response& r) {
    std::string out;
    out.reserve(r.body.size() + 320);
    out += "HTTP/1.1 " + r.status + "\r\nContent-Type: " + r.content_type +
           "\r\nContent-Length: " + std::to_string(r.body.size()) +
           "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: Content-Type, "
           "X-File-Name"
           "\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\nCache-Control: no-store"
           "\r\nConnection: close\r\n" +
           r.extra_headers + "\r\n";
    out += r.body;
    return out;
}

Response handle_request(const ServerContext& ctx, std::string_view head, std::string_view body) {
    if (head.substr(0, 8) == "OPTIONS ")
        return preflight(head);
    RequestLine line = parse_request_line(head);
    const RemoteServerStatus* status = ctx.status ? ctx.status->get() : nullptr;
    std::string path = effective_path(line.path, status);
    std::string url = status ? status->url : std::string();

    if (path == "/health")
        return text("200 OK", "OK");
    if (path == "/device.json")
        return {"200 OK", kJson, jsonio::compact(device_json(url))};
    if (path == "/lumivane-logo.png") {
        auto logo = remote_pages::asset(kLogoAsset);
        if (!logo)
            return not_found();
        return {"200 OK", kPng, std::string(*logo)};
    }
    if (path == "/lumivane-device.xml")
        return {"200 OK", kXml, device_xml(url)};

    if (!token_accepted(line, status))
        return text("401 Unauthorized", "Unauthorized LumiVane remote request.");

    auto starts = [&](std::string_view p) { return path.starts_with(p); };
    if (path == "/")
        return page("remote.html");
    if (starts("/audience"))
        return page("audience.html");
    if (starts("/pad"))
        return page("pad.html");
    if (starts("/fold"))
        return page("fold.html");
    if (starts("/deck"))
        return deck_upload(ctx, head, body);
    if (starts("/slide/")) {
        auto n = slide_number(path);
        std::optional<std::string> png;
        if (n && *n >= 1 && ctx.state)
            png = ctx.state->slide(std::size_t(*n));
        if (!png)
            return text("404 Not Found", "Slide image not found");
        return {"200 OK", kPng, std::move(*png)};
    }
    if (path == "/import" || starts("/import/"))
        return import_route(ctx, path);
    if (starts("/command/NEXT"))
        return command(ctx, "NEXT");
    if (starts("/command/PREV"))
        return command(ctx, "PREV");
    if (starts("/command/SCROLL"))
        return command(ctx, "SCROLL");
    if (starts("/state"))
        return state_route(ctx, head);
    return not_found();
}

std::string RequestReader::head_text(std::string_view bytes) {
    return process::utf8_lossy(bytes);
}

bool body_wanted(const ServerContext& ctx, std::string_view head) {
    if (head.substr(0, 8) == "OPTIONS ")
        return false;
    RequestLine line = parse_request_line(head);
    const RemoteServerStatus* status = ctx.status ? ctx.status->get() : nullptr;
    if (!token_accepted(line, status))
        return false;
    std::string path = effective_path(line.path, status);
    return path != "/health" && path != "/device.json" && path != "/lumivane-logo.png" &&
           path != "/lumivane-device.xml" && path.starts_with("/deck");
}

std::optional<ReadOutcome> read_request(int fd, const Limits& limits, const ServerContext* ctx) {
    RequestReader reader;
    auto wants = [ctx](std::string_view head) { return !ctx || body_wanted(*ctx, head); };
    char chunk[kReadChunk];
    auto head_deadline = Clock::now() + limits.head;
    Clock::time_point body_deadline{};
    while (true) {
        auto deadline = head_deadline;
        if (reader.state() == RequestReader::State::Body)
            deadline = std::min(Clock::now() + limits.body_idle, body_deadline);
        ssize_t n = read_chunk_until(fd, chunk, deadline);
        RequestReader::State state;
        if (n == 0)
            state = reader.end_of_input();
        else if (n < 0)
            return std::nullopt;
        else
            state = reader.feed(std::string_view(chunk, std::size_t(n)), wants);
        if (state == RequestReader::State::Drop)
            return std::nullopt;
        if (state == RequestReader::State::Done)
            return ReadOutcome{reader.head(), reader.body()};
        if (state == RequestReader::State::Body && body_deadline == Clock::time_point{})
            body_deadline = Clock::now() + limits.body_total;
    }
}

std::string make_token(const std::optional<std::string>& random24, const std::string& lan) {
    if (random24 && random24->size() == 24)
        return digest::base64url(*random24);
    auto since = std::chrono::system_clock::now().time_since_epoch();
    long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    if (nanos < 0)
        nanos = 0;
    std::string seed = std::to_string(::getpid()) + ":" + lan + ":" + std::to_string(nanos);
    return digest::base64url(digest::sha256(seed));
}

struct Server::Mailbox {
    UniqueFd wake_read, wake_write;
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, Response>> answers;
    void post(std::uint64_t id, Response response) {
        {
            std::lock_guard lock(mutex);
            answers.emplace_back(id, std::move(response));
        }
        wake();
    }
    void wake() {
        char c = 1;
        [[maybe_unused]] auto n = ::write(wake_write.get(), &c, 1);
    }
};

StartResult start_server(ServerContext ctx, const ServerOptions& options) {
    StartResult result;
    int err = 0;
    UniqueFd listener = bind_listener(options.host, options.port, err);
    if (!listener)
        listener = bind_listener(options.host, 0, err);
    if (!listener) {
        result.status.message = "Could not start phone remote server: " + files::os_error(err);
        return result;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    const int fd = listener.get();
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
        int e = errno;
        result.status.message = "Could not read phone remote server address: " + files::os_error(e);
        return result;
    }
    std::string lan = options.lan_address ? options.lan_address() : lan_address();
    std::string token =
        make_token(options.random_bytes ? options.random_bytes() : read_urandom(), lan);

    auto server = std::unique_ptr<Server>(new Server());
    server->listener_ = std::move(listener);
    server->mailbox_ = std::make_shared<Server::Mailbox>();
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        int e = errno;
        result.status.message = "Could not start phone remote server: " + files::os_error(e);
        return result;
    }
    server->mailbox_->wake_read.reset(wake[0]);
    server->mailbox_->wake_write.reset(wake[1]);
    server->port_ = ntohs(local.sin_port);
    if (!ctx.imports && ctx.state && ctx.convert)
        ctx.imports = std::make_shared<DeckImports>(*ctx.state, ctx.convert);
    server->ctx_ = std::move(ctx);
    server->limits_ = options.limits;
    set_nonblocking(fd);
    // Hand over a connection only once its first bytes have arrived: browsers pre-connect,
    // and a connection that never speaks then costs nothing here.
    int defer_seconds =
        static_cast<int>(std::max<long long>(1, options.limits.head.count() / 1000));
    setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds);
    try {
        server->thread_ = std::thread([s = server.get()] { s->run(); });
    } catch (const std::exception& e) {
        result.status.message = std::string("Could not start phone remote server: ") + e.what();
        return result; // the Server's destructor closes the listener
    }

    result.status.running = true;
    result.status.url = "http://" + lan + ":" + std::to_string(server->port_) + "/r/" + token + "/";
    result.status.bindAddr = address_text(local);
    result.status.token = token;
    result.status.message =
        "Phone remote server is running. Open this URL on a phone on the same Wi-Fi or hotspot.";
    result.server = std::move(server);
    return result;
}

namespace {

// How long an answered connection is read from (and what arrives thrown away) before it
// is closed: closing with unread bytes would reset the connection and could destroy the
// answer in flight.
constexpr auto kLinger = std::chrono::milliseconds(2000);
// Reads per connection per turn, so one fast sender cannot hold the thread.
constexpr int kReadsPerTurn = 16;

struct Connection {
    enum class Phase { Reading, Waiting, Writing, Lingering };
    UniqueFd fd;
    std::uint32_t peer = 0;
    // Whether the connection counts toward its peer's share: an answered one no longer
    // does (it only waits for the client to close, for at most kLinger).
    bool counted = true;
    Clock::time_point opened, progress, body_started{};
    Phase phase = Phase::Reading;
    RequestReader reader;
    std::string out;
    std::size_t sent = 0;
};

std::uint32_t peer_of(const sockaddr_storage& addr) {
    if (addr.ss_family == AF_INET)
        return ntohl(reinterpret_cast<const sockaddr_in&>(addr).sin_addr.s_addr);
    return 0;
}

} // namespace

void Server::run() {
    std::map<std::uint64_t, Connection> conns;
    std::map<std::uint32_t, std::size_t> per_peer;
    std::uint64_t next_id = 1;
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;

    auto uncount = [&](Connection& c) {
        if (!c.counted)
            return;
        c.counted = false;
        if (--per_peer[c.peer] == 0)
            per_peer.erase(c.peer);
    };
    auto close_conn = [&](std::map<std::uint64_t, Connection>::iterator it) {
        uncount(it->second);
        return conns.erase(it);
    };
    auto start_answer = [&](Connection& c, Response response) {
        c.out = response_bytes(response);
        c.sent = 0;
        c.phase = Connection::Phase::Writing;
        c.progress = Clock::now();
    };
    auto answer = [&](std::uint64_t id, Connection& c) {
        Response response;
        try {
            response = handle_request(ctx_, c.reader.head(), c.reader.body());
        } catch (const std::exception& e) {
            response = text("500 Internal Server Error", e.what());
        }
        if (!response.deferred) {
            start_answer(c, std::move(response));
            return;
        }
        c.phase = Connection::Phase::Waiting;
        auto deferred = std::move(response.deferred);
        deferred([mailbox = mailbox_, id](Response late) {
            late.deferred = nullptr;
            mailbox->post(id, std::move(late));
        });
    };
    auto deadline_of = [&](const Connection& c) {
        switch (c.phase) {
        case Connection::Phase::Reading:
            if (c.reader.state() == RequestReader::State::Body)
                return std::min(c.progress + limits_.body_idle,
                                c.body_started + limits_.body_total);
            return c.opened + limits_.head;
        case Connection::Phase::Waiting:
            return Clock::time_point::max();
        case Connection::Phase::Writing:
            return c.progress + limits_.write;
        case Connection::Phase::Lingering:
            return c.progress + kLinger;
        }
        return Clock::time_point::max();
    };
    auto accept_all = [&] {
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage addr{};
            socklen_t len = sizeof addr;
            UniqueFd fd(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len,
                                  SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // back off
                if (errno == EINTR || errno == ECONNABORTED)
                    continue; // other accept errors are skipped
                return;
            }
            std::uint32_t peer = peer_of(addr);
            if (per_peer[peer] >= kMaxConnectionsPerPeer)
                continue; // over this peer's share: closed at once, without an answer
            if (conns.size() >= kMaxConnections) {
                // Make room by dropping an answered connection, or else the oldest one
                // still sending its head.
                auto oldest = conns.end();
                for (auto it = conns.begin(); it != conns.end(); ++it) {
                    if (it->second.phase == Connection::Phase::Lingering) {
                        oldest = it;
                        break;
                    }
                    if (it->second.phase == Connection::Phase::Reading &&
                        it->second.reader.state() == RequestReader::State::Head &&
                        (oldest == conns.end() || it->second.opened < oldest->second.opened))
                        oldest = it;
                }
                if (oldest == conns.end())
                    continue;
                close_conn(oldest);
            }
            Connection c;
            c.fd = std::move(fd);
            c.peer = peer;
            c.opened = c.progress = Clock::now();
            ++per_peer[peer];
            conns.emplace(next_id++, std::move(c));
        }
    };
    // Reads what has arrived; false when the connection is to be closed.
    auto read_some = [&](std::uint64_t id, Connection& c) {
        char chunk[kReadChunk];
        auto wants = [this](std::string_view head) { return body_wanted(ctx_, head); };
        for (int i = 0; i < kReadsPerTurn; ++i) {
            ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (c.phase == Connection::Phase::Lingering) {
                if (n <= 0)
                    return false;
                continue; // thrown away
            }
            if (c.phase != Connection::Phase::Reading)
                return n > 0; // nothing is read while the answer is on its way
            if (n < 0)
                return false;
            RequestReader::State state =
                n == 0 ? c.reader.end_of_input()
                       : c.reader.feed(std::string_view(chunk, std::size_t(n)), wants);
            c.progress = Clock::now();
            if (state == RequestReader::State::Drop)
                return false;
            if (state == RequestReader::State::Body && c.body_started == Clock::time_point{})
                c.body_started = c.progress;
            if (state == RequestReader::State::Done) {
                answer(id, c);
                return true;
            }
            if (n == 0)
                return false;
        }
        return true;
    };
    // Sends what the socket takes; false when the connection is to be closed.
    auto write_some = [&](Connection& c) {
        while (c.sent < c.out.size()) {
            ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.sent += std::size_t(n);
                c.progress = Clock::now();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        ::shutdown(c.fd.get(), SHUT_WR);
        c.out.clear();
        c.phase = Connection::Phase::Lingering;
        uncount(c);
        c.progress = Clock::now();
        return true;
    };

    while (!stopping_.load()) {
        fds.clear();
        ids.clear();
        fds.push_back({mailbox_->wake_read.get(), POLLIN, 0});
        fds.push_back({listener_.get(), POLLIN, 0});
        auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (auto& [id, c] : conns) {
            short events = c.phase == Connection::Phase::Writing   ? POLLOUT
                           : c.phase == Connection::Phase::Waiting ? 0
                                                                   : POLLIN;
            fds.push_back({c.fd.get(), events, 0});
            ids.push_back(id);
            next = std::min(next, deadline_of(c));
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            timeout = int(std::clamp<long long>(ms + 1, 0, 60000));
        }
        int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (stopping_.load())
            break;
        if (r > 0 && fds[0].revents) {
            char drain[256];
            while (::read(mailbox_->wake_read.get(), drain, sizeof drain) > 0) {
            }
            std::vector<std::pair<std::uint64_t, Response>> posted;
            {
                std::lock_guard lock(mailbox_->mutex);
                posted.swap(mailbox_->answers);
            }
            for (auto& [id, response] : posted) {
                auto it = conns.find(id);
                if (it == conns.end() || it->second.phase != Connection::Phase::Waiting)
                    continue; // the client has gone meanwhile
                start_answer(it->second, std::move(response));
                if (!write_some(it->second))
                    close_conn(it);
            }
        }
        // Requests in the order their bytes arrived on each connection; every connection
        // that is ready gets its turn.
        for (std::size_t i = 2; r > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            auto it = conns.find(ids[i - 2]);
            if (it == conns.end())
                continue;
            Connection& c = it->second;
            bool keep = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                keep = read_some(it->first, c);
            if (keep && c.phase == Connection::Phase::Writing)
                keep = write_some(c);
            if (keep && c.phase == Connection::Phase::Waiting &&
                (fds[i].revents & (POLLHUP | POLLERR)))
                keep = false;
            if (!keep)
                close_conn(it);
        }
        if (r > 0 && fds[1].revents)
            accept_all();
        // Deadlines: a connection that took too long goes without an answer.
        now = Clock::now();
        for (auto it = conns.begin(); it != conns.end();) {
            if (deadline_of(it->second) <= now)
                it = close_conn(it);
            else
                ++it;
        }
    }
}

void Server::stop() {
    stopping_.store(true);
    if (mailbox_)
        mailbox_->wake();
    if (thread_.joinable())
        thread_.join();
}

Server::~Server() {
    stop();
}

} // namespace lumivane::remote
