// Loads an INI file of many sections, as a large custom.dat, and prints the time.
// Usage: nimbrel-ini-bench [sections]   (default 100000)
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/IniFile.h"

// Times a single load() call; writing and removing the generated file stay outside the clock. A
// count that is not a positive number, including text that strtol reads as 0, ends with the usage
// line and exit code 2.
int main(int argc, char** argv) {
    const long sections = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    if (sections <= 0) {
        std::cerr << "usage: nimbrel-ini-bench [sections]\n";
        return 2;
    }
    // The process id in the name keeps two runs at the same time from sharing a file.
    const auto file =
        std::filesystem::temp_directory_path() / ("nimbrel-ini-bench-" + std::to_string(::getpid()) + ".ini");
    {
        std::ofstream out(file, std::ios::binary);
        out << "[ITEM0]\nDefaultLogin=1\n";
        for (long i = 1; i <= sections; ++i) {
            out << "\n[ITEM" << i << "]\nip=198.18." << (i / 256) % 256 << '.' << i % 256
                << "\nusername=admin\nmac=02:5A:00:" << i << "\npwd=123045067089\n";
        }
    }
    nimbrel::IniFile ini;
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = ini.load(file);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::filesystem::remove(file);
    // One more than asked, because ITEM0 is written ahead of the loop.
    if (!loaded || ini.sections().size() != static_cast<std::size_t>(sections) + 1) {
        std::cerr << "nimbrel-ini-bench: load failed\n";
        return 1;
    }
    std::cout << sections << " sections loaded in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms\n";
    return 0;
}
