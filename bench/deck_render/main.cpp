// Deck conversion: LumiVane's render_pdf_slides against one plain
// `pdftoppm -png -r 180` run over the same 12-page deck, side by side in one run.
//
//   bench_deck_render [rounds] [deck.pdf]
//
// Without a file it writes a 12-slide 4:3 deck with text, shapes and a gradient band.
#include "core/files.hpp"
#include "core/process.hpp"
#include "presenting/deck.hpp"
#include "support/pdf_writer.hpp"
#include "support/png_pixels.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace lumivane;

namespace {

// Only the band's green and the bar widths depend on index. Text uses font /F1 at 36 and 16
// points.
std::string slide_content(int index) {
    std::string c;
    // Background band made of thin strips (a coarse gradient).
    for (int x = 0; x < 720; x += 4) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.3f %.3f 0.9 rg %d 380 4 160 re f\n", x / 720.0,
                      0.3 + 0.2 * (index % 3), x);
        c += buf;
    }
    // Bullet rows and a chart of bars.
    for (int i = 0; i < 40; ++i) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "0.2 0.2 0.2 rg %d %d %d 8 re f\n", 60 + (i % 2) * 300,
                      340 - (i / 2) * 14, 120 + (i * 37 + index * 11) % 140);
        c += buf;
    }
    c += "BT /F1 36 Tf 60 470 Td (Quarterly review - slide " + std::to_string(index + 1) +
         ") Tj ET\n";
    for (int line = 0; line < 8; ++line)
        c += "BT /F1 16 Tf 60 " + std::to_string(60 + line * 20) +
             " Td (The quick brown fox jumps over the lazy dog, line " + std::to_string(line + 1) +
             ") Tj ET\n";
    return c;
}

