// A fresh directory per test, made the working directory for the test's
// lifetime, and byte-exact file helpers for checking what gfile wrote.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// The constructor moves the whole process into the new directory and the destructor moves it back,
// so relative names passed to write_bytes and read_bytes resolve there while the object lives.
// Nested objects must end in reverse order for the right directory to be restored.
class scratch_dir {
public:
    scratch_dir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/folio-unit-XXXXXX";
        // mkdtemp overwrites the six trailing X's in place, so pattern holds the real name
        // afterwards.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~scratch_dir() {
        // The error_code overloads keep a failed cleanup from throwing out of the destructor; the
        // process leaves the directory before it is removed.
        std::error_code ec;
        std::filesystem::current_path(old_cwd_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }

    // Every entry of the directory, hidden ones included, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        // If the directory can't be opened, the list stays empty.
        if (DIR* d = ::opendir(path_.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
    std::filesystem::path old_cwd_;
};

inline void write_bytes(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::string& name) {
    // A file that can't be opened gives an empty string, just as an empty file does.
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
