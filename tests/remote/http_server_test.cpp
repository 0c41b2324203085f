/*
 * Tests the phone-remote HTTP server end to end by opening real loopback connections to it. Most
 * tests build a ServerHarness, seed its shared RemoteState with prompt pages or a slide deck, send
 * raw request text and check the parsed status line, headers and body. Protected routes accept the
 * token either as a "/r/<token>" path prefix or as a "token" query item. The pure parsing helpers
 * (content_length, slide_number, effective_path, parse_request_line, header_value) are also
 * checked directly. Later tests cover time limits, fuzzed input and the HTML pages built into the
 * program.
 */
#include "remote/discovery.hpp"
#include "remote/http_server.hpp"
#include "remote/startup.hpp"
#include "remote_pages_assets.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace lumivane;
using namespace lumivane::remote;
using namespace lumivane::test;

namespace {

// Expected body of every 401 answer, shared by the route, upload and startup cases.
const std::string kUnauthorized = "Unauthorized LumiVane remote request.";

// Fills the prompt with pages "Page text 1" to "Page text N" and selects a 0-based page, so index
// 1 shows "Page text 2". A failed ASSERT here returns only from this helper, not from the calling
// test.
void push_prompt(RemoteState& state, std::size_t pages, std::uint64_t index) {
    PromptUpdate u;
    for (std::size_t i = 0; i < pages; ++i)
        u.pages.push_back("Page text " + std::to_string(i + 1));
    u.page_index = index;
    ASSERT_TRUE(state.update_prompt(u));
}

// Returns "WxH" read from a PNG's header, or "not a png" when the data is too short or has no PNG
// signature. Needing 24 bytes ensures both reads below stay in range.
std::string png_size(const std::string& png) {
    if (png.size() < 24 || png.substr(1, 3) != "PNG")
        return "not a png";
    // Reads a big-endian 32-bit value. Each char goes through uint8_t first, so a byte such as
    // 0x89 is not sign-extended before the shift.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) |
               (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) |
               std::uint32_t(std::uint8_t(png[at + 3]));
    };
    // In a PNG the IHDR width starts at byte 16 and the height at byte 20. For example, bytes 00
    // 00 04 00 at offset 16 give a width of 1024.
    return std::to_string(be32(16)) + "x" + std::to_string(be32(20));
}

} // namespace

