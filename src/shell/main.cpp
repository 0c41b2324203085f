#include "main/invoke.hpp"

#include <csignal>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc >= 2 && std::strcmp(argv[1], "--invoke") == 0) {
        if (argc < 3) {
            std::cerr << "usage: lumivane --invoke NAME ['JSON' | -]" << std::endl;
            return 1;
        }
        return lumivane::app::run_invoke(argv[2], argc >= 4 ? argv[3] : "{}", std::cin, std::cout,
                                         std::cerr);
    }
    std::cerr << "failed to initialize LumiVane native system engine" << std::endl;
    return 1;
}