// Every page is 720x540 points (4:3), so at 180 dpi each renders to 1800x1350 pixels (720/72*180
// by 540/72*180).
std::string make_deck(int pages) {
    std::vector<lumivane::test::PdfPage> list;
    for (int i = 0; i < pages; ++i)
        list.push_back({720, 540, slide_content(i)});
    return lumivane::test::pdf_document(list, true);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds used by finished child processes so far (or by this process).
double cpu_seconds(int who) {
    // RUSAGE_CHILDREN counts only children that have ended and been waited for, so a before/after
    // difference assigns CPU to the children reaped in between.
    rusage u{};
    getrusage(who, &u);
    // Seconds and microseconds are summed separately over user and system time. For example, 1 s
    // 600000 µs user plus 0 s 500000 µs system gives 1 + 1.1 = 2.1 s.
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double children_cpu() {
    return cpu_seconds(RUSAGE_CHILDREN);
}

// Compares decoded pixels, not PNG bytes, so output that differs only in encoding still matches.
// Pages are compared in order, and a count mismatch or any image that fails to decode gives false.
bool same_pixels(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = lumivane::test::png_pixels(a[i]), y = lumivane::test::png_pixels(b[i]);
        if (!x || !y || !(*x == *y))
            return false;
    }
    return true;
}

// Takes the middle value, or the mean of the two middle values for an even count: {3,1,4,2} sorts
// to 1,2,3,4 and gives 2.5. It is called only after every round has pushed one entry, and rounds
// is at least 1, so v is never empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto work = files::TempDir::create("lumivane-bench-deck-");
    if (!work) {
        std::fprintf(stderr, "%s\n", work.error().c_str());
        return 1;
    }
    std::string pdf;
    // A second argument made only of digits is a page count for the generated deck, and anything
    // else is a PDF path. For example, "30" builds 30 slides and "deck.pdf" reads that file.
    const bool page_count =
        argc > 2 && std::string(argv[2]).find_first_not_of("0123456789") == std::string::npos;
    if (argc > 2 && !page_count) {
        auto read = files::read(argv[2]);
        if (!read) {
            std::fprintf(stderr, "%s\n", read.error().c_str());
            return 1;
        }
        pdf = *read;
    } else {
        pdf = make_deck(page_count ? std::max(1, std::atoi(argv[2])) : 12);
    }
    // When DECK_PDF_OUT is set, a copy of the deck under test is written there, and a failed write
    // is ignored.
    if (const char* keep = std::getenv("DECK_PDF_OUT"))
        static_cast<void>(files::write_atomic(keep, pdf));
    fs::path pdf_path = work->path() / "deck.pdf";
    if (auto w = files::write_atomic(pdf_path, pdf); !w) {
        std::fprintf(stderr, "%s\n", w.error().c_str());
        return 1;
    }

    std::vector<double> plain_times, ours_times, plain_cpu, ours_cpu, ours_self;
    bool same = true;
    std::size_t pages = 0;
    for (int r = 0; r < rounds; ++r) {
        // Anchor: one plain pdftoppm run, files read back in name order.
        fs::path out = work->path() / ("plain-" + std::to_string(r));
        fs::create_directories(out);
        double cpu0 = children_cpu();
        auto start = std::chrono::steady_clock::now();
        // The timed span includes reading the PNGs back below, which matches the printed note that
        // render_pdf_slides includes reading every PNG.
        auto run = process::run(
            {"pdftoppm", "-png", "-r", "180", pdf_path.string(), (out / "slide").string()});
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(out))
            files.push_back(e.path());
        // Sorting by name puts the pages in order, and same_pixels compares by position.
        std::sort(files.begin(), files.end());
        std::vector<std::string> plain;
        for (const auto& f : files)
            plain.push_back(files::read(f).value_or(""));
        plain_times.push_back(seconds_since(start));
        plain_cpu.push_back(children_cpu() - cpu0);
        // Checked only after the timings are recorded. A failed run stops the bench before any
        // comparison.
        if (!run || !run->success()) {
            std::fprintf(stderr, "plain pdftoppm failed\n");
            return 1;
        }

        cpu0 = children_cpu();
        // render_pdf_slides's CPU is split in two: children_cpu covers processes it waits for, and
        // RUSAGE_SELF covers this process's own work, which is reported as PNG encoding.
        double self0 = cpu_seconds(RUSAGE_SELF);
        start = std::chrono::steady_clock::now();
        auto ours = presenting::render_pdf_slides(pdf);
        ours_times.push_back(seconds_since(start));
        ours_cpu.push_back(children_cpu() - cpu0);
        ours_self.push_back(cpu_seconds(RUSAGE_SELF) - self0);
        if (!ours) {
            std::fprintf(stderr, "render_pdf_slides: %s\n", ours.error().c_str());
            return 1;
        }
        // Once any round differs, same stays false for the rest of the run.
        same = same && same_pixels(*ours, plain);
        // The page count printed is the one from the last round.
        pages = ours->size();
        // Deleting each round's PNGs limits disk use to one round's output.
        fs::remove_all(out);
    }
    double plain_m = median(plain_times), ours_m = median(ours_times);
    std::printf("deck: %zu pages at 180 dpi, %d rounds, median wall time\n", pages, rounds);
    std::printf("  plain pdftoppm -png -r 180 : %7.1f ms  (anchor)\n", plain_m * 1000);
    std::printf("  render_pdf_slides          : %7.1f ms  (includes writing the PDF and reading "
                "every PNG)\n",
                ours_m * 1000);
    std::printf("  ratio                      : %7.2f x  (goal: at most 0.60 x)\n",
                ours_m / plain_m);
    std::printf(
        "  pdftoppm CPU time (median) : plain %.1f ms, ours %.1f ms (sum of both processes)\n",
        median(plain_cpu) * 1000, median(ours_cpu) * 1000);
    std::printf("  PNG encoding CPU (median)  : %.1f ms (this process)\n",
                median(ours_self) * 1000);
    double load[1] = {0};
    // The load is printed only when getloadavg returns the one sample asked for.
    if (getloadavg(load, 1) == 1)
        std::printf("  load average (1 min)       : %.2f\n", load[0]);
    std::printf("  same pixels, same order    : %s\n", same ? "yes" : "NO");
    // Exits with 1 when any round's pixels or page order differed from pdftoppm's.
    return same ? 0 : 1;
}
