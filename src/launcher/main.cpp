// The lumivane command. `--invoke` runs one backend command right here, without the
// windowing libraries (so a scripted call starts in a few milliseconds); anything else
// becomes the desktop app by executing lumivane-shell from the same folder, with the
// same arguments and the same process id.
#include "main/app_config.hpp"
#include "main/invoke.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

int usage() {
    std::cerr << "usage: lumivane [--dev]\n       lumivane --invoke NAME ['JSON' | -]" << std::endl;
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--invoke") == 0) {
            if (i + 1 >= argc)
                return usage();
            return lumivane::app::run_invoke(argv[i + 1], i + 2 < argc ? argv[i + 2] : "{}",
                                             std::cin, std::cout, std::cerr);
        }
        if (std::strcmp(argv[i], "--help") == 0)
            return usage();
    }
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string shell =
        (ec ? std::filesystem::path(argv[0]) : self).parent_path() / "lumivane-shell";
    ::execv(shell.c_str(), argv);
    int error = errno;
    std::cerr << lumivane::app::kStartupFailure << "\n"
              << shell << ": " << std::strerror(error) << std::endl;
    return 1;
}
