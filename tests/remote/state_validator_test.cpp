// A phone polling an unchanged state gets 304 without the document when it names the
// validator it holds; a client that names none gets the plain answer, byte for byte.
#include "support.hpp"

#include <gtest/gtest.h>

namespace lumivane::remote {
namespace {

using namespace lumivane::test;

TEST(StateValidator, OnlyClientsThatAskGetValidatorsAnd304) {
    ServerHarness h;
    PromptUpdate update;
    // The 50000-character first page makes the document large, so the 400-byte cap on each 304
    // below proves the body is left out. The second page gives advance_page(1) somewhere to go.
    update.pages = {std::string(50000, 'w'), "two"};
    ASSERT_TRUE(h.state.update_prompt(update));
    const std::string route = h.prefix() + "/state";

    const std::string plain = h.ask(get(route));
    HttpAnswer a = parse_answer(plain);
    ASSERT_EQ(a.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.headers.count("ETag"), 0u);
    // With no If-None-Match, the answer must equal this exact byte sequence, so no ETag or expose
    // header may be added to it.
    EXPECT_EQ(plain, "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                     "Content-Length: " +
                         std::to_string(a.body.size()) +
                         "\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Headers: "
                         "Content-Type, X-File-Name\r\nAccess-Control-Allow-Methods: GET, POST, "
                         "OPTIONS\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                         a.body);

    // A validator that matches nothing still opts the client in: it gets the full body plus an
    // ETag.
    HttpAnswer first = parse_answer(h.ask(get(route, "If-None-Match: \"none\"\r\n")));
    ASSERT_EQ(first.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(first.body, a.body);
    const std::string tag = first.headers["ETag"];
    ASSERT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;

    // Each spelling must match: the exact header, a lower-case name with extra space and a weak W/
    // prefix, and the tag as the second entry of a list.
    for (const std::string& header : {"If-None-Match: " + tag, "if-none-match:  W/" + tag,
                                      "If-None-Match: \"other\", " + tag}) {
        SCOPED_TRACE(header);
        const std::string raw = h.ask(get(route, header + "\r\n"));
        HttpAnswer same = parse_answer(raw);
        EXPECT_EQ(same.status_line, "HTTP/1.1 304 Not Modified");
        EXPECT_EQ(same.headers["Content-Length"], "0");
        EXPECT_EQ(same.headers["ETag"], tag);
        EXPECT_EQ(same.body, "");
        EXPECT_LT(raw.size(), 400u);
    }

    // A page of another origin may send the validator and read the tag it gets.
    EXPECT_EQ(first.headers["Access-Control-Expose-Headers"], "ETag");
    const std::string asks = h.ask("OPTIONS " + route +
                                   " HTTP/1.1\r\nOrigin: lumivane://localhost\r\n"
                                   "Access-Control-Request-Method: GET\r\n"
                                   "Access-Control-Request-Headers: if-none-match\r\n\r\n");
    HttpAnswer allowed = parse_answer(asks);
    EXPECT_EQ(allowed.status_line, "HTTP/1.1 204 No Content");
    // Both Allow-Headers lines are searched in the raw text, because the parsed map keeps only the
    // last one.
    EXPECT_NE(asks.find("\r\nAccess-Control-Allow-Headers: Content-Type, X-File-Name\r\n"),
              std::string::npos);
    EXPECT_NE(asks.find("\r\nAccess-Control-Allow-Headers: If-None-Match\r\n"), std::string::npos);
    EXPECT_EQ(allowed.headers["Access-Control-Max-Age"], "600");

    // A change makes a new document with a new validator.
    h.state.advance_page(1);
    // The old tag after a change must bring a full 200 with a new tag, not a 304.
    HttpAnswer changed = parse_answer(h.ask(get(route, "If-None-Match: " + tag + "\r\n")));
    EXPECT_EQ(changed.status_line, "HTTP/1.1 200 OK");
    EXPECT_NE(changed.headers["ETag"], tag);
    EXPECT_EQ(json::parse(changed.body)["pageIndex"], 1);
}

} // namespace
} // namespace lumivane::remote
