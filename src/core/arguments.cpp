/*
 * Streams a command's argument text through a Reader that either reads text in place or pulls 1
 * MiB chunks from a ByteSource. read_from walks the top-level object key by key. Keys the command
 * declares as Bytes are decoded straight from the stream, from a Base64 string or a byte array,
 * into RawArguments::bytes. Every other value is copied out as raw text and parsed alone, so no
 * tree of the whole text is built. Text that is not an object is parsed whole, and error offsets
 * count bytes consumed from the start.
 */
#include "core/arguments.hpp"

#include "core/digest.hpp"

#include <array>
#include <vector>
#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace lumivane::cmd {

// EINTR restarts the read; any other error ends the source as if input had ended.
ByteSource source_from_fd(int fd) {
    return [fd](char* buffer, std::size_t n) -> std::size_t {
        while (true) {
            ssize_t r = ::read(fd, buffer, n);
            if (r >= 0) return std::size_t(r);
            if (errno != EINTR) return 0;
        }
    };
}

ByteSource source_from_text(std::string_view text) {
    // The view is held, not copied, so the text must outlive the source; once `at` reaches the
    // end, every call returns 0.
    return [text, at = std::size_t(0)](char* buffer, std::size_t n) mutable -> std::size_t {
        std::size_t take = std::min(n, text.size() - at);
        std::copy_n(text.data() + at, take, buffer);
        at += take;
        return take;
    };
}

namespace {

class Reader {
  public:
    explicit Reader(const ByteSource* source) : source_(source) {}
    // Reads straight from text held elsewhere, without copying it.
    explicit Reader(std::string_view text) : data_(text.data()), len_(text.size()) {}

    // Bytes are returned as 0-255, so -1 can only mean end of input.
    int peek() {
        if (pos_ == len_ && !fill()) return -1;
        return static_cast<unsigned char>(data_[pos_]);
    }
    int get() {
        int c = peek();
        // offset_ keeps counting across refills, while pos_ restarts at 0 in each buffer.
        if (c >= 0) ++pos_, ++offset_;
        return c;
    }
    void skip_ws() {
        while (true) {
            int c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            get();
        }
    }
    std::size_t offset() const { return offset_; }

    // The buffered run of bytes not yet consumed (refilling when empty).
    std::string_view window() {
        if (pos_ == len_ && !fill()) return {};
        return {data_ + pos_, len_ - pos_};
    }
    void consume(std::size_t n) { pos_ += n, offset_ += n; }

    // Appends one raw JSON value's text (string, object, array or literal) to out.
    bool raw_value(std::string& out) {
        // Strings go through raw_string, so brackets inside them leave depth unchanged. Depth only
        // counts openers against closers; jsonio::parse checks the structure afterwards.
        int c = peek();
        if (c == '"') return raw_string(out);
        if (c == '{' || c == '[') {
            int depth = 0;
            while (true) {
                c = peek();
                if (c < 0) return false;
                if (c == '"') {
                    if (!raw_string(out)) return false;
                    continue;
                }
                out.push_back(char(get()));
                if (c == '{' || c == '[') ++depth;
                else if (c == '}' || c == ']') {
                    if (--depth == 0) return true;
                }
            }
        }
        // Numbers and literals run up to a delimiter or whitespace: `true,` yields "true". An
        // empty run means no value was there.
        bool any = false;
        while ((c = peek()) >= 0 && c != ',' && c != '}' && c != ']' && c != ' ' && c != '\t' && c != '\n' &&
               c != '\r') {
            out.push_back(char(get()));
            any = true;
        }
        return any;
    }

