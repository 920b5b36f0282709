// Micro-benchmarks of what every line of a manual passes through: line
// reading under this program's text-mode rules, text-mode writing, the
// formatted line writes of both passes, template expansion and number texts.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "folio.h"
#include "gfile.h"
#include "platform.h"

namespace {

// A megabyte of source for the reading benchmark; the writing benchmarks
// use a stream buffer's worth of lines, hot in the cache as a line that was
// just read is.
constexpr std::size_t sample_bytes = 1 << 20;
constexpr std::size_t line_sample_bytes = 16 << 10;

// Lines of 40 to 100 characters, the same on every run.
std::string sample_text(const char* line_end, std::size_t bytes = sample_bytes) {
    std::uint64_t s = 0x9E3779B97F4A7C15u;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    std::string text;
    while (text.size() < bytes) {
        std::size_t n = 40 + next() % 61;
        for (std::size_t i = 0; i < n; ++i)
            text += next() % 7 == 0 ? ' ' : static_cast<char>('a' + next() % 26);
        text += line_end;
    }
    return text;
}

// The sample's lines without their line ends, each zero-terminated.
std::vector<std::string> sample_lines() {
    std::string text = sample_text("\n", line_sample_bytes);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(text.substr(start, lf - start));
    return lines;
}

// A file holding TEXT for as long as the benchmark runs.
class scratch_file {
public:
    explicit scratch_file(const std::string& text) {
        char name[] = "/tmp/folio-micro-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0) return;
        path_ = name;
        ok_ = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
    }
    ~scratch_file() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;
    bool ok() const { return ok_; }
    const char* name() const { return path_.c_str(); }

private:
    std::string path_;
    bool ok_ = false;
};

bool open_output(benchmark::State& state, gfile& f, const char* mode) {
    if (!f.open("/dev/null", mode, platform::share_deny_none) ||
        f.set_buffer(nullptr, platform::full_buffering, io_buffer) != 0) {
        state.SkipWithError("cannot open /dev/null");
        return false;
    }
    return true;
}

// Pass 1's source reading: the whole sample through the 512-byte line
// buffer, with LF (0) or CR LF (1) line ends.
void read_unit(benchmark::State& state) {
    std::string text = sample_text(state.range(0) ? "\r\n" : "\n");
    scratch_file file(text);
    if (!file.ok()) {
        state.SkipWithError("cannot write the sample file");
        return;
    }
    char line[read_size];
    std::int64_t lines = 0;
    for (auto _ : state) {
        gfile f;
        if (!f.open(file.name(), "rt", platform::share_deny_none)) {
            state.SkipWithError("cannot open the sample file");
            return;
        }
        f.set_buffer(nullptr, platform::full_buffering, io_buffer);
        while (f.read_unit(line, read_size) >= 0) ++lines;
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["lines"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(read_unit)->ArgName("crlf")->Arg(0)->Arg(1);

// The manual's text-mode write: each line feed becomes CR LF.
void text_write(benchmark::State& state) {
    std::vector<std::string> lines = sample_lines();
    gfile f;
    if (!open_output(state, f, "wt")) return;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        for (std::string& l : lines) {
            l.push_back('\n');
            f.write(l.data(), l.size());
            bytes += static_cast<std::int64_t>(l.size());
            l.pop_back();
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(text_write);

// A text line with its left margin and line end, into an untranslated file
// (0) or a text-mode file (1).
void write_line(benchmark::State& state) {
    std::vector<std::string> lines = sample_lines();
    gfile f;
    if (!open_output(state, f, state.range(0) ? "wt" : "wb")) return;
    std::int64_t bytes = 0;
    for (auto _ : state)
        for (const std::string& l : lines) bytes += f.write_line(5, l.data(), l.size());
    state.SetBytesProcessed(bytes);
}
BENCHMARK(write_line)->ArgName("text")->Arg(0)->Arg(1);

// A piece of the contents as pass 2 copies it, a piece that ends in its
// line feed, text mode.
void write_piece(benchmark::State& state) {
    std::vector<std::string> lines = sample_lines();
    for (std::string& l : lines) l.push_back('\n');
    gfile f;
    if (!open_output(state, f, "wt")) return;
    std::int64_t bytes = 0;
    for (auto _ : state)
        for (const std::string& l : lines) bytes += f.write(l.data(), l.size());
    state.SetBytesProcessed(bytes);
}
BENCHMARK(write_piece);

// Header and footer lines as a real manual has them, expanded once per page.
const char* const templates[] = {
    "<chapter><right>Page <page>",
    "<center>- <page> -<right>Reference",
    "----------------------------------------------------------------------",
    "",
};

void expand_template(benchmark::State& state) {
    folio f;
    f.page_width = 80;
    f.left_margin = 5;
    f.right_margin = 5;
    f.page_number = "127";
    std::snprintf(f.chapter_title, sizeof f.chapter_title, "%s", "Configuration Files and Devices");
    const char* tmpl = templates[state.range(0)];
    std::string out;
    for (auto _ : state) {
        f.expand_template(out, tmpl);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(expand_template)->ArgName("template")->DenseRange(0, 3);

// One advance of a page number in each form, restarted now and then so that
// the texts stay as long as real page numbers (letters run A to Z).
void advance_number(benchmark::State& state) {
    const char* const starts[] = {"1", "i", "A"};
    const int periods[] = {1000, 1000, 26};
    const char* start = starts[state.range(0)];
    const int period = periods[state.range(0)];
    std::string text = start;
    int n = 0;
    for (auto _ : state) {
        ::next_number(text);
        if (++n == period) {
            n = 0;
            text = start;
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(advance_number)->ArgName("form")->DenseRange(0, 2);

// Advances of a roman page number that holds many "m"s, one per thousand,
// by next_number and by the plain rule it stands for: next_number's time
// per advance should not grow with them.
void advance_roman_thousands(benchmark::State& state, void (*advance)(std::string&)) {
    std::string text;
    int_to_roman(text, state.range(0) * 1000);
    for (auto _ : state) {
        advance(text);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(advance_roman_thousands, next_number, ::next_number)
    ->ArgName("thousands")->Arg(1)->Arg(1000)->Arg(1000000);
BENCHMARK_CAPTURE(advance_roman_thousands, plain, ::next_number_plain)
    ->ArgName("thousands")->Arg(1)->Arg(1000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
