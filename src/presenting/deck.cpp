#include "presenting/deck.hpp"

#include "core/files.hpp"
#include "core/process.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>

namespace lumivane::presenting {

namespace fs = std::filesystem;

namespace {

constexpr const char* kResolution = "180";

// Removes the working folder whatever happens to the conversion.
struct WorkDir {
    fs::path path;
    ~WorkDir() {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

Result<fs::path> make_work_dir() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return fail("Could not prepare PDF render directory: " + ec.message());
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    fs::path dir =
        base / ("lumivane-deck-" + std::to_string(::getpid()) + "-" + std::to_string(millis));
    fs::create_directories(base, ec);
    // Private and freshly made: never reuse a folder someone else prepared under that name.
    if (::mkdir(dir.c_str(), 0700) != 0)
        return fail("Could not prepare PDF render directory: " + files::os_error(errno));
    return dir;
}

std::string failure_text(const process::Output& out, const std::string& exe) {
    std::string text = out.error_text();
    return text.empty() ? exe + " could not render the PDF." : text;
}

std::size_t count_png(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".png")
            ++n;
    return n;
}

void clear_outputs(const fs::path& dir, const fs::path& keep) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path() != keep)
            fs::remove_all(entry.path(), ec);
}

std::vector<std::string> render_args(const std::string& exe, const fs::path& pdf,
                                     const fs::path& prefix, const char* pages) {
    std::vector<std::string> argv = {exe, "-png", "-r", kResolution};
    if (pages)
        argv.push_back(pages);
    argv.push_back(pdf.string());
    argv.push_back(prefix.string());
    return argv;
}

// One attempt with one executable.
Status render_with(const std::string& exe, const fs::path& dir, const fs::path& pdf,
                   bool parallel) {
    const fs::path prefix = dir / "slide";
    if (!parallel) {
        auto out = process::run(render_args(exe, pdf, prefix, nullptr));
        if (!out)
            return fail("Could not run " + exe + ": " + out.error());
        if (!out->success())
            return fail(failure_text(*out, exe));
        return {};
    }
    // Odd pages in one process, even pages in another: pdftoppm names the files the
    // same way as for a full run (page number padded to the width of the page count).
    auto odd = process::Child::start(render_args(exe, pdf, prefix, "-o"));
    if (!odd)
        return fail("Could not run " + exe + ": " + odd.error());
    auto even = process::Child::start(render_args(exe, pdf, prefix, "-e"));
    if (!even)
        return fail("Could not run " + exe + ": " + even.error());
    std::optional<process::Output> odd_out, even_out;
    while (!odd_out || !even_out) {
        if (!odd_out)
            odd_out = odd->try_wait();
        if (!even_out)
            even_out = even->try_wait();
        if (!odd_out || !even_out)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!odd_out->success())
        return fail(failure_text(*odd_out, exe));
    // A one-page deck has no even page, which the tool reports as a usage failure
    // (exit status 99); any other failure of the even half is a real one.
    const bool no_even_page = even_out->exit_code == 99 && count_png(dir) == 1;
    if (!even_out->success() && !no_even_page)
        return fail(failure_text(*even_out, exe));
    return {};
}

} // namespace

unsigned long long slide_sort_key(std::string_view stem) {
    constexpr auto last = std::numeric_limits<unsigned long long>::max();
    auto dash = stem.rfind('-');
    if (dash == std::string_view::npos)
        return last;
    std::string_view digits = stem.substr(dash + 1);
    if (digits.empty())
        return last;
    unsigned long long key = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), key);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return last;
    return key;
}

Result<std::vector<std::string>> render_pdf_slides(std::string_view pdf_bytes) {
    return render_pdf_slides(pdf_bytes, DeckRenderOptions{});
}

Result<std::vector<std::string>> render_pdf_slides(std::string_view pdf_bytes,
                                                   const DeckRenderOptions& options) {
    auto made = make_work_dir();
    if (!made)
        return fail(made.error());
    WorkDir work{*made};

    const fs::path pdf = work.path / "deck.pdf";
    auto created = files::create_exclusive(pdf, pdf_bytes);
    if (!created)
        return fail("Could not save uploaded PDF: " + created.error());
    if (!*created)
        return fail("Could not save uploaded PDF: " + files::os_error(EEXIST));

    std::string last_error = "pdftoppm could not render the PDF.";
    bool rendered = false;
    for (std::size_t i = 0; i < options.executables.size() && !rendered; ++i) {
        if (i > 0)
            clear_outputs(work.path, pdf);
        auto status = render_with(options.executables[i], work.path, pdf, options.parallel);
        if (status)
            rendered = true;
        else
            last_error = status.error();
    }
    if (!rendered)
        return fail(last_error);

    struct Slide {
        unsigned long long key;
        fs::path path;
    };
    std::vector<Slide> slides;
    std::error_code ec;
    fs::directory_iterator it(work.path, ec);
    if (ec)
        return fail("Could not read rendered slides: " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail("Could not read rendered slides: " + ec.message());
        const fs::path& p = it->path();
        if (p.extension() != ".png")
            continue;
        slides.push_back({slide_sort_key(p.stem().string()), p});
    }
    std::stable_sort(slides.begin(), slides.end(),
                     [](const Slide& a, const Slide& b) { return a.key < b.key; });

    std::vector<std::string> images;
    images.reserve(slides.size());
    for (const auto& slide : slides) {
        auto bytes = files::read(slide.path);
        if (!bytes)
            return fail("Could not read rendered slide: " + bytes.error());
        images.push_back(std::move(*bytes));
    }
    if (images.empty())
        return fail("The PDF did not produce any slide images.");
    return images;
}

} // namespace lumivane::presenting
