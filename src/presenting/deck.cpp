#include "presenting/deck.hpp"

#include "core/files.hpp"
#include "core/process.hpp"
#include "presenting/png.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <thread>

namespace lumivane::presenting {

namespace fs = std::filesystem;

namespace {

constexpr const char* kResolution = "180";
constexpr int kBackgroundNice = 10;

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
    std::string text = decisive_line(out.error_text());
    return text.empty() ? exe + " could not render the PDF." : text;
}

void clear_outputs(const fs::path& dir, const fs::path& keep) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path() != keep)
            fs::remove_all(entry.path(), ec);
}

// The renderer writes raw pixels (PPM): it is several times faster than its own PNG
// output, and the pages are encoded here, each as soon as it is complete.
std::vector<std::string> render_args(const std::string& exe, const fs::path& pdf,
                                     const fs::path& prefix, const char* pages) {
    std::vector<std::string> argv = {exe, "-r", kResolution};
    if (pages)
        argv.push_back(pages);
    argv.push_back(pdf.string());
    argv.push_back(prefix.string());
    return argv;
}

// pdfinfo beside the renderer (or on the search path when the renderer is named bare).
std::string info_tool(const std::string& exe) {
    fs::path p(exe);
    return p.has_parent_path() ? (p.parent_path() / "pdfinfo").string() : "pdfinfo";
}

std::optional<std::size_t> page_count_from_info(std::string_view info) {
    std::size_t pos = 0;
    while (pos < info.size()) {
        auto nl = info.find('\n', pos);
        std::string_view line = info.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        if (line.starts_with("Pages:")) {
            line.remove_prefix(6);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            std::size_t n = 0;
            auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
            if (ec == std::errc() && end != line.data())
                return n;
            return std::nullopt;
        }
        if (nl == std::string_view::npos)
            break;
        pos = nl + 1;
    }
    return std::nullopt;
}

// One renderer process and the pages it writes: first, first + step, ...
struct Half {
    process::Child child;
    std::optional<process::Output> out;
    unsigned long long parity; // key % step of its pages
};

// One attempt with one executable. Pages are read, encoded and reported as they finish;
// `slides` collects them by page number.
Status render_with(const std::string& exe, const fs::path& dir, const fs::path& pdf,
                   const DeckRenderOptions& options,
                   std::map<unsigned long long, std::string>& slides) {
    const fs::path prefix = dir / "slide";
    const unsigned long long step = options.parallel ? 2 : 1;
    std::vector<Half> halves;
    // Odd pages in one process, even pages in another: the tool names the files the
    // same way as for a full run (page number padded to the width of the page count).
    const std::vector<const char*> ranges =
        options.parallel ? std::vector<const char*>{"-o", "-e"} : std::vector<const char*>{nullptr};
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        auto child = process::Child::start(render_args(exe, pdf, prefix, ranges[i]));
        if (!child)
            return fail("Could not run " + exe + ": " + child.error());
        if (options.background)
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(child->pid()), kBackgroundNice);
        halves.push_back({std::move(*child), std::nullopt, (i + 1) % step});
    }
    std::optional<process::Child> info;
    if (options.on_page_count) {
        if (auto started = process::Child::start({info_tool(exe), pdf.string()}))
            info.emplace(std::move(*started));
    }

    std::set<unsigned long long> done;
    bool counted = false;
    Status failed;
    while (true) {
        bool all_ended = true;
        for (auto& half : halves) {
            if (!half.out)
                half.out = half.child.try_wait();
            all_ended = all_ended && half.out.has_value();
        }
        if (info) {
            if (auto out = info->try_wait()) {
                if (out->success())
                    if (auto n = page_count_from_info(out->out)) {
                        options.on_page_count(*n);
                        counted = true;
                    }
                info.reset();
            }
        }
        // A page is complete once its process has moved on to its next page or ended.
        std::map<unsigned long long, fs::path> present;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.path().extension() == ".ppm")
                present.emplace(slide_sort_key(entry.path().stem().string()), entry.path());
        for (const auto& [key, path] : present) {
            if (done.count(key) || key == std::numeric_limits<unsigned long long>::max())
                continue;
            const Half& half = halves[halves.size() == 1 ? 0 : (key % 2 == 1 ? 0 : 1)];
            if (!half.out && !present.count(key + step))
                continue;
            if (half.out && !half.out->success())
                continue;
            done.insert(key);
            auto raw = files::read(path);
            fs::remove(path, ec);
            if (!raw) {
                if (failed)
                    failed = fail("Could not read rendered slide: " + raw.error());
                continue;
            }
            auto png = png_from_ppm(*raw);
            if (!png) {
                if (failed)
                    failed = fail("Could not read rendered slide: " + png.error());
                continue;
            }
            if (options.on_slide)
                options.on_slide(std::size_t(key), *png);
            slides.emplace(key, std::move(*png));
        }
        if (all_ended)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }

    const process::Output& first = *halves[0].out;
    if (!first.success())
        return fail(failure_text(first, exe));
    if (halves.size() > 1) {
        const process::Output& second = *halves[1].out;
        // A one-page deck has no even page, which the tool reports as a usage failure
        // (exit status 99); any other failure of the even half is a real one.
        const bool no_even_page = second.exit_code == 99 && slides.size() == 1;
        if (!second.success() && !no_even_page)
            return fail(failure_text(second, exe));
    }
    // A deck rendered before its count could be read ahead: the count is now plain.
    if (failed && !counted && options.on_page_count)
        options.on_page_count(slides.size());
    return failed;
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
    // A PDF starts with "%PDF-" within its first 1024 bytes; anything else (a text file
    // or an image given a .pdf name) is refused before the tool says something cryptic.
    if (pdf_bytes.substr(0, 1024).find("%PDF-") == std::string_view::npos)
        return fail("The file is not a PDF.");
    WorkDir work{TRY(make_work_dir())};

    const fs::path pdf = work.path / "deck.pdf";
    auto created = files::create_exclusive(pdf, pdf_bytes);
    if (!created)
        return fail("Could not save uploaded PDF: " + created.error());
    if (!*created)
        return fail("Could not save uploaded PDF: " + files::os_error(EEXIST));

    std::string last_error = "pdftoppm could not render the PDF.";
    std::map<unsigned long long, std::string> slides;
    bool rendered = false;
    for (std::size_t i = 0; i < options.executables.size() && !rendered; ++i) {
        if (i > 0)
            clear_outputs(work.path, pdf);
        slides.clear();
        auto status = render_with(options.executables[i], work.path, pdf, options, slides);
        if (status)
            rendered = true;
        else
            last_error = status.error();
    }
    if (!rendered)
        return fail(last_error);

    std::vector<std::string> images;
    images.reserve(slides.size());
    for (auto& [key, png] : slides)
        images.push_back(std::move(png));
    if (images.empty())
        return fail("The PDF did not produce any slide images.");
    return images;
}

std::string decisive_line(std::string_view text) {
    std::string_view last_error, last_line;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.empty()) {
            last_line = line;
            if (line.find("Error") != std::string_view::npos)
                last_error = line;
        }
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return std::string(last_error.empty() ? last_line : last_error);
}

} // namespace lumivane::presenting
