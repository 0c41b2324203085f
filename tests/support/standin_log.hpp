#pragma once
// Reads what the record-args stand-in (tests/fixtures/bin) wrote: one entry per run,
// the tool's name followed by its arguments.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lumivane::test {

class StandinLog {
  public:
    explicit StandinLog(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        setenv("LUMIVANE_STANDIN_LOG", dir_.c_str(), 1);
    }
    ~StandinLog() {
        unsetenv("LUMIVANE_STANDIN_LOG");
        unsetenv("LUMIVANE_STANDIN_FAIL");
    }

    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            if (e.path().filename().string().starts_with("."))
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            std::string data = ss.str();
            std::vector<std::string> args;
            std::size_t start = 0;
            for (std::size_t i = 0; i < data.size(); ++i)
                if (data[i] == '\0') {
                    args.push_back(data.substr(start, i - start));
                    start = i + 1;
                }
            out.push_back(args);
        }
        return out;
    }
    // Waits (up to 10 s) until `count` runs are recorded; started tools are not awaited
    // by the code under test.
    std::vector<std::vector<std::string>> wait_for_runs(std::size_t count) const {
        for (int i = 0; i < 500; ++i) {
            auto r = runs();
            if (r.size() >= count)
                return r;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return runs();
    }

  private:
    std::filesystem::path dir_;
};

} // namespace lumivane::test