TEST(RemoteServerStart, StatusTokenAndUrl) {
    ServerHarness h;
    ASSERT_TRUE(h.status.running) << h.status.message;
    EXPECT_EQ(
        h.status.message,
        "Phone remote server is running. Open this URL on a phone on the same Wi-Fi or hotspot.");
    // 32 characters from the URL-safe base64 alphabet. That is 24 random bytes, with no '+', '/'
    // or '=' that would need escaping in the URL.
    EXPECT_EQ(h.status.token.size(), 32u);
    EXPECT_EQ(h.status.token.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(h.status.url,
              "http://127.0.0.1:" + std::to_string(h.port()) + "/r/" + h.status.token + "/");
    EXPECT_EQ(h.status.bindAddr, "127.0.0.1:" + std::to_string(h.port()));

    // A second server must produce a different token. This shows the token is not derived from
    // fixed inputs alone.
    ServerHarness other;
    EXPECT_NE(other.status.token, h.status.token);
}

// Without random bytes the token is built from a 32-byte digest: 32 bytes encode to 43 unpadded
// base64url characters. With 24 bytes of 0xff every 6-bit group is 63, which maps to '_' in this
// alphabet.
TEST(RemoteServerStart, FallbackTokenIsTheDigestOfPidLanAndTime) {
    std::string token = make_token(std::nullopt, "10.1.2.3");
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(make_token(std::string(24, '\xff'), "x"), std::string(32, '_'));
}

// The second server asks for a port already in use and must end up on a different one. A failed
// start must leave url and token empty and report the OS error in its message.
TEST(RemoteServerStart, TakenPortFallsBackToAFreeOne) {
    ServerHarness first;
    ServerContext ctx;
    ServerOptions options;
    options.host = "127.0.0.1";
    options.port = first.port();
    options.lan_address = [] { return std::string("127.0.0.1"); };
    auto second = start_server(ctx, options);
    ASSERT_TRUE(second.status.running);
    EXPECT_NE(second.server->port(), first.port());

    options.host = "203.0.113.9"; // not an address of this machine: both binds fail
    auto failed = start_server(ctx, options);
    EXPECT_FALSE(failed.status.running);
    EXPECT_TRUE(failed.status.url.empty());
    EXPECT_TRUE(failed.status.token.empty());
    EXPECT_TRUE(failed.status.message.starts_with(
        "Could not start phone remote server: Cannot assign requested "
        "address (os error 99)"))
        << failed.status.message;
}

TEST(RemoteServerRoutes, TableOfRequestsAndAnswers) {
    ServerHarness h;
    ASSERT_TRUE(h.status.running);
    push_prompt(h.state, 3, 1);
    ASSERT_TRUE(h.state.replace_deck(
        "deck.pdf", {"\x89PNG one", "\x89PNG two", "\x89PNG three", "\x89PNG four"}));
    // P is the token path prefix. T is the bare token for the "?token=" form.
    const std::string P = h.prefix();
    const std::string T = h.status.token;
    std::string encoded = T;
    char hex[4];
    // Replaces the first token character with its percent escape, for example 'A' becomes "%41".
    // hex holds three characters plus the terminator. The case expects 401, so the query token is
    // compared as sent and never percent-decoded.
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(T[0]));
    encoded.replace(0, 1, hex);

    struct Case {
        std::string name, request, status, type, body; // body "*" = any; prefix "~" = contains
    };
    const std::string txt = "text/plain; charset=utf-8", html = "text/html; charset=utf-8",
                      js = "application/json; charset=utf-8",
                      xml = "application/xml; charset=utf-8", png = "image/png";
    // Route matching is by prefix: "/padding" serves the pad page and "/statefoo" serves state.
    // Slides are numbered from 1, so 0 and 5 (with four slides) give 404. A leading '+', a missing
    // ".png" or a query string are still accepted. OPTIONS and the open routes need no token. A
    // request line with no target is treated as unauthorized, not as not found.
    const Case cases[] = {
        {"state under prefix", get(P + "/state"), "200 OK", js, "~\"pageIndex\":1"},
        {"state with token query", get("/state?token=" + T), "200 OK", js,
         "~\"pageText\":\"Page text 2\""},
        {"token among other query items", get("/state?a=1&token=" + T + "&b"), "200 OK", js, "*"},
        {"state without token", get("/state"), "401 Unauthorized", txt, kUnauthorized},
        {"percent-encoded token", get("/state?token=" + encoded), "401 Unauthorized", txt,
         kUnauthorized},
        {"token query without value", get("/state?token"), "401 Unauthorized", txt, kUnauthorized},
        {"wrong token prefix", get("/r/" + T + "x/state"), "401 Unauthorized", txt, kUnauthorized},
        {"token prefix on open route", get(P + "/health"), "200 OK", txt, "OK"},
        {"bare prefix", get(P), "200 OK", html, "~<title>LumiVane Remote</title>"},
        {"prefix with slash", get(P + "/"), "200 OK", html, "~<title>LumiVane Remote</title>"},
        {"audience", get(P + "/audience"), "200 OK", html, "~<title>LumiVane Audience</title>"},
        {"pad followed by letters", get(P + "/padding"), "200 OK", html,
         "~<title>LumiVane Pad</title>"},
        {"fold with query", get("/fold?token=" + T), "200 OK", html,
         "~<title>LumiVane Fold</title>"},
        {"health", get("/health"), "200 OK", txt, "OK"},
        {"device json", get("/device.json"), "200 OK", js, "~\"service\":\"LumiVane Stage\""},
        {"device xml", get("/lumivane-device.xml"), "200 OK", xml, "~<friendlyName>LV-"},
        {"options anywhere", "OPTIONS /whatever HTTP/1.1\r\n\r\n", "204 No Content", txt, ""},
        {"post to state", post(P + "/state", "{}"), "200 OK", js, "~\"slideCount\":4"},
        {"state followed by letters", get(P + "/statefoo"), "200 OK", js, "*"},
        {"unknown route", get(P + "/nothing"), "404 Not Found", txt, "Not found"},
        {"slide 0", get(P + "/slide/0.png"), "404 Not Found", txt, "Slide image not found"},
        {"slide not a number", get(P + "/slide/abc.png"), "404 Not Found", txt,
         "Slide image not found"},
        {"slide past the end", get(P + "/slide/5.png"), "404 Not Found", txt,
         "Slide image not found"},
        {"slide named .png", get(P + "/slide/.png"), "404 Not Found", txt, "Slide image not found"},
        {"slide without .png", get(P + "/slide/2"), "200 OK", png, "\x89PNG two"},
        {"slide with query", get(P + "/slide/3.png?v=7"), "200 OK", png, "\x89PNG three"},
        {"slide with plus", get(P + "/slide/+4.png"), "200 OK", png, "\x89PNG four"},
        {"slide with token query", get("/slide/1.png?v=0&token=" + T), "200 OK", png,
         "\x89PNG one"},
        {"no request target", "GET\r\n\r\n", "401 Unauthorized", txt, kUnauthorized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpAnswer a = parse_answer(h.ask(c.request));
        EXPECT_EQ(a.status_line, "HTTP/1.1 " + c.status);
        EXPECT_EQ(a.headers["Content-Type"], c.type);
        // Every answer, including errors and 204, must carry a Content-Length that matches its
        // body.
        EXPECT_EQ(a.headers["Content-Length"], std::to_string(a.body.size()));
        if (c.body == "*")
            continue;
        if (c.body.starts_with("~")) {
            EXPECT_NE(a.body.find(c.body.substr(1)), std::string::npos) << a.body;
        } else {
            EXPECT_EQ(a.body, c.body);
        }
    }
}

// Pins the header order and CORS headers byte for byte. The OPTIONS request uses a token prefix
// that does not match, and it is still answered 204 with an empty body.
TEST(RemoteServerRoutes, ExactResponseHead) {
    ServerHarness h;
    EXPECT_EQ(h.ask(get("/health")),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
              "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: Content-Type, "
              "X-File-Name\r\n"
              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nCache-Control: no-store\r\n"
              "Connection: close\r\n\r\nOK");
    EXPECT_EQ(h.ask("OPTIONS /r/x/state HTTP/1.1\r\nOrigin: http://x\r\n\r\n"),
              "HTTP/1.1 204 No Content\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nContent-Length: 0\r\n"
              "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: Content-Type, "
              "X-File-Name\r\n"
              "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nCache-Control: no-store\r\n"
              "Connection: close\r\n\r\n");
}

// The discovery documents must be built from the same URL the server reported at start.
TEST(RemoteServerRoutes, DiscoveryDocumentsCarryTheUrl) {
    ServerHarness h;
    HttpAnswer doc = parse_answer(h.ask(get("/device.json")));
    EXPECT_EQ(doc.body, jsonio::compact(device_json(h.status.url)));
    HttpAnswer xml = parse_answer(h.ask(get("/lumivane-device.xml")));
    EXPECT_EQ(xml.body, device_xml(h.status.url));
}

TEST(RemoteServerRoutes, LogoIsServedWithoutToken) {
    ServerHarness h;
    HttpAnswer a = parse_answer(h.ask(get("/lumivane-logo.png")));
    // A 404 here means no logo asset is built in, so the test is skipped rather than failed.
    if (a.status_line == "HTTP/1.1 404 Not Found")
        GTEST_SKIP() << "no logo in this build";
    EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.headers["Content-Type"], "image/png");
    EXPECT_EQ(png_size(a.body), "1024x1024");
}

