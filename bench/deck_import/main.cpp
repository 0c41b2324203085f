// The phone remote while a deck converts, and a phone polling an unchanged state.
//
//   bench_deck_import [pages=60] [words=50000]
//
// 1. A prompt of `words` words (the state document a phone polls), then ten polls of the
//    unchanged state: bytes on the wire per poll without a validator (the plain answer)
//    and with one (If-None-Match, answered 304).
// 2. A `pages`-page deck (the deck_render bench's slides) is uploaded to the server's own
//    import while a phone polls "/state" back to back; prints the latency of every poll
//    made during the conversion (p50, p99, max), the import's wall time and, side by
//    side, one plain `pdftoppm -png -r 180` run over the same file.
#include "remote/startup.hpp"
#include "remote/support.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace lumivane;
using namespace lumivane::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Builds the content stream of one 720x540 slide: 180 thin strips at x=0..716 whose red rises with
// x and whose green cycles 0.3, 0.5, 0.7 with the index, forty dark bars, a title and eight lines
// of body text. It matches deck_render's slides, so both benches convert comparable decks.
std::string slide_content(int index) {
    std::string c;
    for (int x = 0; x < 720; x += 4) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.3f %.3f 0.9 rg %d 380 4 160 re f\n", x / 720.0,
                      0.3 + 0.2 * (index % 3), x);
        c += buf;
    }
    for (int i = 0; i < 40; ++i) {
        char buf[96];
        // Bar i sits in the column at x=60 or 360 by its parity, drops 14 points every two bars
        // from y=340, and gets a width between 120 and 259. For example, i=3 on slide 0 gives
        // x=360, y=326 and width 120+111=231.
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

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nearest-rank percentile on a sorted copy: the index is p*(n-1) rounded, clamped to the last
// element, and no samples give 0. With 101 samples, p=0.99 gives 99.5, which picks index 99.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

// Non-numeric or negative arguments come out of atoi as 0 or less and are raised to 1, so both
// counts are at least 1.
int main(int argc, char** argv) {
    const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int words = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50000;

    ServerHarness h;
    // Installs remote::default_deck_converter() as the harness's converter, which the /deck upload
    // in part 2 goes through.
    h.convert_reporting = remote::default_deck_converter();
    remote::PromptUpdate prompt;
    const int per_page = 250;
    // Splits the prompt into pages of 250 words, the last one shorter when words is not a multiple
    // of 250, and every twelfth word ends a line. 50000 words gives 200 pages, each with one notes
    // string.
    for (int w = 0; w < words; w += per_page) {
        std::string text;
        for (int i = 0; i < per_page && w + i < words; ++i)
            text += (i % 12 == 11) ? "presenter\n" : "presenter ";
        prompt.pages.push_back(text);
        prompt.notes.push_back("Notes for this part of the talk.");
    }
    // A failed push ends the run with status 1 before any poll is made.
    if (!h.state.update_prompt(prompt)) {
        std::fprintf(stderr, "could not push the prompt\n");
        return 1;
    }
    const std::string route = h.prefix() + "/state";

    // 1. Unchanged state, ten polls each way.
    std::size_t plain_bytes = 0, validated_bytes = 0;
    // tag starts empty, so the first validated poll sends the quoted "0" and expects a full
    // answer. Each later poll sends the ETag of the answer before it.
    std::string tag;
    for (int i = 0; i < 10; ++i)
        plain_bytes += h.ask(get(route)).size();
    for (int i = 0; i < 10; ++i) {
        std::string raw =
            h.ask(get(route, "If-None-Match: " + (tag.empty() ? "\"0\"" : tag) + "\r\n"));
        validated_bytes += raw.size();
        // The tag is taken from every answer, 304s included, so each poll sends the validator from
        // the latest answer.
        tag = parse_answer(raw).headers["ETag"];
    }
    std::printf("phone polling an unchanged state (%d words, %zu pages), bytes per poll:\n", words,
                prompt.pages.size());
    // Both figures are averages over ten polls, so the validated one blends one full answer with
    // nine 304 answers.
    std::printf("  plain GET /state           : %9.0f\n", double(plain_bytes) / 10.0);
    std::printf("  with If-None-Match (304)   : %9.0f  (first poll full, nine answered 304)\n",
                double(validated_bytes) / 10.0);

    // 2. Conversion with a phone polling.
    std::vector<PdfPage> list;
    for (int i = 0; i < pages; ++i)
        list.push_back({720, 540, slide_content(i)});
    const std::string pdf = pdf_document(list, true);
    auto work = files::TempDir::create("lumivane-bench-import-");
    if (!work) {
        std::fprintf(stderr, "%s\n", work.error().c_str());
        return 1;
    }
    const fs::path pdf_path = work->path() / "deck.pdf";
    if (!files::write_atomic(pdf_path, pdf)) {
        std::fprintf(stderr, "could not write the deck\n");
        return 1;
    }
    // The pdftoppm anchor runs before the phone thread starts, so no polling competes with it.
    auto plain_start = Clock::now();
    auto plain = process::run(
        {"pdftoppm", "-png", "-r", "180", pdf_path.string(), (work->path() / "plain").string()});
    const double plain_ms = ms_since(plain_start);
    if (!plain || !plain->success()) {
        std::fprintf(stderr, "plain pdftoppm failed\n");
        return 1;
    }

    // converting is the only stop signal. latencies and failed_polls are written only by the phone
    // thread, and main reads them only after join(), which orders those writes before the reads.
    std::atomic<bool> converting{true};
    std::vector<double> latencies;
    std::size_t failed_polls = 0;
    std::thread phone([&] {
        while (converting.load()) {
            auto start = Clock::now();
            HttpAnswer a = parse_answer(h.ask(get(route)));
            // A poll whose answer arrives after the flag was cleared is dropped, so the figures
            // cover only polls answered during the conversion.
            if (!converting.load())
                break;
            // Any status other than exactly "HTTP/1.1 200 OK" counts as failed, but its latency is
            // still recorded.
            if (a.status_line != "HTTP/1.1 200 OK")
                ++failed_polls;
            latencies.push_back(ms_since(start));
            // The 20 ms pause is outside the measured span, because start is taken fresh for each
            // poll.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto start = Clock::now();
    int upload = connect_loopback(h.port());
    send_all(upload, post(h.prefix() + "/deck", pdf, "X-File-Name: bench.pdf\r\n"));
    HttpAnswer answer = parse_answer(read_to_end(upload, 600000));
    ::close(upload);
    const double import_ms = ms_since(start);
    // Cleared only after the upload's answer has been read and timed, so polling spans the whole
    // import.
    converting.store(false);
    phone.join();
    double load[1] = {0};
    // If getloadavg fails, load keeps its initial 0 and 0.00 is printed.
    getloadavg(load, 1);
    std::printf("%d-page deck uploaded while a phone polls /state every 20 ms:\n", pages);
    std::printf("  upload answer              : %s %s\n", answer.status_line.c_str(),
                answer.body.c_str());
    std::printf("  import wall time           : %9.1f ms\n", import_ms);
    std::printf("  plain pdftoppm -png run    : %9.1f ms  (anchor)\n", plain_ms);
    // Below 1 means the import beat the plain run, so 0.60 asks for the import to take at most 60%
    // of the anchor's time.
    std::printf("  ratio                      : %9.2f x  (goal: at most 0.60 x)\n",
                import_ms / plain_ms);
    std::printf("  /state polls during import : %zu (failed %zu)\n", latencies.size(),
                failed_polls);
    std::printf("  /state latency             : p50 %.2f ms, p99 %.2f ms, max %.2f ms  (goal: p99 "
                "at most 50 ms)\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99),
                latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
    std::printf("  load average (1 min)       : %.2f\n", load[0]);
    // The exit status depends only on the upload's answer, so missing the latency or ratio goals
    // does not fail the run.
    return answer.status_line == "HTTP/1.1 200 OK" ? 0 : 1;
}
