#include "commands/arguments.hpp"

#include "core/digest.hpp"
#include "core/files.hpp"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace lumivane::cmd {

ByteSource source_from_fd(int fd) {
    return [fd](char* buffer, std::size_t n) -> std::size_t {
        while (true) {
            ssize_t r = ::read(fd, buffer, n);
            if (r >= 0)
                return std::size_t(r);
            if (errno != EINTR)
                return 0;
        }
    };
}

ByteSource source_from_text(std::string_view text) {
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

    int peek() {
        if (pos_ == len_ && !fill())
            return -1;
        return static_cast<unsigned char>(data_[pos_]);
    }
    int get() {
        int c = peek();
        if (c >= 0)
            ++pos_, ++offset_;
        return c;
    }
    void skip_ws() {
        while (true) {
            int c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                return;
            get();
        }
    }
    std::size_t offset() const { return offset_; }
    // Whether the last raw_value failed for nesting deeper than the parser accepts.
    bool too_deep() const { return too_deep_; }

    // The buffered run of bytes not yet consumed (refilling when empty).
    std::string_view window() {
        if (pos_ == len_ && !fill())
            return {};
        return {data_ + pos_, len_ - pos_};
    }
    void consume(std::size_t n) { pos_ += n, offset_ += n; }

    // Appends one raw JSON value's text (string, object, array or literal) to out.
    bool raw_value(std::string& out) {
        int c = peek();
        if (c == '"')
            return raw_string(out);
        if (c == '{' || c == '[') {
            std::size_t depth = 0;
            while (true) {
                c = peek();
                if (c < 0)
                    return false;
                if (c == '"') {
                    if (!raw_string(out))
                        return false;
                    continue;
                }
                out.push_back(char(get()));
                if (c == '{' || c == '[') {
                    // The parser would refuse it anyway; stop before holding all of it.
                    if (++depth > jsonio::kMaxDepth) {
                        too_deep_ = true;
                        return false;
                    }
                } else if (c == '}' || c == ']') {
                    if (--depth == 0)
                        return true;
                }
            }
        }
        bool any = false;
        while ((c = peek()) >= 0 && c != ',' && c != '}' && c != ']' && c != ' ' && c != '\t' &&
               c != '\n' && c != '\r') {
            out.push_back(char(get()));
            any = true;
        }
        return any;
    }

    bool raw_string(std::string& out) {
        if (get() != '"')
            return false;
        out.push_back('"');
        while (true) {
            auto w = window();
            if (w.empty())
                return false;
            std::size_t i = 0;
            for (; i < w.size(); ++i) {
                if (w[i] == '"' || w[i] == '\\')
                    break;
            }
            out.append(w.substr(0, i));
            consume(i);
            if (i == w.size())
                continue;
            int c = get();
            out.push_back(char(c));
            if (c == '"')
                return true;
            int e = get(); // the escaped character
            if (e < 0)
                return false;
            out.push_back(char(e));
        }
    }

  private:
    bool fill() {
        if (!source_)
            return false;
        if (buffer_.empty())
            buffer_.resize(256 << 10);
        pos_ = 0;
        len_ = (*source_)(buffer_.data(), buffer_.size());
        data_ = buffer_.data();
        return len_ > 0;
    }
    const ByteSource* source_ = nullptr;
    std::vector<char> buffer_;
    const char* data_ = nullptr;
    std::size_t pos_ = 0, len_ = 0, offset_ = 0;
    bool too_deep_ = false;
};

