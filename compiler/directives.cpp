// Directive lines: splitting into keyword and argument, the keyword table in
// the language's order, the settings directives, number reading and include.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "folio.h"
#include "messages.h"

namespace {

bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

// An absent argument acts as an empty one for directives that need a value.
const char* value_of(const char* arg) { return arg ? arg : ""; }

}  // namespace

split_line split_directive(char* line) {
    // Only a space separates: a tab after the keyword belongs to it.
    char* keyword = line + 1;
    char* space = std::strchr(keyword, ' ');
    if (!space) return {keyword, nullptr};
    *space = 0;
    return {keyword, space + 1};
}

bool keyword_matches(const char* keyword, const char* name) {
    while (*keyword && *name) {
        if (upper(static_cast<unsigned char>(*keyword)) != upper(static_cast<unsigned char>(*name))) return false;
        ++keyword;
        ++name;
    }
    return *keyword == 0 && *name == 0;
}

std::int32_t read_number(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Digits beyond 32 bits wrap around, as the record's integers do.
    std::uint32_t value = 0;
    while (*p >= '0' && *p <= '9') value = value * 10u + static_cast<std::uint32_t>(*p++ - '0');
    if (negative) value = 0u - value;
    return static_cast<std::int32_t>(value);
}

count_reading read_count(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
    count_reading r{false, 0, {}};
    if (*p == '+' || *p == '-') r.negative = *p++ == '-';
    const char* first = p;
    while (*p >= '0' && *p <= '9') {
        r.value = std::min(r.value * 10 + (*p - '0'), count_cap);
        ++p;
    }
    if (p == first) return r;
    while (first + 1 < p && *first == '0') ++first;
    r.digits = {first, static_cast<std::size_t>(p - first)};
    return r;
}

const folio::keyword_row folio::keyword_table[] = {
    {"manualfile", &folio::do_manualfile},
    {"pagelength", &folio::do_pagelength},
    {"pagewidth", &folio::do_pagewidth},
    {"leftmargin", &folio::do_leftmargin},
    {"rightmargin", &folio::do_rightmargin},
    {"page", &folio::do_page},
    {"need", &folio::do_need},
    {"header", &folio::do_header},
    {"noheader", &folio::do_noheader},
    {"heading", &folio::do_heading},
    {"noheading", &folio::do_noheading},
    {"footer", &folio::do_footer},
    {"nofooter", &folio::do_nofooter},
    {"pagenumber", &folio::do_pagenumber},
    {"tocpagenumber", &folio::do_tocpagenumber},
    {"chapter", &folio::do_chapter},
    {"toc", &folio::do_toc},
    {"tocbegin", &folio::do_tocbegin},
    {"tocend", &folio::do_tocend},
    {"end", &folio::do_end},
    {"tocindent", &folio::do_tocindent},
    {"tocline", &folio::do_tocline},
    {"chapternumber", &folio::do_chapternumber},
    {"include", &folio::do_include},
    {"rem", &folio::do_rem},
    {"seealso", &folio::do_seealso},
    {"encoding", &folio::do_encoding},
};

void folio::handle_directive(char* line, const source_place& at) {
    split_line parts = split_directive(line);
    for (const keyword_row& row : keyword_table) {
        if (keyword_matches(parts.keyword, row.keyword)) {
            (this->*row.run)(directive{parts.arg, at});
            return;
        }
    }
    // Lines whose keyword does not begin with a letter are silent comments.
    if (is_letter(static_cast<unsigned char>(parts.keyword[0])))
        msg::unknown_keyword(at, parts.keyword, nearest_keyword(parts.keyword));
}

namespace {
// The edit distance of A and B, letters compared in any case, when it is at
// most LIMIT, else LIMIT + 1: an insertion, a deletion, a change or a swap of
// two neighbouring bytes counts as one edit.
int edit_distance(std::string_view a, std::string_view b, int limit) {
    const std::size_t n = a.size(), m = b.size();
    if ((n > m ? n - m : m - n) > static_cast<std::size_t>(limit)) return limit + 1;
    // Three rows of the table of distances between prefixes; B is a keyword.
    constexpr std::size_t longest = 16;
    if (m + 1 > longest) return limit + 1;
    int before[longest], last[longest], row[longest];
    for (std::size_t j = 0; j <= m; ++j) last[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= n; ++i) {
        row[0] = static_cast<int>(i);
        int least = row[0];
        for (std::size_t j = 1; j <= m; ++j) {
            bool same = upper(static_cast<unsigned char>(a[i - 1])) == upper(static_cast<unsigned char>(b[j - 1]));
            int d = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && upper(static_cast<unsigned char>(a[i - 1])) == upper(static_cast<unsigned char>(b[j - 2])) &&
                upper(static_cast<unsigned char>(a[i - 2])) == upper(static_cast<unsigned char>(b[j - 1])))
                d = std::min(d, before[j - 2] + 1);
            row[j] = d;
            least = std::min(least, d);
        }
        if (least > limit) return limit + 1;
        std::copy(last, last + m + 1, before);
        std::copy(row, row + m + 1, last);
    }
    return std::min(last[m], limit + 1);
}
}  // namespace

