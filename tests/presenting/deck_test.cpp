#include "core/files.hpp"
#include "core/process.hpp"
#include "presenting/deck.hpp"
#include "presenting/test_pdf.hpp"
#include "support/png_pixels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace lumivane::presenting {
namespace {

namespace fs = std::filesystem;
namespace deck_fixture = test::deck_fixture;

// A private TMPDIR (where the working folder goes) and PATH for one test.
class DeckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // root_ is an optional so the folder can be made here, where an ASSERT can stop the test.
        // PATH is only saved here; the test that needs it changes it.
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
    // An unset variable leaves the slot empty, and restore turns an empty slot into unsetenv.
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

    // Writes a /bin/sh script around the body, makes it executable by the owner, and returns its
    // full path for an executables entry. The temporary ofstream is closed at the end of its
    // statement, before the permissions change.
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

// Checks the count, the PNG signature and each page's width. More than 24 bytes covers the 8-byte
// signature and the IHDR chunk up to its width and height. Because every page has its own width,
// any slip in page order shows up as a width mismatch at that index.
TEST_F(DeckTest, TwelvePagesComeBackInPageOrder) {
    const std::string pdf = deck_fixture::make_pdf(12);
    auto images = render_pdf_slides(pdf);
    ASSERT_TRUE(images) << images.error();
    ASSERT_EQ(images->size(), 12u);
    for (int i = 0; i < 12; ++i) {
        const std::string& png = (*images)[std::size_t(i)];
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        // Every page of the test deck has its own width: page i is (100 + 10 i) points.
        EXPECT_EQ(deck_fixture::png_width(png), deck_fixture::page_width_px(i, 180))
            << "page " << i + 1;
    }
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DeckTest, SamePixelsAsTheToolsOwnPngs) {
    // Text, a gradient and odd page sizes: the slides carry exactly what the tool draws.
    std::vector<test::PdfPage> pages;
    // Each page gets 40 bars, each 5 units wide, from x 0 to 195, with the red component stepping
    // from 0 toward 1, and one line of text. The page sizes are 201x97, 218x102 and 235x107
    // points.
    for (int i = 0; i < 3; ++i) {
        std::string c;
        for (int x = 0; x < 200; x += 5)
            c += std::to_string(x / 200.0) + " 0.5 0.9 rg " + std::to_string(x) + " 0 5 40 re f\n";
        c += "BT /F1 14 Tf 10 60 Td (Slide " + std::to_string(i + 1) + " of three) Tj ET\n";
        pages.push_back({201 + i * 17, 97 + i * 5, c});
    }
    const std::string pdf = test::pdf_document(pages, true);
    fs::path sample = root_->path() / "sample.pdf";
    ASSERT_TRUE(files::write_atomic(sample, pdf));
    const fs::path out = root_->path() / "direct";
    // Runs the real tool at 180 dpi with the prefix "direct", so its pages land as direct-1.png to
    // direct-3.png for the comparison below.
    auto direct = process::run({"pdftoppm", "-png", "-r", "180", sample.string(), out.string()});
    ASSERT_TRUE(direct && direct->success());
    auto images = render_pdf_slides(pdf);
    ASSERT_TRUE(images) << images.error();
    ASSERT_EQ(images->size(), 3u);
    for (int i = 0; i < 3; ++i) {
        auto theirs = files::read(root_->path() / ("direct-" + std::to_string(i + 1) + ".png"));
        ASSERT_TRUE(theirs) << theirs.error();
        auto a = test::png_pixels((*images)[std::size_t(i)]), b = test::png_pixels(*theirs);
        ASSERT_TRUE(a && b);
        // At 180 dpi the narrowest page, 201 points, is about 502 pixels wide. This check rules
        // out two matching images that are both too small.
        EXPECT_GT(a->width, 300u);
        EXPECT_TRUE(*a == *b) << "page " << i + 1;
    }
}

// Default options render in parallel, and the single run must give byte-identical PNGs.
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

TEST_F(DeckTest, AFileThatIsNotAPdfSaysSoWithoutRunningTheTool) {
    // The renderer leaves a mark when it runs at all.
    const fs::path ran = root_->path() / "renderer-ran";
    DeckRenderOptions options;
    // The only renderer is a script that creates the marker file and exits 1.
    options.executables = {tool("marking-renderer", ": > '" + ran.string() + "'\nexit 1")};
    const std::vector<std::string> files = {
        "this is not a pdf\n",               // a text file named .pdf
        std::string("\x89PNG\r\n\x1a\n", 8), // a PNG
        "",
    };
    // Each input, including the empty one, must be refused with the same message before the marker
    // exists or a working folder is left.
    for (const std::string& bytes : files) {
        auto images = render_pdf_slides(bytes, options);
        ASSERT_FALSE(images);
        EXPECT_EQ(images.error(), "The file is not a PDF.");
        EXPECT_FALSE(fs::exists(ran));
        EXPECT_TRUE(tmp_is_empty());
    }
    // A PDF after a few bytes of anything (as readers accept) goes to the tool.
    auto padded = render_pdf_slides("\n\n" + deck_fixture::make_pdf(1));
    ASSERT_TRUE(padded) << padded.error();
    EXPECT_EQ(padded->size(), 1u);
}

// The result is the last error line, even when warnings follow it, as the Syntax Error and I/O
// Error cases show. Failing that, it is the last non-empty line. Lines are trimmed of surrounding
// spaces and a trailing CR, and empty text gives an empty result.
TEST(DecisiveLine, LastErrorLineElseLastLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"Syntax Warning: May not be a PDF file (continuing anyway)\n"
         "Syntax Error: Couldn't find trailer dictionary\n"
         "Syntax Error: Couldn't read xref table",
         "Syntax Error: Couldn't read xref table"},
        {"I/O Error: Couldn't open file 'x.pdf': No such file or directory.\nSyntax Warning: "
         "late\n",
         "I/O Error: Couldn't open file 'x.pdf': No such file or directory."},
        {"first\r\n  second  \n\n", "second"},
        {"one line only", "one line only"},
        {"", ""},
    };
    for (const auto& [text, line] : cases)
        EXPECT_EQ(decisive_line(text), line) << text;
}

