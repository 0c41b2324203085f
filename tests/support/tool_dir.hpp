#pragma once
// A private folder of stand-in tools for one test: each tool is a link, under the name
// the code looks for, to a script in tests/fixtures/bin. Optionally put first on PATH
// for the life of the object (the previous PATH comes back afterwards).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace lumivane::test {

class ToolDir {
  public:
    ToolDir() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "lumivane-tools-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~ToolDir() {
        if (saved_path_)
            setenv("PATH", saved_path_->c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ToolDir(const ToolDir&) = delete;
    ToolDir& operator=(const ToolDir&) = delete;

    // Links `name` to the fixture script `fixture`; returns the link's path.
    std::filesystem::path link(const std::string& name, const std::string& fixture) {
        auto target = std::filesystem::path(LUMIVANE_TEST_FIXTURES) / "bin" / fixture;
        auto p = path_ / name;
        std::filesystem::create_symlink(target, p);
        return p;
    }
    // Writes an executable shell script named `name`; returns its path.
    std::filesystem::path script(const std::string& name, const std::string& body) {
        auto p = path_ / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        return p;
    }
    // Puts this folder first on PATH until the object goes away.
    void put_first_on_path() {
        const char* old = std::getenv("PATH");
        saved_path_ = old ? old : "";
        setenv("PATH", (path_.string() + ":" + *saved_path_).c_str(), 1);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::optional<std::string> saved_path_;
};

} // namespace lumivane::test