const char* folio::nearest_keyword(const char* keyword) {
    constexpr int max_edits = 2;
    const char* nearest = nullptr;
    int best = max_edits + 1;
    bool tied = false;
    for (const keyword_row& row : keyword_table) {
        int d = edit_distance(keyword, row.keyword, max_edits);
        if (d < best) {
            best = d;
            nearest = row.keyword;
            tied = false;
        } else if (d == best && d <= max_edits) {
            tied = true;
        }
    }
    return tied ? nullptr : nearest;
}

void folio::store_text(char* field, int size, const directive& d, const char* what) {
    const char* value = value_of(d.arg);
    std::size_t n = std::strlen(value);
    std::size_t room = static_cast<std::size_t>(size - 1);
    if (n > room) {
        msg::warn(d.at, msg::warning::cut, "%s cut to %u characters", what, static_cast<unsigned>(room));
        n = room;
    }
    std::memcpy(field, value, n);
    field[n] = 0;
}

void folio::store_number(std::string& field, const directive& d, const char* what) {
    const char* value = value_of(d.arg);
    std::size_t n = std::strlen(value);
    if (n > number_limit) {
        msg::warn(d.at, msg::warning::cut, "%s cut to %d characters", what, number_limit);
        n = number_limit;
    }
    field.assign(value, n);
}

void folio::append_template(char (*list)[line_size], std::int32_t& count, int capacity, const directive& d,
                            const char* what) {
    if (count >= capacity) {
        msg::warn(d.at, msg::warning::over_limit, "more than %d %s lines: line ignored", capacity, what);
        return;
    }
    char label[32];
    std::snprintf(label, sizeof label, "%s line", what);
    store_text(list[count], line_size, d, label);
    ++count;
}

// #manualfile NAME: the file pass 2 writes; a later one replaces it.
void folio::do_manualfile(const directive& d) {
    store_text(manual_file, name_size, d, "manual file name");
    manual_named();
}

// #pagelength N: lines per page; stored less the two lines the page end takes.
void folio::do_pagelength(const directive& d) { page_length = wrap(static_cast<std::int64_t>(read_number(value_of(d.arg))) - 2); }

void folio::do_pagewidth(const directive& d) { page_width = read_number(value_of(d.arg)); }

void folio::do_leftmargin(const directive& d) { left_margin = read_number(value_of(d.arg)); }

void folio::do_rightmargin(const directive& d) { right_margin = read_number(value_of(d.arg)); }

// #header TEMPLATE: appended as it stands, leading blanks included.
void folio::do_header(const directive& d) { append_template(headers, header_count, max_headers, d, "header"); }

void folio::do_noheader(const directive&) { header_count = 0; }

void folio::do_heading(const directive& d) { append_template(headings, heading_count, max_headings, d, "heading"); }

void folio::do_noheading(const directive&) { heading_count = 0; }

void folio::do_footer(const directive& d) { append_template(footers, footer_count, max_footers, d, "footer"); }

void folio::do_nofooter(const directive&) { footer_count = 0; }

// #pagenumber TEXT: decimal, lower-case roman or any other first character.
void folio::do_pagenumber(const directive& d) { store_number(page_number, d, "page number"); }

void folio::do_tocpagenumber(const directive& d) { store_number(toc_page_number, d, "contents page number"); }

void folio::do_tocindent(const directive& d) { toc_indent = read_number(value_of(d.arg)); }

// #tocline TEXT: the leader between an entry's title and its page number.
void folio::do_tocline(const directive& d) { store_text(toc_line, line_size, d, "contents leader"); }

// #chapternumber TEXT: the next chapter takes this number unadvanced.
void folio::do_chapternumber(const directive& d) {
    store_number(chapter_number, d, "chapter number");
    chapter_number_set = true;
}

// #include NAME: the named file is read here, with its own line numbers.
void folio::do_include(const directive& d) {
    const char* name = value_of(d.arg);
    if (source_depth > max_include_depth) {
        msg::warn(d.at, msg::warning::too_deep,
                  "includes nested deeper than %d files: \"%s\" skipped", max_include_depth, name);
        return;
    }
    if (int e = compile_source(name, &d.at)) {
        // The manual is still written, without the file, but it is not the
        // whole manual: the run says so in its status.
        msg::warn(d.at, msg::warning::unopened, "cannot open include file \"%s\": %s", name, platform::describe(e));
        include_lost = true;
    }
}

// #rem: a comment.
void folio::do_rem(const directive&) {}

// #seealso TEXT: accepted and ignored.
void folio::do_seealso(const directive&) {}

// #encoding NAME: how widths are counted from here on, "bytes" (the
// starting rule) or "utf-8" (widths.h), names in any case of letters. Any
// other argument changes nothing, with a warning.
void folio::do_encoding(const directive& d) {
    const char* name = value_of(d.arg);
    if (keyword_matches(name, "utf-8"))
        utf8_widths = true;
    else if (keyword_matches(name, "bytes"))
        utf8_widths = false;
    else
        msg::warn(d.at, msg::warning::encoding, "unknown encoding \"%s\": widths are still counted in %s", name,
                  utf8_widths ? "UTF-8 columns" : "bytes");
}