    // Each window is copied up to the next quote or backslash in one step. After a backslash the
    // following byte is copied unchecked, so an escaped quote does not end the string; escapes
    // stay encoded for the parser.
    bool raw_string(std::string& out) {
        if (get() != '"') return false;
        out.push_back('"');
        while (true) {
            auto w = window();
            if (w.empty()) return false;
            std::size_t i = 0;
            for (; i < w.size(); ++i) {
                if (w[i] == '"' || w[i] == '\\') break;
            }
            out.append(w.substr(0, i));
            consume(i);
            if (i == w.size()) continue;
            int c = get();
            out.push_back(char(c));
            if (c == '"') return true;
            int e = get(); // the escaped character
            if (e < 0) return false;
            out.push_back(char(e));
        }
    }

  private:
    // A text-backed Reader has no source, so reaching len_ ends its input. The buffer is allocated
    // on the first fill and reused after that.
    bool fill() {
        if (!source_) return false;
        if (buffer_.empty()) buffer_.resize(1 << 20);
        pos_ = 0;
        len_ = (*source_)(buffer_.data(), buffer_.size());
        data_ = buffer_.data();
        return len_ > 0;
    }
    const ByteSource* source_ = nullptr;
    std::vector<char> buffer_;
    const char* data_ = nullptr;
    std::size_t pos_ = 0, len_ = 0, offset_ = 0;
};

// A take of hundreds of megabytes is written once into its buffer; large pages make
// that cost a few hundred page faults instead of tens of thousands.
void advise_huge_pages(std::string& buffer) {
    // Only the 2 MiB-aligned span inside the capacity is advised, and buffers under 8 MiB are
    // skipped. A 9 MiB buffer starting 1 MiB past a boundary advises the 8 MiB from the next
    // boundary to its end.
    constexpr std::uintptr_t huge = 2u << 20;
    if (buffer.capacity() < 4 * huge) return;
    auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    auto end = begin + buffer.capacity();
    std::uintptr_t from = (begin + huge - 1) & ~(huge - 1), to = end & ~(huge - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// Decodes a Base64 string value as it streams past. The opening quote is consumed.
Result<std::string> stream_base64(Reader& in, std::size_t size_hint) {
    std::string out;
    // size_hint is the whole text's length, so what remains after offset bounds the Base64 length;
    // each 4 characters give 3 bytes, plus 3 for a partial group. Hint 400 at offset 20 reserves
    // 380/4*3+3 = 288.
    if (size_hint > in.offset()) {
        out.reserve((size_hint - in.offset()) / 4 * 3 + 3);
        advise_huge_pages(out);
    }
    digest::Base64Decoder decoder;
    while (true) {
        auto w = in.window();
        if (w.empty()) return fail("unterminated string");
        std::size_t i = 0;
        while (i < w.size() && w[i] != '"' && w[i] != '\\') ++i;
        // Runs are fed to the decoder piece by piece, so a string split across refills decodes the
        // same as one in a single window.
        if (!decoder.feed(w.substr(0, i), out)) return fail("invalid Base64 byte string");
        in.consume(i);
        if (i == w.size()) continue;
        if (in.get() == '"') {
            if (!decoder.finish()) return fail("invalid Base64 byte string");
            return out;
        }
        // "\/" is the only escape a Base64 text may carry.
        if (in.get() != '/' || !decoder.feed("/", out)) return fail("invalid Base64 byte string");
    }
}

// Decodes a JSON array of byte values as it streams past; nullopt when the array holds
// anything else (the caller then reports the argument's type error).
Result<std::string> stream_byte_array(Reader& in) {
    // Only non-negative decimal integers of at most three digits pass, so value stays small before
    // the 255 check. 255 and 007 pass; 256, 0255, -1, 1.0 and 1e2 are refused.
    std::string out;
    in.get(); // '['
    in.skip_ws();
    if (in.peek() == ']') {
        in.get();
        return out;
    }
    while (true) {
        in.skip_ws();
        int c = in.peek();
        if (c < '0' || c > '9') return fail("not a byte");
        unsigned value = 0;
        int digits = 0;
        while ((c = in.peek()) >= '0' && c <= '9') {
            value = value * 10 + unsigned(c - '0');
            in.get();
            if (++digits > 3) return fail("not a byte");
        }
        if (value > 255 || c == '.' || c == 'e' || c == 'E') return fail("not a byte");
        out.push_back(char(value));
        in.skip_ws();
        c = in.get();
        if (c == ']') return out;
        if (c != ',') return fail("not a byte");
    }
}

// The offset counts bytes consumed so far, across every refill.
std::string at(const Reader& in) { return " at byte " + std::to_string(in.offset()); }

} // namespace

Result<RawArguments> read_from(const Command& command, Reader& in, std::size_t size_hint);

Result<RawArguments> read_arguments(const Command& command, const ByteSource& source,
                                    std::size_t size_hint) {
    Reader in(&source);
    return read_from(command, in, size_hint);
}

Result<RawArguments> read_arguments(const Command& command, std::string_view text) {
    Reader in(text);
    return read_from(command, in, text.size());
}

Result<RawArguments> read_from(const Command& command, Reader& in, std::size_t size_hint) {
    RawArguments raw;
    in.skip_ws();
    // Empty or whitespace-only text gives an empty values object.
    if (in.peek() < 0) return raw; // no text: no arguments
    // Text that is not an object is gathered whole and parsed, so read_args reports an array or
    // number as the wrong shape.
    if (in.peek() != '{') {
        std::string text;
        while (in.peek() >= 0) text.push_back(char(in.get()));
        auto parsed = jsonio::parse(text);
        if (!parsed) return fail(parsed.error());
        raw.values = std::move(*parsed);
        return raw;
    }
    in.get();
    in.skip_ws();
    if (in.peek() == '}') {
        in.get();
    } else {
        while (true) {
            in.skip_ws();
            std::string key_text;
            if (in.peek() != '"' || !in.raw_string(key_text)) return fail("expected an object key" + at(in));
            // The key goes through the JSON parser so escapes in it are decoded before it is
            // compared with specs.
            auto key = jsonio::parse(key_text);
            if (!key) return fail(key.error());
            in.skip_ws();
            if (in.get() != ':') return fail("expected ':'" + at(in));
            in.skip_ws();
            const std::string name = key->get<std::string>();
            // A key counts as bytes when any Bytes spec has that name.
            bool bytes = false;
            for (const auto& spec : command.args)
                if (spec.key == name && spec.type == Type::Bytes) bytes = true;
            int c = in.peek();
            // A Bytes key whose value is neither a string nor an array, such as null or an object,
            // is parsed as ordinary JSON. fits then reports its type, and {"$staged": id} stays
            // available to call.
            if (bytes && (c == '"' || c == '[')) {
                // For a string, the comma expression consumes the opening quote before
                // stream_base64 starts.
                Result<std::string> data = c == '"' ? (in.get(), stream_base64(in, size_hint)) : stream_byte_array(in);
                if (!data)
                    return fail("invalid args `" + name + "` for command `" + command.name + "`: " +
                                (c == '"' ? data.error()
                                          : std::string("invalid type: expected a list of bytes (integers 0-255)")));
                // If a key appears twice, the later value wins and the earlier one is erased from
                // the other map, so each key lives in only one of values and bytes.
                raw.values.erase(name);
                raw.bytes[name] = std::move(*data);
            } else {
                std::string text;
                if (!in.raw_value(text)) return fail("expected a value" + at(in));
                auto value = jsonio::parse(text);
                if (!value) return fail(value.error());
                raw.bytes.erase(name);
                raw.values[name] = std::move(*value);
            }
            in.skip_ws();
            c = in.get();
            if (c == '}') break;
            if (c != ',') return fail("expected ',' or '}'" + at(in));
        }
    }
    in.skip_ws();
    // Anything but whitespace after the closing brace is refused.
    if (in.peek() >= 0) return fail("unexpected text after the arguments" + at(in));
    return raw;
}

} // namespace lumivane::cmd
