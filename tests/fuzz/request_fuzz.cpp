// libFuzzer target for the phone server's request handling: the bytes are one request as
// a phone would send it. They go through the socket reader (over a socket pair) and the
// request handler, whose answer must always be a well-formed response.
#include "remote/http_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

using namespace lumivane;
using namespace lumivane::remote;

namespace {

struct Fixture {
    RemoteState state;
    StatusCell cell;
    ServerContext ctx;
    Fixture() {
        RemoteServerStatus status;
        status.running = true;
        status.token = "fuzztoken";
        status.url = "http://127.0.0.1:49369/r/fuzztoken/";
        cell.set(status);
        PromptUpdate u;
        u.pages = {"one", "two", "three"};
        if (!state.update_prompt(u))
            __builtin_trap(); // the fixed seed state must always be accepted
        state.replace_deck("deck.pdf", {"png1", "png2"});
        ctx.state = &state;
        ctx.status = &cell;
        ctx.convert = [](std::string_view pdf,
                         const DeckProgress&) -> Result<std::vector<std::string>> {
            if (pdf.size() % 3 == 0)
                return fail("The PDF did not produce any slide images.");
            return std::vector<std::string>(pdf.size() % 4 + 1, "png");
        };
        ctx.navigate = [](const std::string&, const std::string&) -> Status { return {}; };
    }
};

void check(const Response& r) {
    std::string bytes = response_bytes(r);
    if (!bytes.starts_with("HTTP/1.1 ") || bytes.find("\r\n\r\n") == std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture f;
    std::string_view input(reinterpret_cast<const char*>(data), size);

    // The reader over a real socket pair: the peer has sent everything and closed.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
        (void)!::write(fds[1], input.data(), input.size());
        ::shutdown(fds[1], SHUT_WR);
        Limits limits;
        limits.head = std::chrono::milliseconds(50);
        limits.body_idle = std::chrono::milliseconds(50);
        if (auto request = read_request(fds[0], limits))
            check(handle_request(f.ctx, request->head, request->body));
        ::close(fds[0]);
        ::close(fds[1]);
    }

    // The parsing helpers on their own.
    auto end = head_end(input);
    std::string_view head = end ? input.substr(0, *end) : input;
    (void)content_length(head);
    (void)upload_file_name(head);
    RequestLine line = parse_request_line(head);
    (void)effective_path(line.path, f.cell.get());
    (void)token_accepted(line, f.cell.get());
    (void)slide_number(line.path);
    check(handle_request(f.ctx, head, end ? input.substr(*end) : std::string_view()));
    return 0;
}