// A take of hundreds of megabytes is written once into its buffer; large pages make
// that cost a few hundred page faults instead of tens of thousands.
void advise_huge_pages(std::string& buffer) {
    constexpr std::uintptr_t huge = 2u << 20;
    if (buffer.capacity() < 4 * huge)
        return;
    auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    auto end = begin + buffer.capacity();
    std::uintptr_t from = (begin + huge - 1) & ~(huge - 1), to = end & ~(huge - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// Where a byte argument's decoded bytes go: memory, or a spool file. Spooled bytes go
// out in pieces of a quarter megabyte (small enough to stay in the processor's cache),
// written by a thread of their own while the next piece is decoded, so reading,
// decoding and writing overlap.
class ByteOut {
  public:
    static constexpr std::size_t kPiece = 256 << 10;
    // The spool file is opened only when the first piece is ready, so an empty value
    // creates nothing; when it cannot be opened the bytes stay in memory.
    using Open = std::function<std::unique_ptr<files::SpoolFile>()>;
    explicit ByteOut(Open open = {}) : open_(std::move(open)) {}
    ByteOut(const ByteOut&) = delete;
    ByteOut& operator=(const ByteOut&) = delete;
    ~ByteOut() { stop_writer(); }

    std::string& buffer() { return buffer_; }
    // Hands a full piece (or, with `all`, whatever is left) to the writer.
    bool flush(bool all = false) {
        // Cheap when there is nothing to hand over: this runs for every byte of an array.
        if ((!file_ && !open_) || (!all && buffer_.size() < kPiece))
            return true;
        if (buffer_.empty())
            return ok();
        if (!file_) {
            file_ = std::exchange(open_, nullptr)();
            if (!file_)
                return true;
        }
        if (!writer_.joinable())
            writer_ = std::thread([this] { write_pieces(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !has_piece_; });
        if (!error_.empty())
            return false;
        std::swap(buffer_, piece_);
        buffer_.clear();
        has_piece_ = true;
        changed_.notify_all();
        return true;
    }
    bool finish() {
        bool flushed = flush(true);
        stop_writer();
        if (!flushed || !ok())
            return false;
        if (file_) {
            if (auto s = file_->finish(); !s)
                error_ = s.error();
        }
        return ok();
    }
    std::string error() {
        std::lock_guard lock(mutex_);
        return error_;
    }
    std::string take() { return std::move(buffer_); }
    // The spool file holding the bytes; null when they stayed in memory.
    std::unique_ptr<files::SpoolFile> take_file() { return std::move(file_); }

  private:
    bool ok() {
        std::lock_guard lock(mutex_);
        return error_.empty();
    }
    void write_pieces() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [this] { return has_piece_ || stopping_; });
            if (!has_piece_)
                return;
            lock.unlock();
            auto w = file_->append(piece_);
            lock.lock();
            if (!w && error_.empty())
                error_ = w.error();
            has_piece_ = false;
            changed_.notify_all();
        }
    }
    void stop_writer() {
        if (!writer_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }

    Open open_;
    std::unique_ptr<files::SpoolFile> file_;
    std::string buffer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string piece_; // being written
    bool has_piece_ = false;
    bool stopping_ = false;
    std::string error_;
    std::thread writer_;
};

// Whether the command keeps this byte argument in a spool file rather than in memory.
bool spools(const Command& command, std::string_view key) {
    for (const auto& spec : command.args)
        if (spec.key == key && spec.type == Type::Bytes && spec.spool)
            return true;
    return false;
}

std::string store_failure(ByteOut& out) {
    return "could not store the bytes: " + out.error();
}

// Decodes a Base64 string value as it streams past. The opening quote is consumed.
Status stream_base64(Reader& in, ByteOut& out, std::size_t size_hint, bool spooling) {
    if (!spooling && size_hint > in.offset()) {
        out.buffer().reserve((size_hint - in.offset()) / 4 * 3 + 3);
        advise_huge_pages(out.buffer());
    } else if (spooling) {
        out.buffer().reserve(ByteOut::kPiece + ByteOut::kPiece / 2);
    }
    digest::Base64Decoder decoder;
    while (true) {
        auto w = in.window();
        if (w.empty())
            return fail("unterminated string");
        // Text already in memory arrives as one window: take it a piece at a time.
        if (spooling)
            w = w.substr(0, ByteOut::kPiece);
        // The string runs to its closing quote or its first escape.
        const void* quote = std::memchr(w.data(), '"', w.size());
        std::size_t i = quote ? std::size_t(static_cast<const char*>(quote) - w.data()) : w.size();
        if (const void* escape = std::memchr(w.data(), '\\', i))
            i = std::size_t(static_cast<const char*>(escape) - w.data());
        if (!decoder.feed(w.substr(0, i), out.buffer()))
            return fail("invalid Base64 byte string");
        if (!out.flush())
            return fail(store_failure(out));
        in.consume(i);
        if (i == w.size())
            continue;
        if (in.get() == '"') {
            if (!decoder.finish())
                return fail("invalid Base64 byte string");
            return {};
        }
        // "\/" is the only escape a Base64 text may carry.
        if (in.get() != '/' || !decoder.feed("/", out.buffer()))
            return fail("invalid Base64 byte string");
    }
}

constexpr std::string_view kNotByteList = "invalid type: expected a list of bytes (integers 0-255)";

// Decodes a JSON array of byte values as it streams past. A value that is not a byte
// fails with the argument's type error.
Status stream_byte_array(Reader& in, ByteOut& out) {
    const auto not_a_byte = [] { return fail(std::string(kNotByteList)); };
    in.get(); // '['
    in.skip_ws();
    if (in.peek() == ']') {
        in.get();
        return {};
    }
    std::string& buffer = out.buffer();
    while (true) {
        // The common case, "12,255,0,...", straight from the buffered text while whole
        // values are in sight; anything else (spaces, the end of the buffer, a bad value)
        // goes the careful way below.
        {
            std::string_view w = in.window();
            std::size_t i = 0;
            while (w.size() - i >= 5) {
                unsigned value = unsigned(w[i]) - '0';
                if (value > 9)
                    break;
                std::size_t j = i + 1;
                for (unsigned d; j < i + 4 && (d = unsigned(w[j]) - '0') <= 9; ++j)
                    value = value * 10 + d;
                if (w[j] != ',' || value > 255 || j - i > 3)
                    break;
                buffer.push_back(char(value));
                i = j + 1;
            }
            in.consume(i);
            if (!out.flush())
                return fail(store_failure(out));
        }
        in.skip_ws();
        int c = in.peek();
        if (c < '0' || c > '9')
            return not_a_byte();
        unsigned value = 0;
        int digits = 0;
        while ((c = in.peek()) >= '0' && c <= '9') {
            value = value * 10 + unsigned(c - '0');
            in.get();
            if (++digits > 3)
                return not_a_byte();
        }
        if (value > 255 || c == '.' || c == 'e' || c == 'E')
            return not_a_byte();
        buffer.push_back(char(value));
        if (!out.flush())
            return fail(store_failure(out));
        in.skip_ws();
        c = in.get();
        if (c == ']')
            return {};
        if (c != ',')
            return not_a_byte();
    }
}

std::string at(const Reader& in) {
    return " at byte " + std::to_string(in.offset());
}

std::unexpected<ArgumentError> unreadable(std::string message) {
    return std::unexpected(ArgumentError{ArgumentError::Kind::Unreadable, std::move(message)});
}

ReadArguments read_from(const Command& command, Reader& in, std::size_t size_hint);

} // namespace