// pageTitle is "Slide <index+1>". Without a deck, deckLoaded is false, deckUrl is empty and
// slideCount is 0.
TEST(RemoteServerRoutes, StateDocumentAndDeckUrlClamping) {
    ServerHarness h;
    push_prompt(h.state, 2, 1);
    HttpAnswer none = parse_answer(h.ask(get(h.prefix() + "/state")));
    EXPECT_EQ(
        none.body,
        R"({"pages":["Page text 1","Page text 2"],"notes":[],"pageIndex":1,"pageText":"Page text 2",)"
        R"("pageTitle":"Slide 2","pageCue":"","pageNotes":"No notes loaded.","wpm":145,"scrollSeconds":10.0,)"
        R"("autoScroll":false,"voiceFollow":false,"deckLoaded":false,"deckUrl":"","slideCount":0})");

    ASSERT_TRUE(h.state.replace_deck("d.pdf", std::vector<std::string>(4, "png")));
    // Writes an out-of-range page index directly under the lock, bypassing update_prompt. With 4
    // slides, index 9 must give "/slide/4.png", the last slide, so clamping happens when state is
    // served.
    h.state.prompt_lock().with([](RemotePromptState& s) { s.page_index = 9; });
    json doc = json::parse(parse_answer(h.ask(get(h.prefix() + "/state"))).body);
    EXPECT_EQ(doc["deckUrl"], "/slide/4.png");
    EXPECT_EQ(doc["deckLoaded"], true);
}

