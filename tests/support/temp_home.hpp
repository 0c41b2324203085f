#pragma once
// A private HOME for one test: everything under it is removed afterwards, and the
// previous HOME comes back.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace lumivane::test {

class TempHome {
  public:
    TempHome() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "lumivane-home-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
        if (const char* h = std::getenv("HOME"))
            old_ = h;
        setenv("HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        if (old_)
            setenv("HOME", old_->c_str(), 1);
        else
            unsetenv("HOME");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::optional<std::string> old_;
};

} // namespace lumivane::test
