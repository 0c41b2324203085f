// Uploads convert away from the server thread: phones keep being answered, the served
// deck changes only when a new one is complete, and a failed upload changes nothing.
#include "remote/deck_import.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace lumivane::remote {
namespace {

using namespace lumivane::test;

// A converter that reports page 1 of 3 and then waits until it is let go.
struct HeldConversion {
    // One mutex and one condition variable serve both directions: the converter signals `started`
    // to the test, and the test signals `released` to the converter; `fail_with` is set before the
    // converter is created.
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, released = false;
    std::string fail_with;

    // The lambda captures `this`, so the HeldConversion must outlive every conversion it runs. It
    // ignores the uploaded bytes, which is why the uploads can send a fake body.
    DeckConverter converter() {
        return [this](std::string_view,
                      const DeckProgress& progress) -> Result<std::vector<std::string>> {
            // The page count and page 1 are reported before the lock is taken, so `/import`
            // already shows 1 of 3 converted while the converter is blocked.
            progress.page_count(3);
            progress.slide(1, "new-1");
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            // The predicate covers spurious wakeups and a release that came before this wait
            // began. Once `released` is true it stays true, so every later conversion passes
            // straight through.
            changed.wait(lock, [this] { return released; });
            // A non-empty `fail_with` returns its text as the error, and pages 2 and 3 are never
            // reported.
            if (!fail_with.empty())
                return fail(fail_with);
            progress.slide(2, "new-2");
            progress.slide(3, "new-3");
            return std::vector<std::string>{"new-1", "new-2", "new-3"};
        };
    }
    // Blocks the test until page 1 is reported, so the requests that follow see the in-progress
    // state every time rather than by timing luck.
    void wait_started() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return started; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// Starts an upload on its own connection; its answer is read later.
int start_upload(ServerHarness& h, const std::string& name) {
    int fd = connect_loopback(h.port());
    // The X-File-Name header carries the name that the deck and the import status later report.
    send_all(fd, post(h.prefix() + "/deck", "%PDF-1.4 new", "X-File-Name: " + name + "\r\n"));
    return fd;
}

std::string finish_upload(int fd) {
    // Blocks until the server closes the connection, that is, until the conversion ends or the
    // upload is refused.
    std::string answer = read_to_end(fd);
    ::close(fd);
    return answer;
}

TEST(DeckImport, PhonesAreAnsweredAndServedTheOldDeckWhileANewOneConverts) {
    ServerHarness h;
    h.state.replace_deck("old.pdf", {"old-1", "old-2"});
    HeldConversion held;
    h.convert_reporting = held.converter();
    int upload = start_upload(h, "new.pdf");
    // Waiting here makes the mid-conversion state certain before anything is asked.
    held.wait_started();

    // Everything but the upload is answered at once, from the deck that was there.
    HttpAnswer state = parse_answer(h.ask(get(h.prefix() + "/state")));
    ASSERT_EQ(state.status_line, "HTTP/1.1 200 OK");
    auto doc = json::parse(state.body);
    EXPECT_EQ(doc["slideCount"], 2);
    EXPECT_EQ(parse_answer(h.ask(get(h.prefix() + "/slide/1.png"))).body, "old-1");
    EXPECT_EQ(parse_answer(h.ask(get(h.prefix() + "/command/NEXT"))).body, "NEXT");
    // The new deck's progress and its first page are there before the rest.
    auto import = json::parse(parse_answer(h.ask(get(h.prefix() + "/import"))).body);
    EXPECT_EQ(import, json::parse(R"({"converting":true,"fileName":"new.pdf","converted":1,
                                    "pageCount":3,"error":""})"));
    // A page that is already converted can be previewed under `/import/slide` before the served
    // deck is swapped.
    EXPECT_EQ(parse_answer(h.ask(get(h.prefix() + "/import/slide/1.png"))).body, "new-1");
    HttpAnswer missing = parse_answer(h.ask(get(h.prefix() + "/import/slide/2.png")));
    EXPECT_EQ(missing.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(missing.body, "Slide image not found");
    // Without the token prefix the import status is refused, like the other routes.
    EXPECT_EQ(parse_answer(h.ask(get("/import"))).status_line, "HTTP/1.1 401 Unauthorized");

    held.release();
    HttpAnswer done = parse_answer(finish_upload(upload));
    EXPECT_EQ(done.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(done.body,
              R"({"ok":true,"slideCount":3,"message":"PDF converted to 3 slide images"})");
    // By the time the upload is answered, the shared state already holds the new deck.
    EXPECT_EQ(h.state.slide_count(), 3u);
    EXPECT_EQ(h.state.deck_file_name(), "new.pdf");
    EXPECT_EQ(parse_answer(h.ask(get(h.prefix() + "/slide/3.png"))).body, "new-3");
    import = json::parse(parse_answer(h.ask(get(h.prefix() + "/import"))).body);
    EXPECT_EQ(import, json::parse(R"({"converting":false,"fileName":"new.pdf","converted":3,
                                    "pageCount":3,"error":""})"));
    // After the swap, the preview pages under `/import` are gone.
    EXPECT_EQ(parse_answer(h.ask(get(h.prefix() + "/import/slide/1.png"))).status_line,
              "HTTP/1.1 404 Not Found");
}

TEST(DeckImport, AFailedUploadLeavesThePreviousDeckUnderItsName) {
    ServerHarness h;
    h.state.replace_deck("good.pdf", {"good-1", "good-2"});
    HeldConversion held;
    held.fail_with = "Syntax Error: Couldn't read xref table";
    h.convert_reporting = held.converter();
    int upload = start_upload(h, "notes.pdf");
    held.wait_started();
    // Releasing at once sends the converter down its failure path with the preset error text.
    held.release();
    HttpAnswer answer = parse_answer(finish_upload(upload));
    EXPECT_EQ(answer.status_line, "HTTP/1.1 500 Internal Server Error");
    // The converter's error text is the 500 body word for word.
    EXPECT_EQ(answer.body, "Syntax Error: Couldn't read xref table");
    EXPECT_EQ(h.state.deck_file_name(), "good.pdf");
    EXPECT_EQ(h.state.slide_count(), 2u);
    EXPECT_EQ(parse_answer(h.ask(get(h.prefix() + "/slide/1.png"))).body, "good-1");
    auto import = json::parse(parse_answer(h.ask(get(h.prefix() + "/import"))).body);
    EXPECT_EQ(import["converting"], false);
    // The import status keeps the failed upload's name and error, while the deck keeps its own
    // name.
    EXPECT_EQ(import["fileName"], "notes.pdf");
    EXPECT_EQ(import["error"], "Syntax Error: Couldn't read xref table");
    EXPECT_EQ(parse_answer(h.ask(get(h.prefix() + "/import/slide/1.png"))).status_line,
              "HTTP/1.1 404 Not Found");
}

TEST(DeckImport, UploadsWaitTheirTurnAndTooManyAreRefused) {
    ServerHarness h;
    HeldConversion held;
    h.convert_reporting = held.converter();
    int first = start_upload(h, "a.pdf");
    held.wait_started();
    // kMaxWaiting uploads queue behind the held one, which fills the queue so the next one is
    // refused.
    int waiting[DeckImports::kMaxWaiting];
    for (auto& fd : waiting)
        fd = start_upload(h, "b.pdf");
    // The server answers the surplus upload itself, at once.
    HttpAnswer refused = parse_answer(finish_upload(start_upload(h, "c.pdf")));
    EXPECT_EQ(refused.status_line, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(refused.body, "Other PDFs are still converting. Try again when they are done.");
    held.release();
    // The release is permanent, so the queued conversions run without blocking once the first one
    // finishes.
    EXPECT_EQ(parse_answer(finish_upload(first)).status_line, "HTTP/1.1 200 OK");
    for (int fd : waiting)
        EXPECT_EQ(parse_answer(finish_upload(fd)).status_line, "HTTP/1.1 200 OK");
    // The queued b.pdf uploads finished after a.pdf, so the last one applied names the deck.
    EXPECT_EQ(h.state.deck_file_name(), "b.pdf");
}

} // namespace
} // namespace lumivane::remote
