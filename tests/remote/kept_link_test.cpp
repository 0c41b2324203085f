// The phone link and the deck kept between starts: a phone's address works again after a
// restart, a new link shuts the old address out, the token file is private and the
// token never reaches the log, and the deck comes back whole or not at all.
#include "remote/commands.hpp"
#include "remote/deck_store.hpp"
#include "remote/phone_link.hpp"
#include "remote/startup.hpp"
#include "support.hpp"
#include "support/loopback_listener.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace lumivane;
using namespace lumivane::remote;
using namespace lumivane::test;
namespace fs = std::filesystem;

namespace {

struct LogLines {
    std::vector<std::string> lines;
    settings::Log log() {
        return [this](std::string_view text) { lines.emplace_back(text); };
    }
};

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// One run of the app's phone remote over a kept folder.
struct AppRun {
    RecordingSink sink;
    RemoteProcessState state;
    RemoteServices services;
    explicit AppRun(const fs::path& dir) {
        state.kept_dir = dir;
        services = start_services(sink, state);
    }
    ~AppRun() { services = {}; }
    RemoteServerStatus status() { return remote_server_status(state.REMOTE_SERVER); }
};

std::string path_of(const std::string& url) {
    return url.substr(url.find("/r/"));
}

struct Loopback {
    Loopback() { setenv("LUMIVANE_REMOTE_LOOPBACK", "1", 1); }
    ~Loopback() { unsetenv("LUMIVANE_REMOTE_LOOPBACK"); }
};

} // namespace

