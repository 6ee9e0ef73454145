// bench_startup: process start to the first painted main window, for both programs.
//
//   bench_startup [--runs 10]
//
// Runs startup_probe_full and startup_probe_single (beside this program) alternately, one
// unmeasured warm-up each, then `runs` measured runs each. A run's time is from just before
// fork() here to the probe's reading at its first paint (both CLOCK_MONOTONIC), so it holds
// exec, dynamic loading, Qt's start, style, window and data module creation, show and paint.
// The platform is whatever the environment selects (QT_QPA_PLATFORM, DISPLAY).

#include "BenchSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

using namespace rvbench;

int main(int argc, char** argv) {
    try {
        const Args args(argc, argv);
        const int runs = static_cast<int>(args.Int("runs", 10));
        const std::filesystem::path dir = std::filesystem::path(SelfPath()).parent_path();
        const std::vector<std::pair<std::string, std::string>> programs = {
            {"ProjectRowvane2 (full)", (dir / "startup_probe_full").string()},
            {"ProjectRowvane (single)", (dir / "startup_probe_single").string()},
        };
        const char* qpa = std::getenv("QT_QPA_PLATFORM");
        const char* display = std::getenv("DISPLAY");
        const std::string platform =
            qpa != nullptr && *qpa != '\0'
                ? std::string(qpa)
                : (display != nullptr ? "xcb on DISPLAY " + std::string(display) : "default");

        // Per program: the intervals between the probe's readings.
        const std::vector<std::pair<std::string, std::string>> steps = {
            {"main", "exec → main"},
            {"initialized", "Initialize"},
            {"styled", "TrySetStyle"},
            {"form_created", "CreateForm(Form1)"},
            {"datamodule_created", "CreateForm(DataModule1)"},
            {"painted", "Run → painted"},
        };
        std::map<std::string, std::map<std::string, std::vector<double>>> samples;
        for (int run = -1; run < runs; ++run)
            for (const auto& [name, path] : programs) {
                const double start = Now();
                ChildResult r = RunChild({path});
                if (r.exitStatus != 0)
                    throw std::runtime_error(name + ": probe ended with status " +
                                             std::to_string(r.exitStatus) + "\n" + r.out);
                if (run < 0) continue;   // warm-up: file caches, font caches
                auto& s = samples[name];
                double prev = start;
                for (const auto& [key, label] : steps) {
                    const double t = r.Num(key);
                    s[key].push_back(t - prev);
                    prev = t;
                }
                s["total"].push_back(r.Num("painted") - start);
                s["peak_mb"].push_back(static_cast<double>(r.maxRssKb) / 1024.0);
                std::cerr << "bench_startup: " << name << " run " << run + 1 << ": "
                          << Fixed((r.Num("painted") - start) * 1000.0, 1) << " ms\n";
            }

        std::cout << "\n## Start-up to first paint, platform " << platform << " (" << MachineLine()
                  << ")\n\n"
                  << "Medians of " << runs << " runs after one warm-up; times in ms.\n\n";
        std::vector<std::string> header = {"program", "start → first paint", "min", "max"};
        for (const auto& st : steps)
            header.push_back(st.second);
        header.emplace_back("peak RSS MB");
        std::vector<std::vector<std::string>> rows;
        for (const auto& [name, path] : programs) {
            auto& s = samples[name];
            std::vector<double> total = s["total"];
            std::sort(total.begin(), total.end());
            std::vector<std::string> row = {name, Fixed(Median(total) * 1000.0, 1),
                                            Fixed(total.front() * 1000.0, 1),
                                            Fixed(total.back() * 1000.0, 1)};
            for (const auto& st : steps)
                row.push_back(Fixed(Median(s[st.first]) * 1000.0, 1));
            row.push_back(Fixed(Median(s["peak_mb"]), 1));
            rows.push_back(row);
        }
        PrintTable(header, rows);
        std::cout << "\n";
        for (const auto& [name, path] : programs) {
            const double ms = Median(samples[name]["total"]) * 1000.0;
            std::cout << "target " << name
                      << " start-up <= 300 ms: " << (ms <= 300.0 ? "met" : "MISSED") << " ("
                      << Fixed(ms, 1) << " ms)\n";
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_startup: " << e.what() << "\n";
        return 1;
    }
}
