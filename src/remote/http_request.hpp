#pragma once
// HTTP/1.1 messages of the phone server, without sockets: reading a request's head and
// body as bytes arrive, the request line and the headers the routes use, and the bytes
// of an answer. Pure functions, so the fuzzer and the tests reach them directly.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumivane::remote {

inline constexpr std::size_t kReadChunk = 8192;
inline constexpr std::size_t kMaxHead = 131072;
inline constexpr std::uint64_t kMaxBody = 52428800;

struct Response {
    Response() = default;
    Response(std::string status_line, std::string type, std::string text)
        : status(std::move(status_line)), content_type(std::move(type)), body(std::move(text)) {}
    std::string status;       // "200 OK"
    std::string content_type; // "text/plain; charset=utf-8"
    std::string body;
    // Header lines ("Name: value\r\n" each) added after the fixed ones; only answers
    // to requests that asked for them carry any.
    std::string extra_headers;
    // An answer that is not ready yet: called once with a function that sends the real
    // answer (from any thread) and closes the connection. The server thread moves on.
    std::function<void(std::function<void(Response)> send)> deferred;
};

// Position just after the first CR LF CR LF, or nullopt.
std::optional<std::size_t> head_end(std::string_view buffer);

// Body length from the head's Content-Length lines: nullopt = no readable line (no body).
std::optional<std::uint64_t> content_length(std::string_view head);

// Unsigned decimal with one optional leading "+"; nullopt when not such a number.
std::optional<std::uint64_t> parse_unsigned(std::string_view text);

// The request line's target, its path ("/" when missing) cut at "?", and its query.
struct RequestLine {
    std::string target;
    std::string path;
};
RequestLine parse_request_line(std::string_view head);

// The value of the first header line named `name` (compared without case), trimmed;
// nullopt when the head has none.
std::optional<std::string_view> header_value(std::string_view head, std::string_view name);

// The X-File-Name header's decoded name, "deck.pdf" when missing or undecodable.
std::string upload_file_name(std::string_view head);

// Slide number from a path "/slide/{n}[.png]"; nullopt when not a number.
std::optional<std::uint64_t> slide_number(std::string_view path);

// Full response bytes: the fixed head followed by the body.
std::string response_bytes(const Response& response);

// One request read as its bytes arrive.
class RequestReader {
  public:
    enum class State { Head, Body, Done, Drop };
    // Hands over newly arrived bytes. Once the head is complete, `wants_body(head)` says
    // whether the body is read (true) or the request is done at once (false).
    template <typename F> State feed(std::string_view bytes, F&& wants_body) {
        if (state_ == State::Head) {
            buffer_.append(bytes);
            std::size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
            auto found = std::string_view(buffer_).substr(from).find("\r\n\r\n");
            scanned_ = buffer_.size();
            if (found == std::string_view::npos) {
                if (buffer_.size() > kMaxHead)
                    state_ = State::Drop;
                return state_;
            }
            std::size_t end = from + found + 4;
            if (end > kMaxHead)
                return state_ = State::Drop;
            head_ = head_text(std::string_view(buffer_).substr(0, end));
            std::uint64_t length = content_length(head_).value_or(0);
            if (length > kMaxBody)
                return state_ = State::Drop;
            if (length == 0 || !wants_body(std::string_view(head_))) {
                buffer_.clear();
                return state_ = State::Done;
            }
            length_ = std::size_t(length);
            body_ = buffer_.substr(end, length_);
            buffer_.clear();
            return state_ = body_.size() >= length_ ? State::Done : State::Body;
        }
        if (state_ == State::Body) {
            body_.append(bytes.substr(0, length_ - body_.size()));
            if (body_.size() >= length_)
                state_ = State::Done;
        }
        return state_;
    }
    // The peer closed: an unfinished head is dropped, an unfinished body ends there.
    State end_of_input() {
        if (state_ == State::Head)
            state_ = State::Drop;
        else if (state_ == State::Body)
            state_ = State::Done;
        return state_;
    }
    State state() const { return state_; }
    const std::string& head() const { return head_; }
    const std::string& body() const { return body_; }

  private:
    static std::string head_text(std::string_view bytes);
    State state_ = State::Head;
    std::string buffer_, head_, body_;
    std::size_t scanned_ = 0, length_ = 0;
};

} // namespace lumivane::remote
