// The piece rules of pass 2, the plain way, for the tests of the fast
// paths: line reads of at most 511 bytes over the text as pass 1 wrote it,
// each piece copied up to a zero byte with its line feed as CR LF, a piece
// holding a form feed counted as a page, and the first "#toc" marker
// replaced by what the contents give.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace piece_model {

constexpr std::size_t most = 511;

struct copied {
    std::string manual;
    std::uint64_t pages = 0;
};

inline bool is_marker(const std::string& piece) {
    if (piece.size() < 4) return false;
    for (int i = 0; i < 4; ++i) {
        char c = piece[static_cast<std::size_t>(i)];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "#toc"[i]) return false;
    }
    return true;
}

// TEXT copied piece by piece; with MARKERS, the first marker takes CONTENTS
// and every marker vanishes.
inline copied copy(const std::string& text, bool markers, const copied& contents = {}) {
    copied out;
    bool first = true;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t n = std::min(most, text.size() - p);
        std::size_t lf = text.find('\n', p);
        if (lf != std::string::npos && lf < p + n) n = lf - p + 1;
        std::string piece = text.substr(p, n);
        p += n;
        piece = piece.substr(0, std::strlen(piece.c_str()));  // up to a zero byte
        if (markers && is_marker(piece)) {
            if (first) {
                out.manual += contents.manual;
                out.pages += contents.pages;
            }
            first = false;
            continue;
        }
        if (piece.find('\f') != std::string::npos) ++out.pages;
        if (!piece.empty() && piece.back() == '\n') piece.replace(piece.size() - 1, 1, "\r\n");
        out.manual += piece;
    }
    return out;
}

}  // namespace piece_model