// When the desktop sink takes a command, the server only forwards it. NEXTSLIDE is forwarded as
// NEXT.
TEST(RemoteServerCommands, DeliveredCommandsGoToTheDesktop) {
    ServerHarness h;
    push_prompt(h.state, 3, 1);
    struct Case {
        std::string request, body;
    };
    const Case cases[] = {{get(h.prefix() + "/command/NEXT"), "NEXT"},
                          {post(h.prefix() + "/command/PREV", ""), "PREV"},
                          {get("/command/SCROLL?token=" + h.status.token), "SCROLL"},
                          {get(h.prefix() + "/command/NEXTSLIDE"), "NEXT"}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_answer(h.ask(c.request)).body, c.body);
    EXPECT_EQ(h.sink.seen(), (std::vector<std::string>{"NEXT", "PREV", "SCROLL", "NEXT"}));
    // The desktop does the work: the server's copy is untouched.
    EXPECT_EQ(h.state.snapshot().page_index, 1u);
    EXPECT_TRUE(h.navigations.empty());
}

TEST(RemoteServerCommands, UndeliveredCommandsFallBack) {
    // false makes the harness leave commands undelivered, so the server has to act on them itself.
    ServerHarness h(false);
    push_prompt(h.state, 3, 1);
    // No deck: the presentation program is driven directly, then the page moves.
    EXPECT_EQ(parse_answer(h.ask(get(h.prefix() + "/command/NEXT"))).body, "NEXT");
    EXPECT_EQ(h.state.snapshot().page_index, 2u);
    // The navigator is called once with the command and a target name, then the shared page moves
    // from 1 to 2.
    EXPECT_EQ(h.navigations, (std::vector<std::string>{"NEXT keynote"}));

    h.navigate_result = fail("Keynote is not available on Linux.");
    // A navigator failure becomes a 500 whose body is the error text, and the page index is left
    // unchanged.
    HttpAnswer refused = parse_answer(h.ask(get(h.prefix() + "/command/PREV")));
    EXPECT_EQ(refused.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(refused.body, "Keynote is not available on Linux.");
    EXPECT_EQ(h.state.snapshot().page_index, 2u);

    // With a deck on the server only the shared page moves.
    ASSERT_TRUE(h.state.replace_deck("d.pdf", std::vector<std::string>(5, "png")));
    EXPECT_EQ(parse_answer(h.ask(get(h.prefix() + "/command/PREV"))).body, "PREV");
    EXPECT_EQ(h.state.snapshot().page_index, 1u);
    // Once a deck is loaded the navigator is not called. The two recorded calls are the earlier
    // NEXT and the failed PREV.
    EXPECT_EQ(h.navigations.size(), 2u);

    // SCROLL toggles auto_scroll: the first request turns it on and the second turns it off.
    EXPECT_EQ(parse_answer(h.ask(get(h.prefix() + "/command/SCROLL"))).body, "SCROLL");
    EXPECT_TRUE(h.state.snapshot().auto_scroll);
    h.ask(get(h.prefix() + "/command/SCROLL"));
    EXPECT_FALSE(h.state.snapshot().auto_scroll);
}

// Requests the server refuses get no answer at all, so raw is empty. Accepted uploads report the
// body size seen by the converter. Size 0 means the converter never got a body and the answer is
// the empty-upload 400.
TEST(RemoteServerRequests, LimitsAndContentLength) {
    ServerHarness h;
    std::size_t last_body = 999;
    // Records the size of the body the server passed in, and always succeeds with one slide.
    h.convert = [&](std::string_view pdf) -> Result<std::vector<std::string>> {
        last_body = pdf.size();
        return std::vector<std::string>{"png"};
    };
    const std::string deck = h.prefix() + "/deck";
    struct Case {
        std::string name, request;
        bool answered;
        std::size_t body;
        bool half_close = false;
    };
    const Case cases[] = {
        {"head over the limit", "GET /health HTTP/1.1\r\nX-Fill: " + std::string(140000, 'a'),
         false, 0},
        {"body over the limit", "POST " + deck + " HTTP/1.1\r\nContent-Length: 52428801\r\n\r\nxx",
         false, 0},
        {"body length of 2^64",
         "POST " + deck + " HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\nxx", false, 0},
        {"body length past 2^64",
         "POST " + deck + " HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\nxx", false,
         0},
        {"head over the limit with its end",
         "POST " + deck + " HTTP/1.1\r\nX-Fill: " + std::string(135000, 'a') +
             "\r\nContent-Length: 2\r\n\r\nxx",
         false, 0},
        {"length in any case", "POST " + deck + " HTTP/1.1\r\ncOnTeNt-LeNgTh:  +5 \r\n\r\nabcde",
         true, 5},
        {"first readable length wins",
         "POST " + deck +
             " HTTP/1.1\r\nContent-Length: five\r\nContent-Length: 3\r\nContent-Length: "
             "4\r\n\r\nabcd",
         true, 3},
        {"bytes beyond the length ignored",
         "POST " + deck + " HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcdef", true, 2},
        {"peer closes early", "POST " + deck + " HTTP/1.1\r\nContent-Length: 100\r\n\r\nabcdefghij",
         true, 10, true},
        {"name with a space is not the header",
         "POST " + deck + " HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset before each case, so a size left by the previous case cannot satisfy the check.
        last_body = 999;
        std::string raw = h.ask(c.request, c.half_close);
        if (!c.answered) {
            EXPECT_EQ(raw, "");
            continue;
        }
        HttpAnswer a = parse_answer(raw);
        if (c.body == 0) {
            EXPECT_EQ(a.status_line, "HTTP/1.1 400 Bad Request");
            EXPECT_EQ(a.body, "PDF upload was empty.");
        } else {
            EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
            EXPECT_EQ(last_body, c.body);
        }
    }
    // Still serving after all of that.
    EXPECT_EQ(parse_answer(h.ask(get("/health"))).body, "OK");
}

// The name is percent-decoded and '+' becomes a space, with surrounding spaces trimmed. A '%' that
// has fewer than two characters after it is kept as written. Bad hex or invalid UTF-8 falls back
// to "deck.pdf". This header name is matched case-sensitively and needs a space after the colon.
TEST(RemoteServerUpload, FileNameDecoding) {
    ServerHarness h;
    // Always converts to two slides, so only the stored file name differs between cases.
    h.convert = [](std::string_view) -> Result<std::vector<std::string>> {
        return std::vector<std::string>{"a", "b"};
    };
    struct Case {
        std::string header, name;
    };
    const Case cases[] = {
        {"X-File-Name: My%20Deck.pdf\r\n", "My Deck.pdf"},
        {"X-File-Name: a+b.pdf\r\n", "a b.pdf"},
        {"X-File-Name:   spaced.pdf  \r\n", "spaced.pdf"},
        {"X-File-Name: %C3%A9t%C3%A9.pdf\r\n", "\xC3\xA9t\xC3\xA9.pdf"},
        {"X-File-Name: 50%\r\n", "50%"},
        {"X-File-Name: 50%4\r\n", "50%4"},
        {"X-File-Name: bad%zz.pdf\r\n", "deck.pdf"},
        {"X-File-Name: %FF.pdf\r\n", "deck.pdf"},
        {"x-file-name: Other.pdf\r\n", "deck.pdf"},
        {"X-File-Name:NoSpace.pdf\r\n", "deck.pdf"},
        {"", "deck.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        HttpAnswer a = parse_answer(h.ask(post(h.prefix() + "/deck", "%PDF", c.header)));
        EXPECT_EQ(a.body,
                  R"({"ok":true,"slideCount":2,"message":"PDF converted to 2 slide images"})");
        EXPECT_EQ(h.state.deck_file_name(), c.name);
    }
}

// make_pdf(3) gives three pages, and each must come back as its own 180x135 PNG.
TEST(RemoteServerUpload, RealPdfBecomesSlideImages) {
    ServerHarness h;
    HttpAnswer a = parse_answer(
        h.ask(post(h.prefix() + "/deck", make_pdf(3), "Content-Type: application/pdf\r\n")));
    ASSERT_EQ(a.status_line, "HTTP/1.1 200 OK") << a.body;
    EXPECT_EQ(a.headers["Content-Type"], "application/json; charset=utf-8");
    EXPECT_EQ(a.body, R"({"ok":true,"slideCount":3,"message":"PDF converted to 3 slide images"})");
    std::vector<std::string> served;
    for (int n = 1; n <= 3; ++n) {
        HttpAnswer slide =
            parse_answer(h.ask(get(h.prefix() + "/slide/" + std::to_string(n) + ".png")));
        EXPECT_EQ(slide.headers["Content-Type"], "image/png");
        EXPECT_EQ(png_size(slide.body), "180x135");
        served.push_back(slide.body);
    }
    EXPECT_NE(served[0], served[1]);
    EXPECT_NE(served[1], served[2]);

    HttpAnswer empty = parse_answer(h.ask(post(h.prefix() + "/deck", "")));
    EXPECT_EQ(empty.status_line, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(empty.body, "PDF upload was empty.");

    // Bytes that are not a PDF make conversion fail with a 500 and a non-empty message.
    HttpAnswer broken = parse_answer(h.ask(post(h.prefix() + "/deck", "this is not a pdf")));
    EXPECT_EQ(broken.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_FALSE(broken.body.empty());
    // A failed conversion keeps the previous deck.
    EXPECT_EQ(h.state.slide_count(), 3u);
}

// Starts a server directly, so the status cell stays empty until set. Until then the correct token
// is still refused, because the token is checked against the stored status. The open /health route
// answers either way.
TEST(RemoteServerRequests, ProtectedRoutesWaitForTheStoredStatus) {
    RemoteState state;
    StatusCell cell;
    ServerContext ctx;
    ctx.state = &state;
    ctx.status = &cell;
    ServerOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.lan_address = [] { return std::string("127.0.0.1"); };
    auto started = start_server(ctx, options);
    ASSERT_TRUE(started.server);
    std::uint16_t port = started.server->port();
    std::string token = started.status.token;
    EXPECT_EQ(parse_answer(round_trip(port, get("/r/" + token + "/state"))).status_line,
              "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(parse_answer(round_trip(port, get("/health"))).body, "OK");
    cell.set(started.status);
    EXPECT_EQ(parse_answer(round_trip(port, get("/r/" + token + "/state"))).status_line,
              "HTTP/1.1 200 OK");
}

// One silent or stalled client must not freeze the remote for everyone.
TEST(RemoteServerDeadlines, StalledClientsAreDroppedWithoutAnswer) {
    // Short head and body-idle limits keep each stalled case within a fraction of a second.
    Limits limits;
    limits.head = std::chrono::milliseconds(300);
    limits.body_idle = std::chrono::milliseconds(300);
    ServerHarness h(true, limits);
    struct Case {
        std::string name, partial;
    };
    const Case cases[] = {
        {"silent", ""},
        {"head never finished", "GET /health HTTP/1.1\r\nHost: x\r\n"},
        {"body never finished",
         "POST " + h.prefix() + "/deck HTTP/1.1\r\nContent-Length: 100\r\n\r\nab"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int idle = connect_loopback(h.port());
        // The connection sends nothing, a head with no blank line, or a body 98 bytes short of its
        // length.
        send_all(idle, c.partial);
        // Another phone is still answered while the stalled connection is open.
        EXPECT_EQ(parse_answer(h.ask(get("/health"))).body, "OK");
        EXPECT_TRUE(dropped_without_answer(idle));
        ::close(idle);
    }
}

TEST(RemoteServerRobustness, RandomAndMutatedRequestsNeverStopTheServer) {
    Limits limits;
    limits.head = std::chrono::milliseconds(200);
    limits.body_idle = std::chrono::milliseconds(200);
    ServerHarness h(true, limits);
    // Odd-sized bodies fail. Even ones give size % 5 slides, which can be zero, so both failure
    // and empty-deck paths are reached.
    h.convert = [](std::string_view pdf) -> Result<std::vector<std::string>> {
        if (pdf.size() % 2)
            return fail("odd");
        return std::vector<std::string>(pdf.size() % 5, "png");
    };
    // Valid requests from several routes, used as starting points for the mutations.
    const std::vector<std::string> seeds = {
        get(h.prefix() + "/state"),
        post(h.prefix() + "/deck", "%PDF-1.4 body", "X-File-Name: a%20b.pdf\r\n"),
        get("/slide/1.png?token=" + h.status.token),
        "OPTIONS / HTTP/1.1\r\n\r\n",
        get(h.prefix() + "/command/NEXT"),
        get("/lumivane-device.xml"),
    };
    // A fixed seed makes every run send the same 2500 requests, so a failure can be reproduced.
    std::mt19937 rng(20261212);
    // Uniform value in [0, n-1]. n must not be 0.
    auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    int answers = 0;
    const std::string alphabet = "\r\n:%?&=/+-0123456789 abcXYZ\x00\xff\xc3";
    for (int i = 0; i < 2500; ++i) {
        std::string req;
        // Every fifth request is up to 599 random bytes, closed with a blank line so the head can
        // end.
        if (i % 5 == 0) {
            std::size_t len = pick(600);
            for (std::size_t k = 0; k < len; ++k)
                req.push_back(char(pick(256)));
            req += "\r\n\r\n";
        } else {
            req = seeds[pick(seeds.size())];
            // One to six random edits: replace a character, insert one, delete up to eight, or
            // insert a Content-Length line of 0 to 39.
            int edits = 1 + int(pick(6));
            for (int e = 0; e < edits && !req.empty(); ++e) {
                std::size_t at = pick(req.size());
                switch (pick(4)) {
                case 0:
                    req[at] = alphabet[pick(alphabet.size())];
                    break;
                case 1:
                    req.insert(at, 1, alphabet[pick(alphabet.size())]);
                    break;
                case 2:
                    req.erase(at, 1 + pick(8));
                    break;
                case 3:
                    req.insert(at, "Content-Length: " + std::to_string(pick(40)) + "\r\n");
                    break;
                }
            }
        }
        int fd = connect_loopback(h.port());
        ASSERT_GE(fd, 0) << "server stopped accepting at request " << i;
        send_all(fd, req);
        ::shutdown(fd, SHUT_WR);
        std::string raw = read_to_end(fd, 5000);
        ::close(fd);
        if (!raw.empty()) {
            ++answers;
            // Silence is allowed, but any answer must start with a proper status line.
            ASSERT_TRUE(raw.starts_with("HTTP/1.1 ")) << raw.substr(0, 80);
        }
        // Every 250 requests a clean health check shows the server is still running.
        if (i % 250 == 0) {
            ASSERT_EQ(parse_answer(h.ask(get("/health"))).body, "OK") << "after request " << i;
        }
    }

    // Most mutations still form a request and get an answer.
    EXPECT_GT(answers, 1500);

    // 20 pollers keep getting answers while one stalled connection is held open (it has
    // begun its head, so the server has taken it up and must give up on it).
    int idle = connect_loopback(h.port());
    send_all(idle, "GET /state HTTP/1.1\r\n");
    // Atomic because all 20 threads increment it at the same time. 20 threads times 5 requests
    // gives the expected 100.
    std::atomic<int> answered{0};
    std::vector<std::thread> pollers;
    for (int p = 0; p < 20; ++p)
        pollers.emplace_back([&] {
            for (int k = 0; k < 5; ++k)
                if (parse_answer(round_trip(h.port(), get(h.prefix() + "/state"))).status_line ==
                    "HTTP/1.1 200 OK")
                    ++answered;
        });
    for (auto& t : pollers)
        t.join();
    ::close(idle);
    EXPECT_EQ(answered.load(), 100);
}

// A negative or doubly signed length is no length. A value too large saturates to UINT64_MAX.
// Slide paths need a number followed by exactly one ".png". The "/r/<token>" prefix is stripped
// only on an exact token match, and a bare prefix becomes "/". With no status the path is left as
// given. Runs of spaces in the request line are tolerated. path drops the query string, while
// target keeps it.
TEST(RemoteRequestParsing, PureHelpers) {
    EXPECT_EQ(content_length("GET / HTTP/1.1\r\nContent-Length: 12\r\n\r\n"), 12u);
    EXPECT_EQ(content_length("GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"), std::nullopt);
    // A number too large for 64 bits is still a number (above every limit), not "no body".
    EXPECT_EQ(content_length("GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n"),
              UINT64_MAX);
    EXPECT_EQ(content_length("GET / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n"),
              UINT64_MAX);
    EXPECT_EQ(content_length("GET / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n"),
              UINT64_MAX);
    EXPECT_EQ(content_length("GET / HTTP/1.1\r\nContent-Length: ++1\r\n\r\n"), std::nullopt);
    EXPECT_EQ(slide_number("/slide/12.png"), 12u);
    EXPECT_EQ(slide_number("/slide/12.png.png"), std::nullopt);
    EXPECT_EQ(slide_number("/slide/png"), std::nullopt);
    RemoteServerStatus s;
    s.token = "abc";
    EXPECT_EQ(effective_path("/r/abc", &s), "/");
    EXPECT_EQ(effective_path("/r/abc/pad", &s), "/pad");
    EXPECT_EQ(effective_path("/r/abcd/pad", &s), "/r/abcd/pad");
    EXPECT_EQ(effective_path("/r/abc/pad", nullptr), "/r/abc/pad");
    EXPECT_EQ(parse_request_line("GET  /a?b=c  HTTP/1.1\r\n").path, "/a");
    EXPECT_EQ(parse_request_line("GET  /a?b=c  HTTP/1.1\r\n").target, "/a?b=c");
}

// The headers the routes read (If-None-Match, Access-Control-Request-Headers): the first
// line of that name in any case, its value trimmed.
TEST(RemoteRequestParsing, HeaderValues) {
    struct Case {
        const char* head;
        const char* name;
        std::optional<std::string_view> value;
    };
    // Lines ending in a bare LF are accepted. An empty value is "" rather than nullopt. The header
    // name must match whole, so "If-None-Matches" is not a match.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nIf-None-Match: \"a\"\r\n\r\n", "if-none-match", "\"a\""},
        {"GET / HTTP/1.1\r\nIF-NONE-MATCH:\t W/\"a\" \r\n\r\n", "if-none-match", "W/\"a\""},
        {"GET / HTTP/1.1\r\nIf-None-Match: 1\r\nIf-None-Match: 2\r\n\r\n", "if-none-match", "1"},
        {"GET / HTTP/1.1\nIf-None-Match: bare-lf\n\n", "if-none-match", "bare-lf"},
        {"GET / HTTP/1.1\r\nIf-None-Match:\r\n\r\n", "if-none-match", ""},
        {"GET / HTTP/1.1\r\nIf-None-Matches: x\r\n\r\n", "if-none-match", std::nullopt},
        {"GET / HTTP/1.1\r\n\r\n", "if-none-match", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header_value(c.head, c.name), c.value) << c.head;
}

TEST(RemoteServerUpload, WiredDeckImportConvertsThroughPdftoppm) {
    ServerHarness h;
    h.convert_reporting = remote::default_deck_converter();
    HttpAnswer a = parse_answer(
        h.ask(post(h.prefix() + "/deck", make_pdf(12), "X-File-Name: Twelve.pdf\r\n")));
    ASSERT_EQ(a.status_line, "HTTP/1.1 200 OK") << a.body;
    EXPECT_EQ(a.body,
              R"({"ok":true,"slideCount":12,"message":"PDF converted to 12 slide images"})");
    // Slide 10 comes after slide 9: the widths grow page by page.
    std::string nine = parse_answer(h.ask(get(h.prefix() + "/slide/9.png"))).body;
    std::string ten = parse_answer(h.ask(get(h.prefix() + "/slide/10.png"))).body;
    EXPECT_EQ(nine, h.state.slide(9).value_or(""));
    EXPECT_NE(nine, ten);
}

TEST(RemoteServerCommands, WiredNavigatorWithoutScriptingSaysSo) {
    platform::Services none;
    // A Services value with nothing set up leaves the wired navigator no way to move slides, so it
    // must fail with this message.
    Status moved = remote::default_slide_navigator(none)("NEXT", "keynote");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "Slide control is not available in this build.");
}

TEST(RemotePages, SelfContainedWithTheirColoursAndPollIntervals) {
    struct Page {
        const char* file;
        const char* title;
        const char* background;
        const char* poll;
    };
    // Each built-in page must carry its title, background colour and poll interval, along with the
    // shared text colour and viewport setting.
    const Page pages[] = {
        {"remote.html", "LumiVane Remote", "#071320", "POLL_MS = 700"},
        {"audience.html", "LumiVane Audience", "#050b12", "setInterval(poll, 600)"},
        {"pad.html", "LumiVane Pad", "#071320", "setInterval(poll, 700)"},
        {"fold.html", "LumiVane Fold", "#06101c", "POLL_MS = 600"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.file);
        auto html = remote_pages::asset(p.file);
        ASSERT_TRUE(html);
        std::string text(*html);
        EXPECT_NE(text.find(std::string("<title>") + p.title + "</title>"), std::string::npos);
        EXPECT_NE(text.find(std::string("background: ") + p.background), std::string::npos);
        EXPECT_NE(text.find("color: #f8fbfd"), std::string::npos);
        EXPECT_NE(text.find("viewport-fit=cover"), std::string::npos);
        EXPECT_NE(text.find(p.poll), std::string::npos);
        // Nothing is loaded from elsewhere; the pages never send SCROLL.
        for (const char* outside :
             {"<script src", "<link", "http://", "https://", "@import", "SCROLL"})
            EXPECT_EQ(text.find(outside), std::string::npos) << outside;
    }
}
