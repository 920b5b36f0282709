// The piece rules of pass 2, the plain way, for the tests of the piece
// rules (pieces.h) and of the fast paths that use them: line reads of at
// most 511 bytes over the text as pass 1 wrote it, one piece at a time,
// each piece copied up to a zero byte with its line feed as CR LF, a piece
// holding a form feed counted as a page, and the first "#toc" marker
// replaced by what the contents give.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace piece_model {

constexpr std::size_t most = 511;

struct copied {
    std::string manual;
    std::uint64_t pages = 0;
};

// A marker begins with one of the eight spellings of "#toc".
inline bool is_marker(const std::string& piece) {
    static const char* const spellings[] = {"#toc", "#toC", "#tOc", "#tOC", "#Toc", "#ToC", "#TOc", "#TOC"};
    return std::any_of(std::begin(spellings), std::end(spellings),
                       [&](const char* spelling) { return piece.compare(0, 4, spelling) == 0; });
}

// One piece as a line read yields it.
struct piece {
    std::size_t at;      // where it begins in the text
    std::size_t length;  // the bytes read
    std::size_t copied;  // those copied: up to a zero byte, none of a marker
    bool marker;
    bool page;  // what is copied holds a form feed
};

// TEXT read piece by piece; with MARKERS, markers are told.
inline std::vector<piece> cut(const std::string& text, bool markers) {
    std::vector<piece> out;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t n = std::min(most, text.size() - p);
        std::size_t lf = text.find('\n', p);
        if (lf != std::string::npos && lf < p + n) n = lf - p + 1;
        std::string read = text.substr(p, n);
        std::string kept = read.substr(0, std::strlen(read.c_str()));  // up to a zero byte
        piece pc{p, n, kept.size(), markers && is_marker(kept), false};
        if (pc.marker) pc.copied = 0;
        pc.page = !pc.marker && kept.find('\f') != std::string::npos;
        out.push_back(pc);
        p += n;
    }
    return out;
}

// TEXT copied piece by piece; with MARKERS, the first marker takes CONTENTS
// and every marker vanishes.
inline copied copy(const std::string& text, bool markers, const copied& contents = {}) {
    copied out;
    bool first = true;
    for (const piece& pc : cut(text, markers)) {
        if (pc.marker) {
            if (first) {
                out.manual += contents.manual;
                out.pages += contents.pages;
            }
            first = false;
            continue;
        }
        std::string kept = text.substr(pc.at, pc.copied);
        if (pc.page) ++out.pages;
        if (!kept.empty() && kept.back() == '\n') kept.replace(kept.size() - 1, 1, "\r\n");
        out.manual += kept;
    }
    return out;
}

}  // namespace piece_model