// A phone's address (port and token) answers again after a restart.
TEST(KeptPhoneLink, ThePhoneAddressAnswersAfterARestart) {
    TempHome home;
    Loopback loopback;
    fs::path dir = home.path() / "data";
    // A port of its own, kept as if an earlier start had had it: the usual one may be
    // taken by another test running beside this one.
    int port = 0;
    ::close(listen_on_loopback(port));
    ASSERT_TRUE(save_phone_link(dir, {static_cast<std::uint16_t>(port), ""}));
    std::string url;
    {
        AppRun first(dir);
        EXPECT_EQ(first.status().port, port);
        ASSERT_TRUE(first.status().running) << first.status().message;
        url = first.status().url;
    }
    EXPECT_EQ(mode_of(dir / kPhoneLinkFile), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
    AppRun second(dir);
    ASSERT_TRUE(second.status().running) << second.status().message;
    EXPECT_EQ(second.status().url, url);
    HttpAnswer answer =
        parse_answer(round_trip(second.status().port, get(path_of(url) + "command/NEXT")));
    EXPECT_EQ(answer.body, "NEXT");
    EXPECT_EQ(second.sink.seen(), std::vector<std::string>{"NEXT"});
}

// When the kept port is taken, the server takes another one and keeps the token.
TEST(KeptPhoneLink, ATakenPortMovesTheServerButKeepsTheToken) {
    TempHome home;
    Loopback loopback;
    fs::path dir = home.path() / "data";
    AppRun first(dir);
    ASSERT_TRUE(first.status().running);
    AppRun second(dir); // the first still holds the port
    ASSERT_TRUE(second.status().running) << second.status().message;
    EXPECT_NE(second.status().port, first.status().port);
    EXPECT_EQ(second.status().token, first.status().token);
}

// "New phone link": the old address is refused, the new one answers, the new token is
// what is kept, and the log never holds a token.
TEST(KeptPhoneLink, ANewLinkShutsTheOldAddressOut) {
    TempHome home;
    Loopback loopback;
    fs::path dir = home.path() / "data";
    AppRun run(dir);
    RemoteServerStatus before = run.status();
    ASSERT_TRUE(before.running);
    auto renewed = renew_phone_link(run.state);
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_NE(renewed->token, before.token);
    EXPECT_EQ(renewed->port, before.port);
    EXPECT_EQ(run.status().url, renewed->url);
    auto status_of = [&](const std::string& url) {
        return parse_answer(round_trip(before.port, get(path_of(url) + "state"))).status_line;
    };
    EXPECT_EQ(status_of(renewed->url), "HTTP/1.1 200 OK");
    EXPECT_NE(status_of(before.url), "HTTP/1.1 200 OK");
    EXPECT_EQ(load_phone_link(dir).token, renewed->token);
    // What the device description announces follows the new link.
    HttpAnswer doc = parse_answer(round_trip(before.port, get("/device.json")));
    EXPECT_EQ(json::parse(doc.body)["baseUrl"], renewed->url);
}

TEST(KeptPhoneLink, ADamagedFileGivesAFreshLinkAndNeverLogsTheToken) {
    TempHome home;
    fs::path dir = home.path() / "data";
    const std::string token = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    struct Case {
        std::string text;
        std::uint16_t port;
        std::string token;
    };
    const std::vector<Case> cases = {
        {R"({"port": 50123, "token": ")" + token + R"("})", 50123, token},
        {R"({"port": 0, "token": ")" + token + R"("})", 0, token},
        {R"({"port": 70000, "token": ")" + token + R"("})", 0, token},
        {R"({"port": 50123, "token": "short"})", 50123, ""},
        {R"({"port": 50123, "token": ")" + token + R"(/../x"})", 50123, ""},
        {R"({"port": 50123, "token": )", 0, ""},
        {R"({"port": 50123, "token": ")" + token.substr(0, 20), 0, ""}, // cut off mid-write
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(settings::ensure_private_dir(dir));
        ASSERT_TRUE(settings::write_private(dir / kPhoneLinkFile, c.text));
        LogLines log;
        PhoneLink link = load_phone_link(dir, log.log());
        EXPECT_EQ(link.port, c.port);
        EXPECT_EQ(link.token, c.token);
        for (const auto& line : log.lines)
            EXPECT_EQ(line.find("AAAAAAAA"), std::string::npos) << line;
        if (c.token.empty()) {
            EXPECT_FALSE(log.lines.empty());
        }
        for (const auto& entry : fs::directory_iterator(dir))
            fs::remove(entry.path());
    }
}

TEST(KeptDeck, ADeckComesBackWholeOrNotAtAll) {
    TempHome home;
    fs::path dir = home.path() / "data";
    std::vector<std::string> slides = {"png one", std::string("png\0two", 7), "png three"};
    ASSERT_TRUE(save_kept_deck(dir, "launch.pdf", slides));
    auto deck = load_kept_deck(dir);
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->file_name, "launch.pdf");
    EXPECT_EQ(deck->slides, slides);
    EXPECT_EQ(mode_of(dir / kDeckFolder / "slide-2.png"), 0600u);

    // A new deck replaces the old one whole.
    ASSERT_TRUE(save_kept_deck(dir, "short.pdf", {"only"}));
    deck = load_kept_deck(dir);
    ASSERT_TRUE(deck);
    EXPECT_EQ(deck->file_name, "short.pdf");
    EXPECT_EQ(deck->slides, std::vector<std::string>{"only"});
    EXPECT_FALSE(fs::exists(dir / kDeckFolder / "slide-2.png"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
        ++entries;
    EXPECT_EQ(entries, 1u); // no half-written or old folders left

    // A slide missing: no deck, a message, and the files are left where they are.
    ASSERT_TRUE(save_kept_deck(dir, "launch.pdf", slides));
    fs::remove(dir / kDeckFolder / "slide-3.png");
    LogLines log;
    EXPECT_FALSE(load_kept_deck(dir, log.log()));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("slide 3"), std::string::npos) << log.lines[0];
    EXPECT_TRUE(fs::exists(dir / kDeckFolder / "slide-1.png"));
}

// A deck converted by the server is served again after a restart.
TEST(KeptDeck, AnUploadedDeckIsServedAfterARestart) {
    TempHome home;
    Loopback loopback;
    fs::path dir = home.path() / "data";
    std::string slide;
    {
        AppRun first(dir);
        RemoteServerStatus status = first.status();
        ASSERT_TRUE(status.running);
        HttpAnswer upload = parse_answer(round_trip(
            status.port, post(path_of(status.url) + "deck", make_pdf(2),
                              "Content-Type: application/pdf\r\nX-File-Name: talk.pdf\r\n")));
        ASSERT_EQ(upload.status_line, "HTTP/1.1 200 OK") << upload.body;
        slide =
            parse_answer(round_trip(status.port, get(path_of(status.url) + "slide/2.png"))).body;
        ASSERT_FALSE(slide.empty());
    }
    AppRun second(dir);
    EXPECT_EQ(second.state.REMOTE_PROMPT_STATE.deck_file_name(), "talk.pdf");
    EXPECT_EQ(second.state.REMOTE_PROMPT_STATE.slide_count(), 2u);
    RemoteServerStatus status = second.status();
    EXPECT_EQ(parse_answer(round_trip(status.port, get(path_of(status.url) + "slide/2.png"))).body,
              slide);
}