ReadArguments read_arguments(const Command& command, const ByteSource& source,
                             std::size_t size_hint) {
    Reader in(&source);
    return read_from(command, in, size_hint);
}

ReadArguments read_arguments(const Command& command, std::string_view text) {
    Reader in(text);
    return read_from(command, in, text.size());
}

namespace {

ReadArguments read_from(const Command& command, Reader& in, std::size_t size_hint) {
    RawArguments raw;
    in.skip_ws();
    if (in.peek() < 0)
        return raw; // no text: no arguments
    if (in.peek() != '{') {
        std::string text;
        while (in.peek() >= 0)
            text.push_back(char(in.get()));
        auto parsed = jsonio::parse(text);
        if (!parsed)
            return unreadable(parsed.error());
        raw.values = std::move(*parsed);
        return raw;
    }
    in.get();
    in.skip_ws();
    jsonio::ObjectBuilder values; // many keys must not cost a search of all the others each
    if (in.peek() == '}') {
        in.get();
    } else {
        while (true) {
            in.skip_ws();
            std::string key_text;
            if (in.peek() != '"' || !in.raw_string(key_text))
                return unreadable("expected an object key" + at(in));
            auto key = jsonio::parse(key_text);
            if (!key)
                return unreadable(key.error());
            in.skip_ws();
            if (in.get() != ':')
                return unreadable("expected ':'" + at(in));
            in.skip_ws();
            const std::string name = key->get<std::string>();
            const Arg* byte_spec = nullptr;
            for (const auto& spec : command.args)
                if (spec.key == name && spec.type == Type::Bytes)
                    byte_spec = &spec;
            int c = in.peek();
            if (byte_spec && (c == '"' || c == '[')) {
                const bool spooling = spools(command, name);
                ByteOut out(spooling ? ByteOut::Open(
                                           [&command, &name] { return open_spool(command, name); })
                                     : ByteOut::Open());
                Status read = c == '"' ? (in.get(), stream_base64(in, out, size_hint, spooling))
                                       : stream_byte_array(in, out);
                if (read && !out.finish())
                    read = fail(store_failure(out));
                if (!read)
                    return std::unexpected(ArgumentError{
                        ArgumentError::Kind::Invalid, "invalid args `" + name + "` for command `" +
                                                          command.name + "`: " + read.error()});
                values.erase(name);
                raw.bytes.erase(name);
                raw.spooled.erase(name);
                if (auto file = out.take_file())
                    raw.spooled[name] = std::move(file);
                else
                    raw.bytes[name] = out.take();
            } else {
                std::string text;
                if (!in.raw_value(text))
                    return unreadable(in.too_deep()
                                          ? "JSON text nests deeper than " +
                                                std::to_string(jsonio::kMaxDepth) + " levels"
                                          : "expected a value" + at(in));
                auto value = jsonio::parse(text);
                if (!value)
                    return unreadable(value.error());
                raw.bytes.erase(name);
                raw.spooled.erase(name);
                values.set(name, std::move(*value));
            }
            in.skip_ws();
            c = in.get();
            if (c == '}')
                break;
            if (c != ',')
                return unreadable("expected ',' or '}'" + at(in));
        }
    }
    in.skip_ws();
    if (in.peek() >= 0)
        return unreadable("unexpected text after the arguments" + at(in));
    raw.values = values.take();
    return raw;
}

} // namespace

} // namespace lumivane::cmd
