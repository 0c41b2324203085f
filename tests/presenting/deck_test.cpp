#include "core/files.hpp"
#include "core/process.hpp"
#include "presenting/deck.hpp"
#include "presenting/test_pdf.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace lumivane::presenting {
namespace {

namespace fs = std::filesystem;
namespace deck_fixture = test::deck_fixture;

// A private TMPDIR (where the working folder goes) and PATH for one test.
class DeckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = files::TempDir::create("lumivane-deck-test-");
        ASSERT_TRUE(dir) << dir.error();
        root_.emplace(std::move(*dir));
        tmp_ = root_->path() / "tmp";
        bin_ = root_->path() / "bin";
        fs::create_directories(tmp_);
        fs::create_directories(bin_);
        save("TMPDIR", old_tmpdir_);
        save("PATH", old_path_);
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        restore("TMPDIR", old_tmpdir_);
        restore("PATH", old_path_);
    }
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name))
            slot = v;
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot)
            setenv(name, slot->c_str(), 1);
        else
            unsetenv(name);
    }
    // Working folders left behind under TMPDIR.
    bool tmp_is_empty() const { return fs::is_empty(tmp_); }

    std::string tool(const std::string& name, const std::string& body) {
        fs::path p = bin_ / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p.string();
    }

    std::optional<files::TempDir> root_;
    fs::path tmp_, bin_;
    std::optional<std::string> old_tmpdir_, old_path_;
};

TEST_F(DeckTest, TwelvePagesComeBackInPageOrder) {
    const std::string pdf = deck_fixture::make_pdf(12);
    auto images = render_pdf_slides(pdf);
    ASSERT_TRUE(images) << images.error();
    ASSERT_EQ(images->size(), 12u);
    for (int i = 0; i < 12; ++i) {
        const std::string& png = (*images)[i];
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        // Every page of the test deck has its own width: page i is (100 + 10 i) points.
        EXPECT_EQ(deck_fixture::png_width(png), deck_fixture::page_width_px(i, 180))
            << "page " << i + 1;
    }
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DeckTest, ParallelAndSingleRunsGiveTheSameImages) {
    const std::string pdf = deck_fixture::make_pdf(5);
    auto parallel = render_pdf_slides(pdf);
    DeckRenderOptions single;
    single.parallel = false;
    auto plain = render_pdf_slides(pdf, single);
    ASSERT_TRUE(parallel) << parallel.error();
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*parallel, *plain);
}

TEST_F(DeckTest, OnePageDeck) {
    auto images = render_pdf_slides(deck_fixture::make_pdf(1));
    ASSERT_TRUE(images) << images.error();
    ASSERT_EQ(images->size(), 1u);
    EXPECT_EQ(deck_fixture::png_width((*images)[0]), deck_fixture::page_width_px(0, 180));
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DeckTest, NotAPdfGivesTheToolsMessage) {
    const std::string junk = "this is not a pdf\n";
    fs::path sample = root_->path() / "sample.pdf";
    std::ofstream(sample) << junk;
    auto direct = process::run(
        {"pdftoppm", "-png", "-r", "180", sample.string(), (root_->path() / "direct").string()});
    ASSERT_TRUE(direct);
    ASSERT_FALSE(direct->success());
    ASSERT_FALSE(direct->error_text().empty());

    for (bool parallel : {true, false}) {
        DeckRenderOptions options;
        options.parallel = parallel;
        auto images = render_pdf_slides(junk, options);
        ASSERT_FALSE(images);
        EXPECT_EQ(images.error(), direct->error_text());
        EXPECT_TRUE(tmp_is_empty());
    }
}

TEST_F(DeckTest, PagelessPdfIsRefusedByTheTool) {
    auto images = render_pdf_slides(deck_fixture::make_pdf(0));
    ASSERT_FALSE(images);
    EXPECT_NE(images.error().find("page"), std::string::npos) << images.error();
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DeckTest, NoPngOutputGivesNoSlideImagesMessage) {
    // A renderer that succeeds but leaves only files of another kind.
    DeckRenderOptions options;
    options.executables = {tool("quiet-renderer", "for last; do :; done\n: > \"$last-1.ppm\"")};
    auto images = render_pdf_slides(deck_fixture::make_pdf(2), options);
    ASSERT_FALSE(images);
    EXPECT_EQ(images.error(), "The PDF did not produce any slide images.");
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DeckTest, FirstAttemptFailsSilentlyAndSecondSucceeds) {
    // The default first candidate does not exist on this machine; a broken one is
    // skipped just the same.
    for (const std::string& first : {std::string("/opt/homebrew/bin/pdftoppm"),
                                     tool("broken", "echo broken renderer >&2\nexit 3")}) {
        DeckRenderOptions options;
        options.executables = {first, "pdftoppm"};
        auto images = render_pdf_slides(deck_fixture::make_pdf(3), options);
        ASSERT_TRUE(images) << images.error();
        EXPECT_EQ(images->size(), 3u);
        EXPECT_TRUE(tmp_is_empty());
    }
}

TEST_F(DeckTest, AFailedEvenHalfIsAFailure) {
    // Renders the odd pages like the real tool, and fails on the even ones.
    const std::string real = process::find_on_path("pdftoppm").value().string();
    DeckRenderOptions options;
    options.executables = {
        tool("half-broken", "case \"$*\" in *' -e '*) echo 'page 2 broke' >&2; exit 1;; esac\n"
                            "exec '" +
                                real + "' \"$@\"")};
    auto images = render_pdf_slides(deck_fixture::make_pdf(2), options);
    ASSERT_FALSE(images);
    EXPECT_EQ(images.error(), "page 2 broke");
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DeckTest, FailureMessagesOfTheLastAttempt) {
    const std::string silent = tool("silent", "exit 1");
    struct Case {
        std::vector<std::string> executables;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"/nonexistent/pdftoppm", "pdftoppm"},
         "Could not run pdftoppm: No such file or directory (os error 2)"},
        {{"pdftoppm", silent}, silent + " could not render the PDF."},
        {{tool("loud", "printf 'bad \\377 byte  \\n' >&2; exit 1")}, "bad \xEF\xBF\xBD byte"},
    };
    setenv("PATH", bin_.c_str(), 1); // no real pdftoppm on the search path
    for (const auto& c : cases) {
        for (bool parallel : {true, false}) {
            DeckRenderOptions options;
            options.executables = c.executables;
            options.parallel = parallel;
            auto images = render_pdf_slides(deck_fixture::make_pdf(2), options);
            ASSERT_FALSE(images);
            EXPECT_EQ(images.error(), c.message);
            EXPECT_TRUE(tmp_is_empty());
        }
    }
}

TEST(SlideSortKey, NumberAfterTheLastHyphen) {
    const std::vector<std::pair<std::string, unsigned long long>> cases = {
        {"slide-09", 9},  {"slide-10", 10},  {"slide-1", 1},      {"my-deck-3", 3},
        {"slide", ~0ull}, {"slide-", ~0ull}, {"slide-x2", ~0ull}, {"slide-2b", ~0ull},
    };
    for (const auto& [stem, key] : cases)
        EXPECT_EQ(slide_sort_key(stem), key) << stem;
    EXPECT_LT(slide_sort_key("slide-9"), slide_sort_key("slide-10"));
}

} // namespace
} // namespace lumivane::presenting
