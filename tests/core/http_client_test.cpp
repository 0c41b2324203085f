#include "core/http_client.hpp"
#include "support/fake_speech_service.hpp"
#include "support/fake_tls_server.hpp"

#include <gtest/gtest.h>

using namespace lumivane;

namespace {

std::string answer(int status, const std::string& extra_headers, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + http::status_text(status).substr(4) +
           "\r\n" + extra_headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// A request that starts on https is followed to another https address, never to a plain
// http one, however the address is written: the key in its headers would travel in clear.
TEST(HttpClient, SecureRequestsAreNotRedirectedToPlainHttp) {
    test::FakeSpeechService plain;
    plain.answer_json("{\"plain\":true}");
    struct Case {
        std::string location; // "{tls}" stands for the https server's own address
        bool followed;
    };
    const Case cases[] = {
        {"{tls}/final", true},
        {"/final", true}, // relative: stays on https
        {plain.base_url() + "/final", false},
        {"HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/final", false},
    };
    for (const auto& c : cases) {
        std::string location = c.location;
        std::string tls_base;
        test::FakeTlsServer tls([&](const std::string& path) {
            if (path == "/final")
                return answer(200, "Content-Type: application/json\r\n", "{\"secure\":true}");
            return answer(307, "Location: " + location + "\r\n", "");
        });
        if (auto at = location.find("{tls}"); at != std::string::npos)
            location.replace(at, 5, tls.base_url());

        http::Request request;
        request.url = tls.base_url() + "/v1/audio/speech";
        request.ca_file = tls.ca_file();
        request.headers = {{"authorization", "Bearer sk-secret"}};
        request.body = "{}";
        auto r = http::post(request);
        if (c.followed) {
            ASSERT_TRUE(r) << c.location << ": " << r.error().message;
            EXPECT_EQ(r->body, "{\"secure\":true}") << c.location;
        } else {
            ASSERT_FALSE(r) << c.location;
            EXPECT_EQ(r.error().stage, http::Stage::Send) << c.location;
            EXPECT_NE(r.error().message.find("plain http address " + location), std::string::npos)
                << r.error().message;
        }
        EXPECT_EQ(tls.paths().front(), "/v1/audio/speech") << c.location;
    }
    EXPECT_TRUE(plain.requests().empty()) << "the key went to " << plain.requests()[0].path;
}

// An answer body larger than the request allows ends the exchange at once with a
// message giving the limit; one of exactly the limit, or any size without one, arrives.
TEST(HttpClient, AnswerBodiesAreCapped) {
    const std::size_t cap = 3 * 1024 * 1024;
    struct Case {
        std::size_t limit;
        std::size_t size;
        bool chunked; // no Content-Length: the size shows only while reading
        bool arrives;
    };
    const Case cases[] = {
        {cap, cap, false, true},       {cap, cap + 1, false, false}, {cap, cap + 1, true, false},
        {cap, 20 * cap, false, false}, {0, 4 * cap, false, true},    {1000, 1001, false, false},
    };
    for (const auto& c : cases) {
        test::FakeSpeechService fake;
        std::string body(c.size, 'x');
        test::FakeAnswer a{200, "OK", "audio/mpeg", ""};
        if (c.chunked) {
            // The fake always sends a length; a chunked body goes in its place as raw text
            // after a Transfer-Encoding header, which takes precedence over the length.
            char size_hex[32];
            std::snprintf(size_hex, sizeof size_hex, "%zx", body.size());
            a.headers = {{"Transfer-Encoding", "chunked"}};
            a.body = std::string(size_hex) + "\r\n" + body + "\r\n0\r\n\r\n";
        } else {
            a.body = body;
        }
        fake.answer(std::move(a));
        http::Request request;
        request.url = fake.base_url() + "/v1/audio/speech";
        request.body = "{}";
        request.max_body = c.limit;
        auto r = http::post(request);
        if (c.arrives) {
            ASSERT_TRUE(r) << c.size << ": " << r.error().message;
            EXPECT_EQ(r->body.size(), c.size);
        } else {
            ASSERT_FALSE(r) << c.size;
            EXPECT_EQ(r.error().stage, http::Stage::Read);
            std::string limit =
                c.limit % (1024 * 1024) ? std::to_string(c.limit) + " bytes" : "3 MB";
            EXPECT_EQ(r.error().message, "the answer is larger than the " + limit + " allowed");
        }
    }
}