TEST_F(DeckTest, PagesAreReportedWhileTheRestStillRenders) {
    // A renderer that stops after two pages until it is told page 1 has been picked up:
    // the conversion only ends if pages are handed on while the tool still runs.
    const std::string real = process::find_on_path("pdftoppm").value().string();
    // The script keeps its last two arguments as the PDF path and the output prefix and renders
    // pages 1 and 2. It then checks for the go file every 0.02 s and gives up after 500 tries,
    // about 10 s, before rendering pages 3 and 4. on_slide writes that file on page 1, so the run
    // only finishes if page 1 is reported while the script is still waiting. parallel is off so
    // this one script does all four pages.
    const fs::path go = root_->path() / "go";
    DeckRenderOptions options;
    options.parallel = false;
    options.executables = {
        tool("slow-renderer", "prev=; for a; do pdf=$prev; prev=$a; done\n"
                              "'" +
                                  real +
                                  "' -r 180 -f 1 -l 2 \"$pdf\" \"$prev\" || exit 1\n"
                                  "i=0; while [ ! -e '" +
                                  go.string() +
                                  "' ]; do i=$((i+1));\n"
                                  "  [ $i -gt 500 ] && { echo 'page 1 was not handed on' >&2; exit "
                                  "1; }; sleep 0.02; done\n"
                                  "exec '" +
                                  real + "' -r 180 -f 3 -l 4 \"$pdf\" \"$prev\"")};
    std::vector<std::size_t> order;
    // Indexed by 1-based page number, hence five entries for four pages.
    std::vector<std::string> reported(5);
    options.on_slide = [&](std::size_t page, const std::string& png) {
        order.push_back(page);
        if (page < reported.size())
            reported[page] = png;
        if (page == 1)
            std::ofstream(go) << "go";
    };
    auto images = render_pdf_slides(deck_fixture::make_pdf(4), options);
    ASSERT_TRUE(images) << images.error();
    ASSERT_EQ(images->size(), 4u);
    // Pages arrive in order, and each reported PNG equals the one returned for that page.
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 3, 4}));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(reported[i + 1], (*images)[i]) << "page " << i + 1;
    EXPECT_TRUE(tmp_is_empty());
}

// The two halves may report their pages interleaved, so the order is sorted before checking that
// each of the seven pages was reported exactly once.
TEST_F(DeckTest, ParallelHalvesReportEveryPageOnce) {
    DeckRenderOptions options;
    std::vector<std::size_t> order;
    std::size_t count = 0;
    options.on_page_count = [&](std::size_t n) { count = n; };
    options.on_slide = [&](std::size_t page, const std::string&) { order.push_back(page); };
    auto images = render_pdf_slides(deck_fixture::make_pdf(7), options);
    ASSERT_TRUE(images) << images.error();
    EXPECT_EQ(count, 7u);
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(DeckTest, PagelessPdfIsRefusedByTheTool) {
    // make_pdf(0) has no pages. The failure comes from the tool, and its message must mention a
    // page.
    auto images = render_pdf_slides(deck_fixture::make_pdf(0));
    ASSERT_FALSE(images);
    EXPECT_NE(images.error().find("page"), std::string::npos) << images.error();
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(DeckTest, NoPngOutputGivesNoSlideImagesMessage) {
    // A renderer that succeeds but leaves only files of another kind.
    DeckRenderOptions options;
    // The loop leaves last set to the final argument, the output prefix. The script writes a .txt
    // file there and exits 0.
    options.executables = {tool("quiet-renderer", "for last; do :; done\n: > \"$last-1.txt\"")};
    auto images = render_pdf_slides(deck_fixture::make_pdf(2), options);
    ASSERT_FALSE(images);
    EXPECT_EQ(images.error(), "The PDF did not produce any slide images.");
    EXPECT_TRUE(tmp_is_empty());
}

// The loop runs twice, each time with a different unusable first candidate. Each time the second
// candidate, pdftoppm found on PATH, renders all three pages, and the first candidate's failure
// leaves nothing under TMPDIR.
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
    // The script fails when its arguments contain -e, the tool's even-pages option, and otherwise
    // hands them all to the real tool. With two pages, the even-page run fails, and its stderr
    // line becomes the whole error even though the odd page rendered.
    options.executables = {
        tool("half-broken", "case \"$*\" in *' -e '*) echo 'page 2 broke' >&2; exit 1;; esac\n"
                            "exec '" +
                                real + "' \"$@\"")};
    auto images = render_pdf_slides(deck_fixture::make_pdf(2), options);
    ASSERT_FALSE(images);
    EXPECT_EQ(images.error(), "page 2 broke");
    EXPECT_TRUE(tmp_is_empty());
}

// The message always comes from the last executable tried. One that cannot start gives the OS
// error text, and a silent failure gives its path in a fixed sentence. Stderr output is trimmed,
// and the stray byte comes back as the bytes shown. Each case is run both in parallel and single.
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
    // With PATH cut down to bin_, the bare name pdftoppm resolves to nothing.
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

// The key is the digits after the last hyphen. No hyphen, nothing after it, or any non-digit gives
// ~0ull, so such names sort last. The last check shows the order is numeric: slide-9 sorts before
// slide-10, where text order would put slide-10 first.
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
