// The phone pages in headless Chromium (playwright-core from tests/e2e) against a real
// server whose "desktop" moves the shared page on every NEXT and PREV it receives.
#include "remote/startup.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace lumivane;
using namespace lumivane::remote;
using namespace lumivane::test;

// Drives the phone pages in headless Chromium through a Node script against a live ServerHarness.
// The test is skipped, not failed, when node, the e2e folder's playwright-core or
// /usr/bin/chromium is missing.
TEST(RemotePagesInBrowser, PromptSlidesCommandsAndUpload) {
    // The e2e folder is found beside the folder that LUMIVANE_TEST_FIXTURES names.
    const std::filesystem::path e2e =
        std::filesystem::path(LUMIVANE_TEST_FIXTURES).parent_path() / "e2e";
    auto node = process::find_on_path("node");
    if (!node || !std::filesystem::exists(e2e / "node_modules" / "playwright-core") ||
        !std::filesystem::exists("/usr/bin/chromium"))
        GTEST_SKIP() << "needs node, tests/e2e's npm modules and /usr/bin/chromium";

    ServerHarness h;
    // The browser's upload goes through the app's default converter, so the deck checks at the end
    // count slides the real import produced.
    h.convert_reporting = default_deck_converter(); // the app's own import
    ASSERT_TRUE(h.status.running);
    // The sink stands in for the desktop: each NEXT or PREV moves the shared page by one, so the
    // script can see the page follow its commands.
    h.sink.on_command = [&](const std::string& command) {
        if (command == "NEXT")
            h.state.advance_page(1);
        if (command == "PREV")
            h.state.advance_page(-1);
    };
    PromptUpdate u;
    std::string long_page;
    for (int i = 1; i <= 40; ++i)
        long_page += "Long page line " + std::to_string(i) + "\n";
    // The fourth page runs to 40 lines, and page_index 1 starts the script on the second page.
    u.pages = {"First page", "Second page\nof the script", "Third page", long_page};
    u.page_index = 1;
    ASSERT_TRUE(h.state.update_prompt(u));

    // Holds the two files the script uploads: a ten-page PDF and a text file that is not a deck.
    auto dir = files::TempDir::create("lumivane-pages-");
    ASSERT_TRUE(dir);
    auto pdf = dir->path() / "Ten slides.pdf";
    auto txt = dir->path() / "notes.txt";
    ASSERT_TRUE(files::write_atomic(pdf, make_pdf(10)));
    ASSERT_TRUE(files::write_atomic(txt, "not a deck\n"));

    process::Options options;
    options.cwd = e2e;
    // The origin and token let the script build the protected paths itself; the file paths tell it
    // what to upload.
    options.env = {{"REMOTE_ORIGIN", "http://127.0.0.1:" + std::to_string(h.port())},
                   {"REMOTE_TOKEN", h.status.token},
                   {"PDF_PATH", pdf.string()},
                   {"TEXT_PATH", txt.string()}};
    auto child = process::Child::start(
        {node->string(), (e2e / "remote_pages.browser.mjs").string()}, options);
    ASSERT_TRUE(child) << child.error();
    // Waits up to 150 seconds, checking every 100 ms. If the child is still running, kill()
    // supplies the output, so stdout and stderr are still printed.
    auto out = child->wait_for(std::chrono::seconds(150), std::chrono::milliseconds(100));
    if (!out)
        out = child->kill();
    EXPECT_TRUE(out->success()) << out->out << "\n" << out->err;

    auto seen = h.sink.seen();
    // One Next button press and two short pages that advanced by themselves.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "NEXT"), 3);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "PREV"), 1);
    EXPECT_EQ(h.state.deck_file_name(), "Ten slides.pdf");
    EXPECT_EQ(h.state.slide_count(), 10u);
}
